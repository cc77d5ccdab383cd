// --help and --version, answered only as the sole argument; every other
// command line keeps its old meaning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_client.h"

namespace {

TEST(client_conventions_test, help_prints_the_usage_text_on_standard_output) {
    const client_result r = run_client({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage_text());
    EXPECT_EQ(r.err, "");
}

TEST(client_conventions_test, version_prints_the_project_version) {
    const client_result r = run_client({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "client " PROJECT_VERSION_TEXT "\n");
    EXPECT_EQ(r.err, "");
}

TEST(client_conventions_test, an_answer_that_cannot_be_written_is_an_error) {
    for (const char *option : {"--help", "--version"}) {
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        client_setup setup;
        setup.stdout_fd = full;
        const client_result r = run_client({option}, setup);
        close(full);
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "client: ERROR: write to standard output: No space left on device\n")
            << option;
    }
}

// Anywhere but alone, --help and --version are usage errors that say so;
// a word that only begins like them is an unknown option, and a last
// argument that begins with '-' leaves no URL. Status 1 and nothing on
// standard output.
TEST(client_conventions_test, long_answers_with_other_arguments_are_usage_errors) {
    struct case_t {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<case_t> cases = {
        {{"--help", "http://x/"}, "client: --help takes no other argument\n"},
        {{"--version", "http://x/"}, "client: --version takes no other argument\n"},
        {{"-v", "--version"}, "client: --version takes no other argument\n"},
        {{"-s", "--help"}, "client: --help takes no other argument\n"},
        {{"--help", "--help"}, "client: --help takes no other argument\n"},
        {{"--help=x"}, "client: --help takes no value\n"},
        {{"--helpx"}, "client: unknown option --helpx\n"},
        {{"--versio"}, "client: unknown option --versio\n"},
        {{"-help"}, "client: no URL (the URL comes last, not -help)\n"},
    };
    for (const case_t &c : cases) {
        const client_result r = run_client(c.arguments);
        const std::string shown = c.arguments.front() + " ... " + c.arguments.back();
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, c.line + usage_text()) << shown;
    }
}

}  // namespace
