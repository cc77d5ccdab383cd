// The usage text.
#pragma once

#include <cstdio>

/// Prints the usage text for `program` to `stream`.
void print_usage(std::FILE *stream, const char *program);

/// Prints the usage text for `program` to standard error and exits with 1.
[[noreturn]] void usage_exit(const char *program);
