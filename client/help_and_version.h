// The two long options every command-line tool is expected to answer.
#pragma once

/// With `--help` or `--version` as the sole argument, prints the usage text
/// or "client VERSION" to standard output and exits with 0 (1 when standard
/// output cannot take it). Any other command line returns at once, so it is
/// parsed exactly as before these options existed.
void answer_help_or_version(int argc, char **argv);
