// Text renderers. Each returns its own static buffer, overwritten by the next
// call of the same renderer; the caller must not release it.
#pragma once

#include <ctime>

/// "(N) message" for the current error number N, or "(N) Unknown" when the
/// platform has no message for it.
const char *errno_text();

/// `seconds` as an HTTP date in UTC: "Sun, 06 Nov 1994 08:49:37 GMT". Empty
/// when the instant is outside the platform's calendar.
const char *http_date_text(std::time_t seconds);

/// `seconds` as a local log time with its zone: "10/Oct/2000:13:55:36 -0700".
/// Empty when the instant is outside the platform's calendar.
const char *log_time_text(std::time_t seconds);

/// `value` in decimal.
const char *int_text(int value);

/// English day and month abbreviations, whatever the process's locale.
inline constexpr const char *day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr const char *month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
