#include "messages.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include "write_all.h"

int write_report(std::string_view text) {
    return write_all(STDERR_FILENO, text, write_target::file);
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
