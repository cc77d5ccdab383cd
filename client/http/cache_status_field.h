// The Cache-Status header: a structured-field List of the caches that
// handled the request, from the origin's side to the client's, each a token
// or a string naming the cache with parameters saying what it did.
#pragma once

#include <string_view>

#include "cache_verdict.h"

/// What the Cache-Status lines read so far say.
struct cache_status_reading {
    bool present = false;
    bool malformed = false;                       // some line is not a List
    cache_verdict last = cache_verdict::unknown;  // of the last member so far
};

/// Reads one Cache-Status line's value (trimmed) into `reading`; the lines
/// of a head are read in order and together form one List.
void cache_status_read_line(cache_status_reading &reading, std::string_view value);

/// The verdict of the cache nearest the client: its "hit" parameter true ->
/// hit, else fwd=stale -> stale, else any fwd -> miss, else unknown; unknown
/// too when the List does not parse or names no cache.
cache_verdict cache_status_verdict(const cache_status_reading &reading);
