// Reporting failures on standard error.
#pragma once

/// Prints `text`, ": ", the platform's message for the current error number
/// and a line feed (the perror form).
void report_errno(const char *text);

/// Reports `text` in the perror form and exits with `status`.
[[noreturn]] void fail_errno(const char *text, int status = 1);

/// Prints the formatted message and exits with `status`.
[[noreturn]] void fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
