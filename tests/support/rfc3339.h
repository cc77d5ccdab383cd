// Reading back the instants -J writes, "2026-12-21T00:08:00.123456Z".
#pragma once

#include <string>

/// Microseconds since the epoch of `text`, UTC with six decimals; -1 when
/// the text is not of that form.
long long rfc3339_us(const std::string &text);
