// Interrupts in ping mode that land where no read is waiting: during a
// connection attempt that hangs, just before a read starts, and in the pause
// before an exchange. Each ends the series at once with the summary of the
// earlier exchanges.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "ports.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "wait.h"

namespace {

// Whether process `pid` has a socket in SYN-SENT: its connection attempt
// hangs. Its sockets' inodes are looked up in the kernel's TCP table.
bool process_connecting(pid_t pid) {
    std::set<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *directory = opendir(fds.c_str())) {
        while (const dirent *entry = readdir(directory)) {
            std::array<char, 64> target{};
            const std::string link = fds + "/" + entry->d_name;
            const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
            const std::string text(target.data(),
                                   length > 0 ? static_cast<std::size_t>(length) : 0);
            if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
        }
        closedir(directory);
    }
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (state == "02" && inodes.count(inode) != 0) return true;
    }
    return false;
}

TEST(client_interrupt_test,
     an_interrupt_during_a_hanging_connect_ends_the_series_with_its_summary) {
    // A listener that serves the first connection, then stops accepting and
    // has its queue filled, so the next handshake hangs.
    int port = 0;
    const int listener = listen_unaccepted(port);

    client_process p =
        start_client({"-g", "3", "-I", "0.5", "-h", "127.0.0.1", "-p", std::to_string(port), "u"});
    const int first = accept(listener, nullptr, nullptr);
    ASSERT_GE(first, 0);
    // Fill the queue while the first exchange is still open, so the next
    // attempt cannot come first: one connection waits in it, the next hangs.
    const std::vector<int> fillers = fill_listen_queue(port);
    char request[4096];
    ASSERT_GT(read(first, request, sizeof request), 0);
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nok";
    ASSERT_EQ(write(first, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    close(first);
    // The client's second attempt hangs in the full queue.
    wait_until([&] { return process_connecting(p.pid) || has_exited(p.pid); });
    ASSERT_TRUE(process_connecting(p.pid));
    kill(p.pid, SIGINT);
    const client_result r = finish_client(p);
    for (int filler : fillers) close(filler);
    close(listener);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[1]: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[2]: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Interrupted.\n1 requests, round-trip (secs) min/avg/max = "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Cannot connect"), std::string::npos) << r.err;
}

TEST(client_interrupt_test, an_interrupt_just_before_the_connect_wait_does_not_wait_it_out) {
    // The interrupt lands between the start of the attempt and the wait for
    // it; waiting would take the whole 30-second limit.
    int port = 0;
    const int listener = listen_unaccepted(port);
    const std::vector<int> fillers = fill_listen_queue(port);
    const long started = now_ms();
    const client_result r =
        run_client({"-g", "1", "-T", "30", "-h", "127.0.0.1", "-p", std::to_string(port), "u"},
                   {.environment = with_faults({"FAULT_INTERRUPT_BEFORE_POLL=1"})});
    const long took = now_ms() - started;
    for (int filler : fillers) close(filler);
    close(listener);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Interrupted.\n");
    EXPECT_LT(took, 15000);
}

TEST(client_interrupt_test, an_interrupt_just_before_a_read_does_not_wait_for_the_reply) {
    // The second exchange's reply stalls; the interrupt lands right before
    // its first read. With the limit at 2 s, waiting for the reply would end
    // the run by the alarm instead of with the summary.
    struct row {
        const char *name;
        // The cache keeps the stalled connection open whatever the client
        // does: only the client's own end of the read can end it.
        bool holds_stalls;
    };
    const row rows[] = {
        {"the cache lets the stalled connection go", false},
        {"the cache holds on to it", true},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        const std::string reply = "HTTP/1.0 200 OK\r\n\r\nok";
        scripted_cache cache(
            {.reply = reply, .stalls_after = {-1, 0}, .holds_stalls = c.holds_stalls});
        // Ping mode reads each reply until its end: one read that gets the
        // bytes, one that meets the end; the third read is the second
        // exchange's first.
        const client_result r =
            run_client({"-g", "2", "-I", "0.001", "-T", "2", "-h", "127.0.0.1", "-p",
                        std::to_string(cache.port()), "u"},
                       {.environment = with_faults({"FAULT_INTERRUPT_BEFORE_RECV=3"})});
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        // The cache may take the second connection from its queue only now.
        wait_until([&] { return cache.connections() >= 2; });
        EXPECT_EQ(cache.connections(), 2);
        EXPECT_NE(r.err.find("[1]: "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("[2]: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Interrupted.\n1 requests, round-trip (secs) min/avg/max = "),
                  std::string::npos)
            << r.err;
    }
}

TEST(client_interrupt_test, an_interrupt_in_the_pause_ends_the_next_exchange_at_once) {
    // The exchange after the pause still runs, unreported, but the cache
    // holds it silent: waiting for its reply would take the 4-second limit
    // and end the run by the alarm, with neither summary.
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nok";
    scripted_cache cache({.reply = reply, .stalls_after = {-1, 0}, .holds_stalls = true});
    client_process p = start_client({"-g", "0", "-I", "3", "-T", "4", "-J", "-h", "127.0.0.1", "-p",
                                     std::to_string(cache.port()), "u"});
    std::string err, out;
    ASSERT_TRUE(read_through(p.err_fd, err, "\n")) << err;
    ASSERT_TRUE(read_through(p.out_fd, out, "\n")) << out;
    // Both reports of the first exchange are out: the next wait is the pause.
    wait_until([&] { return in_sleep(p.pid) || has_exited(p.pid); });
    kill(p.pid, SIGINT);
    client_result r = finish_client(p);
    err += r.err;
    out += r.out;
    EXPECT_EQ(r.signal, 0) << err;
    EXPECT_EQ(r.status, 0) << err;
    wait_until([&] { return cache.connections() >= 2; });
    EXPECT_EQ(cache.connections(), 2);
    EXPECT_EQ(err.find("[2]: "), std::string::npos) << err;
    EXPECT_NE(err.find("Interrupted.\n1 requests, round-trip (secs) min/avg/max = "),
              std::string::npos)
        << err;
    std::istringstream lines(out);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line, nullptr, false));
    ASSERT_EQ(objects.size(), 2u) << out;
    EXPECT_EQ(objects[0]["type"], "exchange");
    EXPECT_EQ(objects[1]["type"], "summary");
    EXPECT_EQ(objects[1]["count"], 1);
    EXPECT_EQ(objects[1]["ok"], 1);
}

TEST(client_interrupt_test, an_interrupt_in_the_pause_ends_the_run_at_once) {
    // The pause is 30 seconds; the run must end within a few of the signal,
    // not at the end of the interval. SIGTERM ends the pause as SIGINT does,
    // and then the process by its signal.
    struct row {
        int signal_number;
        int status;  // the exit status, or -1
        int ended_by;
    };
    const row rows[] = {{SIGINT, 0, 0}, {SIGTERM, -1, SIGTERM}};
    for (const row &c : rows) {
        SCOPED_TRACE(c.signal_number == SIGINT ? "SIGINT" : "SIGTERM");
        scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\nok"});
        client_process p = start_client(
            {"-g", "0", "-I", "30", "-h", "127.0.0.1", "-p", std::to_string(cache.port()), "u"});
        std::string err;
        ASSERT_TRUE(read_through(p.err_fd, err, "\n")) << err;
        // The first report is out: the next wait is the pause.
        wait_until([&] { return in_sleep(p.pid) || has_exited(p.pid); });
        const long signalled = now_ms();
        kill(p.pid, c.signal_number);
        client_result r = finish_client(p);
        const long took = now_ms() - signalled;
        err += r.err;
        EXPECT_LT(took, 5000) << "the pause was waited out";
        EXPECT_EQ(r.status, c.status) << err;
        EXPECT_EQ(r.signal, c.ended_by) << err;
        EXPECT_NE(err.find("1 requests, round-trip (secs) min/avg/max = "), std::string::npos)
            << err;
    }
}

}  // namespace
