// The Cache-Control header of a reply: the directives that decide how long
// a shared cache may keep it. Directive names are matched without regard to
// case; the lines of a head together form one list, read in order.
#pragma once

#include <cstdint>
#include <string_view>

/// The largest delta-seconds value kept: greater ones count as this
/// (2^31 seconds, as caches are told to take them).
inline constexpr std::int64_t delta_seconds_limit = 2147483648;

/// A directive with a delta-seconds argument (max-age, s-maxage), as its
/// first occurrence says.
struct delta_directive {
    bool present = false;
    bool valid = false;  // its argument is digits (a quoted argument counts)
    std::int64_t seconds = 0;
};

struct cache_control_reading {
    bool no_store = false;
    bool is_private = false;  // "private" without field names
    delta_directive s_maxage;
    delta_directive max_age;
};

/// Reads one Cache-Control line's value into `reading`. A comma inside a
/// quoted argument does not end a directive.
void cache_control_read_line(cache_control_reading &reading, std::string_view value);

/// The delta-seconds value of `text` (digits only), at most
/// delta_seconds_limit; false when `text` is not digits.
bool read_delta_seconds(std::string_view text, std::int64_t &seconds);
