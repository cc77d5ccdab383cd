/*
 * Prints failures to standard error; the fail functions then leave through std::exit, which
 * flushes open stdio streams.
 */
#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void report_errno(const char *text) {
    // Saved first, as later calls may change errno.
    const int e = errno;
    std::fprintf(stderr, "%s: %s\n", text, std::strerror(e));
}

void fail_errno(const char *text, int status) {
    report_errno(text);
    std::exit(status);
}

void fail(int status, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::exit(status);
}
