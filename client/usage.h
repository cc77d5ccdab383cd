// The usage text.
#pragma once

/// Prints the usage text for `program` to standard error and exits with 1.
[[noreturn]] void usage_exit(const char *program);
