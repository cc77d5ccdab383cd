// Messages on standard error: the one stream for the usage text, failures
// and ping reports.
#pragma once

#include <string_view>

/// Writes `text` whole to standard error; 0 when it went out, else the
/// error number (EPIPE once its reader has gone).
int write_report(std::string_view text);

/// Writes a formatted message.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
