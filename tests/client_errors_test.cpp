// Usage errors, failure messages and exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "ports.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"

namespace {

TEST(client_errors_test, usage_errors_print_the_usage_text_and_exit_1) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-r"},
        {"http://e/", "-r"},
        // A time limit is a whole number of seconds from 1 up that the
        // platform's waits can hold.
        {"-T", "0", "http://e/"},
        {"-T", "-5", "http://e/"},
        {"-T", "abc", "http://e/"},
        {"-T", "5x", "http://e/"},
        {"-T", "", "http://e/"},
        {"-T", "2000001", "http://e/"},
        {"-T", "99999999999999999999999", "http://e/"},
        // An interval under a millisecond, or no number at all.
        {"-I", "0.0004", "http://e/"},
        {"-I", ".", "http://e/"},
        {"-I", "-0.5", "http://e/"},
        // A port beyond 16 bits would reach another port.
        {"-p", "65536", "http://e/"},
        {"-p", "70000", "http://e/"},
        {"-?", "http://e/"},
        {"-x", "http://e/"},
        {"-I", "0", "http://e/"},
        {"-I", "abc", "http://e/"},
        {"-I", "-3", "http://e/"},
        {"-I", "2147484", "http://e/"},  // 2147484000 ms does not fit
        {"-I", "99999999999999999999999", "http://e/"},
        {"-g", "1", "-I", "0", "http://e/"},
    };
    for (const auto &args : cases) {
        const client_result r = run_client(args);
        EXPECT_EQ(r.status, 1);
        const std::string usage = usage_text();
        ASSERT_GE(r.err.size(), usage.size());
        // The option parser may say what was wrong first.
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Each usage error says what is wrong in one line, then the usage text as
// ever; getopt's own lines for letters stay as they were, and -? asks for
// the usage text alone.
TEST(client_errors_test, each_usage_error_names_the_option_and_the_rule) {
    struct row {
        std::vector<std::string> args;
        std::string line;  // the first line of standard error, without its line feed
    };
    const std::string too_long_value = std::string(600, '9') + "x";
    const std::vector<row> rows = {
        // The URL is the last argument.
        {{}, "client: no URL"},
        {{"-r"}, "client: no URL (the URL comes last, not -r)"},
        {{"http://e/", "-r"}, "client: no URL (the URL comes last, not -r)"},
        {{"http://e/", "--silent"}, "client: no URL (the URL comes last, not --silent)"},
        {{"-"}, "client: no URL (the URL comes last, not -)"},
        {{"-p", "43128"}, "client: no URL (43128 is the value of -p)"},
        {{"--port", "43128"}, "client: no URL (43128 is the value of --port)"},
        {{"-g", "-1"}, "client: no URL (-1 is the value of -g)"},
        {{"-s", "-H", "X-A: 1"}, "client: no URL (X-A: 1 is the value of -H)"},
        // Numbers are read whole, and within their range.
        {{"-p", "70000", "u"}, "client: -p 70000: a port is 1 to 65535"},
        {{"-p", "4312x", "u"}, "client: -p 4312x: a port is 1 to 65535"},
        {{"--port=65536", "u"}, "client: --port 65536: a port is 1 to 65535"},
        {{"-g", "1O", "u"}, "client: -g 1O: the count is a whole number"},
        {{"-g", "abc", "u"}, "client: -g abc: the count is a whole number"},
        {{"--ping", "", "u"}, "client: --ping '': the count is a whole number"},
        {{"-t", "abc", "u"}, "client: -t abc: the hop count is a whole number"},
        {{"-t", "3 ", "u"}, "client: -t 3 : the hop count is a whole number"},
        {{"-i", "981173106x", "u"},
         "client: -i 981173106x: the time is a whole number of seconds since the epoch"},
        {{"-I", "0.0001", "u"}, "client: -I 0.0001: the interval is at least 0.001 s"},
        {{"-I", "-0.5", "u"}, "client: -I -0.5: the interval is at least 0.001 s"},
        {{"-I", "1,5", "u"}, "client: -I 1,5: the interval is a number of seconds"},
        {{"-I", ".", "u"}, "client: -I .: the interval is a number of seconds"},
        {{"-I", "2147483.648", "u"},
         "client: -I 2147483.648: the interval is at most 2147483.647 s"},
        {{"-T", "5s", "u"}, "client: -T 5s: the timeout is 1 to 2000000 whole seconds"},
        {{"-T", "0", "u"}, "client: -T 0: the timeout is 1 to 2000000 whole seconds"},
        {{"-T", "+5", "u"}, "client: -T +5: the timeout is 1 to 2000000 whole seconds"},
        {{"--timeout=2000001", "u"},
         "client: --timeout 2000001: the timeout is 1 to 2000000 whole seconds"},
        // A value too long for a terminal line is cut; the rule still shows.
        {{"-p", too_long_value, "u"},
         "client: -p " + too_long_value.substr(0, 400) + ": a port is 1 to 65535"},
        // The caches of -h.
        {{"-h", "127.0.0.1:0", "u"}, "client: -h 127.0.0.1:0: bad cache entry (port 0)"},
        {{"-h", "", "u"}, "client: -h '': bad cache entry (empty)"},
        {{"--host=a,b:", "u"}, "client: --host a,b:: bad cache entry 2 (no port after the colon)"},
        {{"-h", ":80", "u"}, "client: -h :80: bad cache entry (no host before the colon)"},
        {{"-h", "[]", "u"}, "client: -h []: bad cache entry (empty brackets)"},
        // Combinations.
        {{"-Z", "-g", "2", "u"}, "client: -Z cannot be used with -g"},
        {{"--purge", "--upload", "/dev/null", "u"}, "client: --purge cannot be used with --upload"},
        // The cache's credentials; a password is never shown.
        {{"--proxy-user", "alice", "u"},
         "client: --proxy-user alice: USER:PASSWORD, or USER with --proxy-password-file"},
        {{"--proxy-password-file", "/dev/null", "u"},
         "client: --proxy-password-file needs --proxy-user"},
        {{"--proxy-user=a:secret", "--proxy-password-file", "/dev/null", "u"},
         "client: --proxy-user: the user alone with --proxy-password-file, no colon"},
        {{"--proxy-user"}, "client: --proxy-user needs credentials"},
        {{"--proxy-password-file"}, "client: --proxy-password-file needs a file"},
        // A certificate to judge needs the tunnel to an https:// origin.
        {{"--certificate-days", "30", "https://e/"},
         "client: --certificate-days needs -C and an https:// URL"},
        {{"--certificate-days=30,7", "-C", "http://e/"},
         "client: --certificate-days needs -C and an https:// URL"},
        // Long names: in full, with a value only when they take one.
        {{"--cacert"}, "client: --cacert needs a file"},
        {{"--color"}, "client: --color needs auto, always or never"},
        {{"--color=blue", "u"}, "client: --color blue: auto, always or never"},
        {{"--color", "Always", "u"}, "client: --color Always: auto, always or never"},
        {{"--colo=always", "u"}, "client: unknown option --colo"},
        {{"--host"}, "client: --host needs a cache or a list of caches"},
        {{"--verbos", "u"}, "client: unknown option --verbos"},
        {{"--verb", "u"}, "client: unknown option --verb"},
        {{"--verbose=2", "u"}, "client: --verbose takes no value"},
        {{"--po=80", "u"}, "client: unknown option --po"},
        {{"--version", "u"}, "client: --version takes no other argument"},
        {{"-s", "--help", "u"}, "client: --help takes no other argument"},
        // Letters: getopt's words.
        {{"-x", "u"}, "client: invalid option -- 'x'"},
        {{"-rx", "u"}, "client: invalid option -- 'x'"},
        {{"-\xc3\xa9", "u"}, "client: invalid option -- '\xc3'"},  // a byte above 127
        {{"-x"}, "client: invalid option -- 'x'"},
        {{"-p"}, "client: option requires an argument -- 'p'"},
        {{"-rp"}, "client: option requires an argument -- 'p'"},
    };
    const std::string usage = usage_text();
    for (const row &r : rows) {
        const client_result result = run_client(r.args);
        const std::string shown = r.args.empty() ? "(none)" : r.args.front();
        EXPECT_EQ(result.status, 1) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_EQ(result.err, r.line + "\n" + usage) << shown;
    }
    // Asked for, the usage text comes alone.
    for (const std::vector<std::string> &asked :
         std::vector<std::vector<std::string>>{{"-?"}, {"-?", "u"}, {"-r?", "u"}}) {
        const client_result result = run_client(asked);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, usage) << asked.front();
    }
}

// What a usage error refuses was read whole; what stays accepted keeps its
// meaning: a negative count runs nothing, a port or time with no digit at
// all is no number, white space before a number is skipped.
TEST(client_errors_test, numbers_that_stay_accepted) {
    scripted_cache cache({.reply = "x"});
    const std::string port = std::to_string(cache.port());
    const std::vector<std::vector<std::string>> accepted = {
        {"-p", " " + port}, {"-p", "+" + port}, {"-p", port, "-p", "abc"},
        {"-i", "abc"},      {"-t", "-1"},       {"-g", " 1"},
        {"-g", "+1"},
    };
    int connections = 0;
    for (std::vector<std::string> args : accepted) {
        if (args.front() != "-p") args.insert(args.end(), {"-p", port});
        args.push_back("u");
        const client_result r = run_client(args);
        EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << r.err;
        EXPECT_EQ(cache.connections(), ++connections) << args[0] << " " << args[1];
    }
    const client_result none = run_client({"-g", "-5", "-p", port, "u"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "");
    EXPECT_EQ(cache.connections(), connections);
}

TEST(client_errors_test, largest_time_limit_documented_is_accepted) {
    scripted_cache cache({.reply = "x"});
    const client_result r = run_client({"-T", "2000000", "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "x");
}

// Outside ping mode -c and -D change nothing: a refused connection and a
// stalled reply end exactly as they do without them.
TEST(client_errors_test, ping_only_options_change_nothing_outside_ping_mode) {
    const std::string refused = std::to_string(free_port());
    const std::string head = "HTTP/1.0 200 OK\r\n\r\npart";
    const auto run = [&](std::vector<std::string> extra, bool stall) {
        scripted_cache cache(
            {.reply = head + " more", .stall_after = static_cast<long>(head.size())});
        extra.insert(extra.end(),
                     {"-T", "1", "-p", stall ? std::to_string(cache.port()) : refused, "u"});
        return run_client(extra);
    };
    for (const bool stall : {false, true}) {
        const client_result plain = run({}, stall);
        EXPECT_EQ(plain.signal, stall ? SIGALRM : 0);
        for (const std::vector<std::string> &extra :
             {std::vector<std::string>{"-c"}, {"-D"}, {"-c", "-D"}}) {
            const client_result r = run(extra, stall);
            EXPECT_EQ(r.status, plain.status) << extra.size() << " stall " << stall;
            EXPECT_EQ(r.signal, plain.signal) << extra.size() << " stall " << stall;
            EXPECT_EQ(r.out, plain.out) << extra.size() << " stall " << stall;
            EXPECT_EQ(r.err, plain.err) << extra.size() << " stall " << stall;
        }
    }
}

TEST(client_errors_test, largest_interval_that_fits_is_accepted) {
    scripted_cache cache({.reply = "x"});
    const client_result r =
        run_client({"-g", "1", "-I", "2147483", "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(client_errors_test, refused_connection) {
    const int port = free_port();
    const client_result r = run_client({"-p", std::to_string(port), "http://e/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: ERROR: Cannot connect to localhost:" + std::to_string(port) + ": " +
                         std::strerror(ECONNREFUSED) + "\n");
    EXPECT_EQ(r.out, "");
}

TEST(client_errors_test, unknown_host) {
    const client_result r = run_client({"-h", "no-such-host.invalid", "-p", "8080", "http://e/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: ERROR: Cannot connect to no-such-host.invalid:8080: Host unknown.\n");
}

TEST(client_errors_test, unknown_host_reported_whatever_error_number_came_before) {
    // Finding standard output closed leaves an error number behind; the
    // lookup failure must still read as Host unknown.
    const client_result r = run_client({"-h", "no-such-host.invalid", "u"}, {.close_stdout = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: ERROR: Cannot connect to no-such-host.invalid:3128: Host unknown.\n");
}

TEST(client_errors_test, bind_failures) {
    scripted_cache cache({.reply = "x"});
    const std::string port = std::to_string(cache.port());
    const client_result unknown = run_client({"-l", "no-such-host.invalid", "-p", port, "u"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, std::string("client: bind: ") + std::strerror(EADDRNOTAVAIL) + "\n");
    // An address this machine does not have.
    const client_result foreign = run_client({"-l", "192.0.2.1", "-p", port, "u"});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.err, std::string("client: bind: ") + std::strerror(EADDRNOTAVAIL) + "\n");
    EXPECT_EQ(cache.connections(), 0);
}

TEST(client_errors_test, unopenable_upload_file_exits_255) {
    const client_result r = run_client({"-P", "/nonexistent/file", "-p", "1", "u"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, std::string("client: can't open file ((2) ") + std::strerror(2) + ")\n");
}

TEST(client_errors_test, too_long_texts_are_refused_before_anything_is_sent) {
    scripted_cache cache({.reply = "x"});
    const std::string port = std::to_string(cache.port());
    struct row {
        std::vector<std::string> args;
        std::string message;
    };
    const row rows[] = {
        {{"-p", port, std::string(5120, 'u')},
         "client: ERROR: URL too long (more than 5119 characters).\n"},
        {{"-p", port, "mgr:" + std::string(5100, 'm')},
         "client: ERROR: URL too long (more than 5119 characters).\n"},
        {{"-p", port, "-H", std::string(5120, 'h'), "u"},
         "client: ERROR: -H text too long (5120 characters or more).\n"},
        {{"-p", port, "-H", std::string(5000, 'h'), "-m", std::string(200, 'M'), "u"},
         "client: ERROR: request head too long (more than 5119 characters).\n"},
        // Texts whose added line end would not fit: no head with them fits.
        {{"-p", port, "-H", std::string(5118, 'h'), "u"},
         "client: ERROR: request head too long (more than 5119 characters).\n"},
        {{"-p", port, "-H", std::string(5119, 'h'), "u"},
         "client: ERROR: request head too long (more than 5119 characters).\n"},
    };
    for (const row &r : rows) {
        const client_result result = run_client(r.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, r.message);
    }
    EXPECT_EQ(cache.connections(), 0);
}

TEST(client_errors_test, negative_ping_count_contacts_nobody) {
    const client_result r = run_client({"-g", "-1", "-p", std::to_string(free_port()), "u"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// A cache that resets the connection before the request is written: the
// write meets a connection already gone, which is reported as any failed
// request write is, never a signal that ends the process unannounced.
TEST(client_errors_test, a_reset_before_the_request_is_written_is_a_failed_write) {
    const std::string broken = std::string("write: ") + std::strerror(EPIPE);
    struct row {
        const char *name;
        std::vector<std::string> options;
        int status;
        std::string err_end;  // the end of standard error
    };
    const row rows[] = {
        {"single request", {}, 1, "client: ERROR: " + broken + "\n"},
        // Under -c each exchange fails alone and the series goes on to its end.
        {"ping series with -c", {"-g", "2", "-I", "0.01", "-c"}, 1, "2 of 2 requests failed\n"},
    };
    for (const row &c : rows) {
        scripted_cache cache({.reply = "never sent", .reset_on_accept = true});
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-p", std::to_string(cache.port()), "u"});
        const client_result r =
            run_client(args, {.environment = with_faults({"FAULT_PEER_GONE_BEFORE_SEND=1"})});
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        ASSERT_GE(r.err.size(), c.err_end.size()) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err_end.size()), c.err_end) << c.name << r.err;
        if (!c.options.empty()) {
            // The shim holds back only the first write; the second exchange's write
            // may meet the reset itself, as a reset or a broken pipe.
            EXPECT_NE(r.err.find("[1]: failed: " + broken + "\n"), std::string::npos) << r.err;
            EXPECT_EQ(cache.connections(), 2);
        }
    }
}

// With the broken-pipe signal handled (-P), a report stream whose reader
// has gone no longer ends the process: the run ends with status 1, as it does
// when standard output's reader leaves, rather than report into nothing.
TEST(client_errors_test, a_series_ends_when_its_report_stream_is_gone) {
    const temp_file upload("x");
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\nok"});
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);  // nobody reads standard error
    const client_result r = run_client(
        {"-g", "0", "-I", "0.01", "-P", upload.path(), "-p", std::to_string(cache.port()), "u"},
        {.timeout_s = 20, .stderr_fd = ends[1]});
    close(ends[1]);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
}

}  // namespace
