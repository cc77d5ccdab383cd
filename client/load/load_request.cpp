#include "load_request.h"

#include <array>
#include <cstring>

#include "chars.h"
#include "origin_url.h"
#include "text_slice.h"

namespace {

// Appends `text` at `at` within `out`; false once it no longer fits.
bool put(std::span<char> out, std::size_t &at, std::string_view text) {
    if (text.empty()) return true;  // an empty view may have no bytes at all to copy from
    if (text.size() > out.size() - at) return false;
    std::memcpy(out.data() + at, text.data(), text.size());
    at += text.size();
    return true;
}

// `n` in decimal into `space`, right-aligned; its view.
std::string_view decimal(std::int64_t n, std::span<char, 24> space) {
    std::size_t at = space.size();
    auto value = static_cast<std::uint64_t>(n < 0 ? 0 : n);
    do {
        space[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return {space.data() + at, space.size() - at};
}

bool blank_line(std::string_view line) {
    for (const char c : line)
        if (c != ' ' && c != '\t' && c != '\r') return false;
    return true;
}

// Calls `take(start, length)` for each URL line of `text`.
template <typename Take>
void each_url_line(std::string_view text, Take take) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = slice(text, at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!blank_line(line)) take(at, line.size());
        at = end + 1;
    }
}

}  // namespace

std::string_view url_of_object(const url_set &set, std::int64_t n, std::span<char> space) {
    switch (set.source) {
        case url_source::single:
            return set.url;
        case url_source::listed: {
            const auto index = static_cast<std::size_t>(n - 1);
            if (n < 1 || index >= set.starts.size()) return {};
            return slice(set.text, set.starts[index], set.lengths[index]);
        }
        case url_source::numbered:
            break;
    }
    std::array<char, 24> number_space{};
    const std::string_view number = decimal(n, number_space);
    std::size_t at = 0;
    std::string_view rest = set.url;
    for (;;) {
        const std::size_t mark = rest.find(object_mark);
        if (!put(space, at, slice(rest, 0, mark))) return {};
        if (mark == std::string_view::npos) break;
        if (!put(space, at, number)) return {};
        rest.remove_prefix(mark + object_mark.size());
    }
    return {space.data(), at};
}

std::size_t count_url_lines(std::string_view text) {
    std::size_t count = 0;
    each_url_line(text, [&count](std::size_t, std::size_t) { ++count; });
    return count;
}

std::size_t index_url_lines(std::string_view text, std::span<std::uint64_t> starts,
                            std::span<std::uint32_t> lengths) {
    std::size_t count = 0;
    std::size_t longest = 0;
    each_url_line(text, [&](std::size_t start, std::size_t length) {
        if (count >= starts.size() || count >= lengths.size()) return;
        starts[count] = start;
        lengths[count] = static_cast<std::uint32_t>(length);
        if (length > longest) longest = length;
        ++count;
    });
    return longest;
}

std::string_view host_of_url(std::string_view url, std::span<char, 16> port_space,
                             std::string_view &port_text) {
    const origin_url origin = split_origin_url(url);
    port_text = {};
    if (origin.scheme == url_scheme::other) return {};
    if (!origin.default_port) {
        std::array<char, 24> digits{};
        const std::string_view number = decimal(origin.port, digits);
        port_space[0] = ':';
        std::memcpy(port_space.data() + 1, number.data(), number.size());
        port_text = {port_space.data(), number.size() + 1};
    }
    return origin.host;
}

std::size_t compose_load_request(const request_form &form, std::string_view url,
                                 std::span<char> out) {
    std::size_t at = 0;
    std::string_view target = url;
    bool slash = false;  // a query alone still needs its path
    if (form.origin_form) {
        target = split_origin_url(url).target;
        slash = target.empty() || target.front() != '/';
    }
    bool fits = put(out, at, form.method) && put(out, at, " ") && put(out, at, slash ? "/" : "") &&
                put(out, at, target) && put(out, at, " HTTP/1.1\r\n");
    if (fits && form.host_line) {
        std::array<char, 16> port_space{};
        std::string_view port;
        const std::string_view host = host_of_url(url, port_space, port);
        if (!host.empty())
            fits = put(out, at, "Host: ") && put(out, at, host) && put(out, at, port) &&
                   put(out, at, "\r\n");
    }
    fits = fits && put(out, at, form.lines);
    return fits ? at : 0;
}
