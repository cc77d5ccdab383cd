/*
 * Walks text at most to its terminator; only the counting accepts a null pointer.
 */
#include "chars.h"

std::size_t count_leading_space(const char *text) {
    if (text == nullptr) return 0;
    std::size_t count = 0;
    while (is_space(text[count])) ++count;
    return count;
}

void lowercase_in_place(char *text) {
    for (; *text != '\0'; ++text) *text = to_lower(*text);
}
