// Character-class helpers of the POSIX locale.
#pragma once

#include <cstddef>

/// How many white-space characters open `text`; 0 for none.
std::size_t count_leading_space(const char *text);

/// Turns every upper-case letter of `text` into its lower-case letter.
void lowercase_in_place(char *text);
