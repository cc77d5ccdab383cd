// The requests of a load run: which URL each asks for, and its head. Every
// request goes in HTTP/1.1 on a kept connection, with the URL in absolute
// form (the cache is a proxy) or, inside a tunnel, its target alone, a Host
// line from the URL, and the same further lines for every request,
// composed once. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "head_lines.h"

/// The mark in a URL that the object's number replaces.
inline constexpr std::string_view object_mark = "{n}";

enum class url_source {
    single,    // the URL as given
    numbered,  // the URL with each {n} replaced by the object's number
    listed,    // line n of a list of URLs
};

struct url_set {
    url_source source = url_source::single;
    std::string_view url;  // single: the URL; numbered: the URL with its marks
    // listed: the list's text and where each of its URLs starts and ends.
    std::string_view text;
    std::span<const std::uint64_t> starts;  // one per URL, offsets into text
    std::span<const std::uint32_t> lengths;
};

/// How many objects `set` draws from when listed; 0 otherwise.
constexpr std::int64_t listed_count(const url_set &set) {
    return static_cast<std::int64_t>(set.starts.size());
}

/// The URL of object `n` (from 1): for a numbered set written into `space`
/// (empty when it does not fit), else a view of the set's own text.
std::string_view url_of_object(const url_set &set, std::int64_t n, std::span<char> space);

/// Counts the URLs of a list's text: its lines without their line end
/// (LF, or CR LF), empty ones and those of blanks only passed over.
std::size_t count_url_lines(std::string_view text);

/// Notes where each URL of `text` starts and how long it is, in the order
/// of the lines, into spans as long as count_url_lines says; the longest
/// URL's length.
std::size_t index_url_lines(std::string_view text, std::span<std::uint64_t> starts,
                            std::span<std::uint32_t> lengths);

/// What every request of a run says besides its URL and Host line.
struct request_form {
    std::string_view method = "GET";
    bool host_line = true;  // false when the user's own lines have one
    // The lines after the Host line, ending with the empty line: those of
    // -r, -a, -i, -O and -H, in ping mode's order.
    std::string_view lines = "\r\n";
    // The target alone ("/path?query"), as an origin is asked inside a
    // tunnel; else the URL whole, as a cache is asked.
    bool origin_form = false;
};

/// The Host line's value for `url`: its host, with ":PORT" when the URL
/// names a port other than its scheme's; empty for a URL that is not
/// http:// or https://.
std::string_view host_of_url(std::string_view url, std::span<char, 16> port_space,
                             std::string_view &port_text);

/// Composes the head of a request for `url` into `out`; its length, or 0
/// when it does not fit.
std::size_t compose_load_request(const request_form &form, std::string_view url,
                                 std::span<char> out);
