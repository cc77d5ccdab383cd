/*
 * Formats messages in fixed stack buffers and sends them through write_report to standard error,
 * cutting off what does not fit.
 */
#include "messages.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "write_all.h"

int write_report(std::string_view text) {
    return write_all(STDERR_FILENO, text, write_target::file);
}

void report_error(std::string_view text, int error) {
    std::array<char, 8192> line{};
    // The precision bounds the read, since a string_view need not end in a NUL.
    const int length =
        std::snprintf(line.data(), line.size(), "%.*s: %s\n", static_cast<int>(text.size()),
                      text.data(), std::strerror(error));
    // snprintf returns the length the whole text needs, so a 9000-character message is cut to the
    // 8191 that fit before the NUL, and loses its line feed.
    if (length > 0)
        write_report({line.data(), std::min(static_cast<std::size_t>(length), line.size() - 1)});
}

void report(const char *format, ...) {
    std::array<char, 16384> line{};
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line.data(), line.size(), format, arguments);
    va_end(arguments);
    // A negative length means the formatting failed, and nothing is written.
    if (length > 0)
        write_report({line.data(), std::min(static_cast<std::size_t>(length), line.size() - 1)});
}
