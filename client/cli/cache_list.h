// The caches of a run as -h names them: a comma-separated list of entries,
// each a host name, an IPv4 address or a bracketed IPv6 address, optionally
// followed by ":PORT", or a bare IPv6 address (two or more colons), which
// takes no port. Read without looking anything up.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

/// The most caches one run serves: each has its own state, tallies and
/// buffers in the run, kept without allocating.
inline constexpr std::size_t max_caches = 32;

/// The longest host of an entry that is copied out of a list: longer than
/// any name or address can be.
inline constexpr std::size_t max_listed_host = 255;

struct cache_entry {
    std::string_view host;  // as typed, brackets kept: "cache1", "10.0.0.1", "[::1]", "::1"
    int port = 0;           // 1..65535, or 0 when the entry gives none
};

struct cache_list {
    std::array<cache_entry, max_caches> entries{};
    std::size_t count = 0;
};

/// What makes a list bad.
enum class list_fault {
    none,
    empty_entry,       // "a,,b", "a,", ""
    empty_brackets,    // "[]"
    unclosed_bracket,  // "[::1"
    after_bracket,     // "[::1]x": only ":PORT" may follow
    no_host,           // ":80"
    no_port,           // "a:", "[::1]:"
    bad_port,          // "a:0", "a:http", "a:65536"
    too_many,          // more than max_caches entries
    host_too_long,     // a host of a list over max_listed_host characters
};

/// The first fault of a list and where it is.
struct list_problem {
    list_fault fault = list_fault::none;
    std::size_t entry = 0;  // the bad entry's place, from 1
    std::string_view port;  // the port text, for bad_port
};

/// Reads the entries of `text` in order into `list`. False, with the first
/// fault in `problem`, for a bad entry: an empty one (or empty brackets), a
/// ":PORT" that is not a number from 1 to 65535, an unclosed bracket,
/// anything but ":PORT" after a closing bracket; for more than max_caches
/// entries; and for a host longer than max_listed_host in a list (the one
/// host without a port goes to the resolver as typed, whatever its length).
bool read_cache_list(std::string_view text, cache_list &list, list_problem &problem);

/// The same, for a caller that needs no reason.
bool read_cache_list(std::string_view text, cache_list &list);

/// The words for a fault in a usage error, after "bad cache entry":
/// "empty", "no closing bracket"; for bad_port "port", which the port text
/// follows; for too_many the whole rule, "more than 32 caches".
std::string_view list_fault_words(list_fault fault);

/// Whether `list` is one entry without a port: the host as -h has always
/// taken it, handed to the resolver as typed.
constexpr bool is_plain_host(const cache_list &list) {
    return list.count == 1 && list.entries[0].port == 0;
}
