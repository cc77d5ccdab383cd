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
