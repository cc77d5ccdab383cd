// Reading back the instants -J writes: "2026-12-21T00:08:00.123456Z", and
// load mode's start, "2027-01-01T02:10:00.123456789Z".
#pragma once

#include <string>

/// Microseconds since the epoch of `text`, UTC with six decimals; -1 when
/// the text is not of that form.
long long rfc3339_us(const std::string &text);

/// Nanoseconds since the epoch of `text`, UTC with nine decimals; -1 when
/// the text is not of that form.
long long rfc3339_ns(const std::string &text);
