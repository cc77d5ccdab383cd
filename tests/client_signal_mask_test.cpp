// The signals the tool relies on, whatever its parent handed down: a mask
// that blocks them is lifted, an action that ignores them is kept.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "random_bytes.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"
#include "wait.h"

namespace {

TEST(client_signal_mask_test, a_blocked_alarm_still_ends_a_stalled_reply_at_the_limit) {
    const std::string head = "HTTP/1.0 200 OK\r\n\r\npartial";
    for (const std::vector<std::string> &mode :
         {std::vector<std::string>{}, std::vector<std::string>{"-g", "1"}}) {
        scripted_cache cache(
            {.reply = head + " rest", .stall_after = static_cast<long>(head.size())});
        // -s: a client stuck in a splice into the test's pipe would hold its
        // reader too, so a failing check could not end.
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"-s", "-T", "1", "-p", std::to_string(cache.port()), "u"});
        const client_result r = run_client(args, {.timeout_s = 10, .blocked_signals = {SIGALRM}});
        EXPECT_EQ(r.signal, SIGALRM) << args.size();
    }
}

TEST(client_signal_mask_test, an_ignored_alarm_stays_ignored) {
    const std::string head = "HTTP/1.0 200 OK\r\n\r\npartial";
    scripted_cache cache({.reply = head + " rest", .stall_after = static_cast<long>(head.size())});
    // With the alarm ignored there is no limit: the stall outlasts the one
    // second asked for, until the test's own timeout ends the client.
    const long started = now_ms();
    // -s, as above.
    const client_result r = run_client({"-s", "-T", "1", "-p", std::to_string(cache.port()), "u"},
                                       {.timeout_s = 3, .ignored_signals = {SIGALRM}});
    EXPECT_NE(r.signal, SIGALRM);
    EXPECT_NE(r.signal, 0);
    EXPECT_GE(now_ms() - started, 3000);
}

TEST(client_signal_mask_test, a_blocked_interrupt_still_ends_a_series_with_its_summary) {
    // The interrupt lands right before the second exchange's first read, whose
    // reply stalls: blocked, it would wait for the 2 s limit and the alarm.
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\nok", .stalls_after = {-1, 0}});
    client_setup setup{.environment = with_faults({"FAULT_INTERRUPT_BEFORE_RECV=3"})};
    setup.blocked_signals = {SIGINT};
    const client_result r = run_client(
        {"-g", "2", "-I", "0.001", "-T", "2", "-p", std::to_string(cache.port()), "u"}, setup);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Interrupted.\n1 requests, round-trip (secs) min/avg/max = "),
              std::string::npos)
        << r.err;
}

TEST(client_signal_mask_test, a_blocked_broken_pipe_still_gives_its_notice) {
    // The pipe breaks inside the second sendfile call: the upload stops there
    // with its notice, whether or not the parent blocked the signal.
    constexpr long break_at = 1500000;
    const std::string body = random_bytes(std::size_t{4} * 1024 * 1024);
    const temp_file file(body);
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "SIGPIPE blocked" : "SIGPIPE not blocked");
        scripted_cache cache({.reply = "", .close_after_body = break_at});
        client_setup setup{
            .environment = with_faults({"FAULT_SENDFILE_BREAK_AFTER=" + std::to_string(break_at)})};
        if (blocked) setup.blocked_signals = {SIGPIPE};
        const client_result r = run_client(
            {"-m", "PUT", "-P", file.path(), "-p", std::to_string(cache.port()), "u"}, setup);
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "SIGPIPE received.\nclient: ERROR: Cannot send file.\n");
    }
}

}  // namespace
