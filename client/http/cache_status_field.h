// The Cache-Status header: a structured-field List of the caches that
// handled the request, from the origin's side to the client's, each a token
// or a string naming the cache with parameters saying what it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cache_verdict.h"

/// One member of the List: the cache it names and what it says. The name is
/// a view into the value read.
struct cache_status_member {
    bool named = false;     // a token or a string, as a cache's name is
    bool quoted = false;    // a string: `name` is its text between the quotes, escapes kept
    std::string_view name;  // empty when not named
    bool hit = false;       // the "hit" parameter, true
    bool has_ttl = false;   // a "ttl" parameter that is an Integer
    std::int64_t ttl = 0;
};

/// What the Cache-Status lines read so far say.
struct cache_status_reading {
    bool present = false;
    bool malformed = false;                       // the lines together are not a List
    bool blank_line = false;                      // the one line so far has no member
    cache_verdict last = cache_verdict::unknown;  // of the last member so far
    bool has_member = false;
    cache_status_member last_member;  // the member nearest the client so far
    bool has_hit = false;
    cache_status_member last_hit;  // the member nearest the client with "hit"
};

/// Reads one Cache-Status line's value (trimmed) into `reading`; the lines
/// of a head are read in order and together form one List, as their values
/// joined by ", " would: a line without a member spoils it unless it is the
/// only line. A member does not run on from one line into the next.
void cache_status_read_line(cache_status_reading &reading, std::string_view value);

/// The verdict of the cache nearest the client: its "hit" parameter true ->
/// hit, else fwd=stale -> stale, else any fwd -> miss, else unknown; unknown
/// too when the List does not parse or names no cache.
cache_verdict cache_status_verdict(const cache_status_reading &reading);

/// Copies the name of `member` into `out`, a string's escapes undone; its
/// length, or none when it is not named or does not fit.
std::size_t cache_status_name_copy(const cache_status_member &member, std::span<char> out);

/// What cache_status_name_copy gives for a name it cannot copy.
inline constexpr std::size_t no_cache_status_name = static_cast<std::size_t>(-1);
