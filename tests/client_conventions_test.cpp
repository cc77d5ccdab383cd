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

// Anywhere but alone, the long options are what they always were: a URL
// that starts with '-' (usage), or a cluster of unknown letters (getopt's
// complaint, then usage). Either way status 1 and nothing on standard output.
TEST(client_conventions_test, long_options_with_other_arguments_behave_as_before) {
    const std::string unknown_dash = "client: invalid option -- '-'\n";
    struct case_t {
        std::vector<std::string> arguments;
        std::string err;
    };
    const std::vector<case_t> cases = {
        {{"--help", "http://x/"}, unknown_dash + usage_text()},
        {{"--version", "http://x/"}, unknown_dash + usage_text()},
        {{"-v", "--version"}, usage_text()},
        {{"-s", "--help"}, usage_text()},
        {{"--help", "--help"}, usage_text()},
        {{"--helpx"}, usage_text()},
        {{"--versio"}, usage_text()},
        {{"-help"}, usage_text()},
    };
    for (const case_t &c : cases) {
        const client_result r = run_client(c.arguments);
        const std::string shown = c.arguments.front() + " ... " + c.arguments.back();
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

}  // namespace
