// --help and --version, answered only as the sole argument; every other
// command line keeps its old meaning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ports.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"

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

// What a run shows that its timing does not change: digits and the width of
// white space (times, alignment) are put aside.
std::string untimed(const std::string &text) {
    static const std::regex digits("-?[0-9]+");
    static const std::regex blanks("[ \t]+");
    return std::regex_replace(std::regex_replace(text, digits, "#"), blanks, " ");
}

struct seen_run {
    client_result result;
    std::vector<std::string> received;
    std::vector<std::string> peers;
    std::vector<long> accepted_ms;
};

// Each option by its long name, as "--NAME VALUE" and as "--NAME=VALUE",
// does what its letter does: the same bytes reach the cache, the same
// output and status come back.
TEST(client_conventions_test, each_long_name_does_what_its_letter_does) {
    const temp_file upload("body");
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    struct row {
        char letter;
        std::string name;
        std::optional<std::string> value;    // "PORT" stands for the cache's port
        std::vector<std::string> with = {};  // the same in every form
        cache_script script = {};
        std::string url = "http://e/";
        int status = 0;
    };
    std::vector<row> rows = {
        {'P', "upload", upload.path()},
        {'a', "no-accept", {}},
        {'r', "reload", {}},
        {'s', "silent", {}},
        {'v', "verbose", {}},
        {'i', "if-modified-since", "981173106"},
        {'h', "host", "127.0.0.1,127.0.0.1:PORT"},
        {'l', "local", "127.0.0.2"},
        {'p', "port", "PORT"},
        {'m', "method", "HEAD"},
        {'t', "trace-hops", "2"},
        {'g', "ping", "2", {"-I", "0.01"}},
        {'I', "interval", "1.2", {"-g", "2"}},
        {'H', "header", "X-A: 1\\n"},
        {'T', "timeout", "1", {}, {.reply = ok, .stall_after = 5}, "http://e/", -1},
        {'4', "ipv4", {}, {"-h", "::1"}, {}, "http://e/", 1},
        {'6', "ipv6", {}, {"-h", "127.0.0.1"}, {}, "http://e/", 1},
        {'D', "details", {}, {"-g", "1"}},
        {'J', "json", {}},
        {'c', "continue", {}, {"-g", "1"}},
        {'k', "keep-alive", {}},
        {'G', "histogram", {}, {"-g", "1"}},
        {'E', "explain", {}, {"-s"}},
        {'O', "only-if-cached", {}},
        {'Z', "purge", {}, {}, {.replies = {"HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.0 504 x\r\n\r\n"}}},
        {'C', "tunnel", {}, {}, {.reply = ok, .tunnel_reply = "HTTP/1.1 200 OK\r\n\r\n"}},
        {'Q',
         "keep-connection",
         {},
         {"-g", "2", "-I", "0.01"},
         {.reply = ok, .keep_open = true, .requests_per_connection = 2}},
    };
    const auto run = [&](const row &r, std::vector<std::string> option) {
        cache_script script = r.script;
        if (script.reply.empty() && script.replies.empty()) script.reply = ok;
        scripted_cache cache(script);
        const std::string port = std::to_string(cache.port());
        std::vector<std::string> args = r.with;
        for (std::string &word : option) {
            if (const std::size_t at = word.find("PORT"); at != std::string::npos)
                word.replace(at, 4, port);
            args.push_back(word);
        }
        if (r.letter != 'p') args.insert(args.end(), {"-p", port});
        args.push_back(r.url);
        seen_run seen{run_client(args), {}, {}, {}};
        cache.wait_idle();
        seen.received = cache.received();
        seen.peers = cache.peers();
        seen.accepted_ms = cache.accept_times_ms();
        return seen;
    };
    for (const row &r : rows) {
        std::vector<std::string> letter{std::string{'-', r.letter}};
        std::vector<std::string> apart{"--" + r.name};
        std::vector<std::string> joined{"--" + r.name};
        if (r.value) {
            letter.push_back(*r.value);
            apart.push_back(*r.value);
            joined.front() += "=" + *r.value;
        }
        const seen_run expected = run(r, letter);
        ASSERT_EQ(expected.result.status, r.status) << r.letter << expected.result.err;
        ASSERT_FALSE(expected.received.empty() && r.status == 0) << r.letter;
        for (const std::vector<std::string> &form : {apart, joined}) {
            const seen_run seen = run(r, form);
            EXPECT_EQ(seen.result.status, expected.result.status) << form.front();
            EXPECT_EQ(seen.result.signal, expected.result.signal) << form.front();
            EXPECT_EQ(untimed(seen.result.out), untimed(expected.result.out)) << form.front();
            EXPECT_EQ(untimed(seen.result.err), untimed(expected.result.err)) << form.front();
            EXPECT_EQ(seen.received, expected.received) << form.front();
            EXPECT_EQ(seen.peers, expected.peers) << form.front();
            if (r.letter == 'I') {
                // The second start keeps to the interval, not the default second.
                ASSERT_EQ(seen.accepted_ms.size(), 2u);
                EXPECT_GE(seen.accepted_ms[1] - seen.accepted_ms[0], 1150) << form.front();
            }
        }
    }
}

}  // namespace
