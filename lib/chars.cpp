#include "chars.h"

namespace {

// The POSIX locale's classes, independent of the process's locale.
constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::size_t count_leading_space(const char *text) {
    if (text == nullptr) return 0;
    std::size_t count = 0;
    while (is_space(text[count])) ++count;
    return count;
}

void lowercase_in_place(char *text) {
    for (; *text != '\0'; ++text) {
        if (is_upper(*text)) *text = static_cast<char>(*text + 32);
    }
}
