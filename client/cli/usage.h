// The usage text, and the two long options every command-line tool is
// expected to answer.
#pragma once

#include <string_view>

#include "text_sink.h"

/// Appends the usage text as it follows the program's name: the rest of the
/// synopsis line, then "Options:" and a line for each listed option.
void append_usage_after_program(text_sink &out);

/// Writes the usage text for `program` to standard error.
void report_usage(std::string_view program);

/// Whether the command line is `--help` or `--version` alone: the only
/// command lines where these words mean those options.
enum class long_answer { none, help, version };
long_answer long_answer_of(int argc, char **argv);

/// The answer a long name after "--" stands for: "help" or "version".
long_answer long_answer_named(std::string_view name);

/// Writes the usage text (help) or "client VERSION" to standard output;
/// 0 when it went out, else the error number.
int write_long_answer(long_answer answer, const char *program);
