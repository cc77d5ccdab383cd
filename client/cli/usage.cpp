#include "usage.h"

#include <array>
#include <cstring>

#include "messages.h"
#include "option_table.h"
#include "options.h"
#include "output_writer.h"

static_assert(default_cache_port == 3128, "the -p usage line names the default port");

namespace {

// Room for every line of the table.
using usage_space = std::array<char, 8192>;

}  // namespace

void append_usage_after_program(text_sink &out) {
    out +=
        " [-arsv] [-i IMS] [-h remote host] [-l local host] [-p port] [-m method] "
        "[-t count] [-I ping-interval] [-H 'strings'] [-T timeout] url\n"
        "Options:\n";
    for (const option_row &row : option_rows) out += row.usage_line;
}

void report_usage(std::string_view program) {
    usage_space space{};
    text_sink rest{space};
    append_usage_after_program(rest);
    if (write_report("Usage: ") == 0 && write_report(program) == 0) write_report(rest.text());
}

long_answer long_answer_of(int argc, char **argv) {
    if (argc != 2) return long_answer::none;
    if (std::strcmp(argv[1], "--help") == 0) return long_answer::help;
    if (std::strcmp(argv[1], "--version") == 0) return long_answer::version;
    return long_answer::none;
}

int write_long_answer(long_answer answer, const char *program) {
    if (answer == long_answer::version)
        return write_output(std::string_view("client " CLIENT_VERSION "\n"));
    usage_space space{};
    text_sink rest{space};
    append_usage_after_program(rest);
    int error = write_output(std::string_view("Usage: "));
    if (error == 0) error = write_output(std::string_view(program));
    if (error == 0) error = write_output(rest.text());
    return error;
}
