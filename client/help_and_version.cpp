/*
 * Compares a lone argument with the two long options and, on a match, prints the answer and ends
 * the process through finish_output.
 */
#include "help_and_version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "usage.h"

namespace {

[[noreturn]] void finish_output() {
    // Output is buffered, so a full disk may show only at this flush; ferror also catches a write
    // that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fail_errno("client: ERROR: write to standard output");
    }
    std::exit(0);
}

}  // namespace

void answer_help_or_version(int argc, char **argv) {
    if (argc != 2) return;
    if (std::strcmp(argv[1], "--help") == 0) {
        print_usage(stdout, argv[0] != nullptr ? argv[0] : "client");
        finish_output();
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::fputs("client " CLIENT_VERSION "\n", stdout);
        finish_output();
    }
}
