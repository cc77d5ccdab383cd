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

namespace {

// The long name of each option that has a letter, after the classic lines:
// "    --port N                 -p".
void append_long_names(text_sink &out) {
    out += "Long names (--NAME VALUE or --NAME=VALUE):\n";
    constexpr std::size_t name_width = 24;
    for (const option_row &row : option_rows) {
        if (row.letter == '\0' || row.long_name.empty()) continue;
        const std::size_t start = out.length;
        out += "    --";
        out += row.long_name;
        if (row.takes_value()) {
            out += ' ';
            out += row.value;
        }
        for (std::size_t used = out.length - start; used < name_width + 4; ++used) out += ' ';
        out += '-';
        out += row.letter;
        out += '\n';
    }
}

}  // namespace

void append_usage_after_program(text_sink &out) {
    out +=
        " [-arsv] [-i IMS] [-h remote host] [-l local host] [-p port] [-m method] "
        "[-t count] [-I ping-interval] [-H 'strings'] [-T timeout] url\n"
        "Options:\n";
    for (const option_row &row : option_rows) out += row.usage_line;
    append_long_names(out);
}

void report_usage(std::string_view program) {
    usage_space space{};
    text_sink rest{space};
    append_usage_after_program(rest);
    if (write_report("Usage: ") == 0 && write_report(program) == 0) write_report(rest.text());
}

long_answer long_answer_of(int argc, char **argv) {
    if (argc != 2 || std::strncmp(argv[1], "--", 2) != 0) return long_answer::none;
    return long_answer_named(argv[1] + 2);
}

long_answer long_answer_named(std::string_view name) {
    if (name == "help") return long_answer::help;
    if (name == "version") return long_answer::version;
    return long_answer::none;
}

int write_long_answer(long_answer answer, const char *program) {
    // CLIENT_VERSION must be a string literal, because it is joined to its neighbours at compile
    // time.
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
