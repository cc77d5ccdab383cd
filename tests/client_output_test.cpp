// Standard output that does not take bytes at once or at all: a pipe set to
// non-blocking, a pipe read slowly, a pipe open only for reading, and
// descriptors too few for the relay pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "run_client.h"
#include "scripted_cache.h"

namespace {

// A reply larger than any pipe the client can make, with a recognisable body.
std::string large_reply(std::size_t body_size) {
    std::string reply = "HTTP/1.0 200 OK\r\n\r\n";
    for (std::size_t i = 0; i < body_size; ++i) reply += static_cast<char>('a' + i % 23);
    return reply;
}

int bytes_waiting(int fd) {
    int count = 0;
    ioctl(fd, FIONREAD, &count);
    return count;
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

// Whether process `pid` is in poll() with no time limit, as when it waits
// for standard output (its waits for the cache have a limit).
bool waits_without_limit_in_poll(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, fds, count, timeout;
    in >> number >> fds >> count >> timeout;
    // The timeout, an int of -1, as the register holds it: sign-extended or not.
    return number == std::to_string(SYS_poll) &&
           (timeout == "0xffffffffffffffff" || timeout == "0xffffffff");
}

TEST(client_output_test, a_non_blocking_pipe_loses_no_byte) {
    const std::string reply = large_reply(6 << 20);
    scripted_cache cache({.reply = reply});
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    client_process p =
        start_client({"-p", std::to_string(cache.port()), "u"}, {.stdout_fd = out[1]});
    close(out[1]);
    // Let the pipe fill up, so the client meets "try again", before reading.
    wait_until([&] {
        const int size = fcntl(out[0], F_GETPIPE_SZ);
        return has_exited(p.pid) || (size > 0 && bytes_waiting(out[0]) >= size);
    });
    const std::string got = read_all(out[0]);
    close(out[0]);
    const client_result r = finish_client(p);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(got.size(), reply.size());
    EXPECT_TRUE(got == reply);
}

TEST(client_output_test, a_non_blocking_pipe_loses_no_json_line) {
    constexpr int exchanges = 100;
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\nX-Cache: HIT\r\n\r\nbody"});
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    // A pipe of one page: a few lines fill it.
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    client_process p = start_client({"-J", "-g", std::to_string(exchanges), "-I", "0.001", "-p",
                                     std::to_string(cache.port()), "u"},
                                    {.stdout_fd = out[1]});
    close(out[1]);
    // Nobody reads until the client, having met "try again", waits for the
    // pipe to take bytes (a poll without a time limit).
    wait_until([&] { return has_exited(p.pid) || waits_without_limit_in_poll(p.pid); });
    EXPECT_FALSE(has_exited(p.pid)) << "the lines cannot have fitted the pipe";
    const std::string got = read_all(out[0]);
    close(out[0]);
    const client_result r = finish_client(p);
    EXPECT_EQ(r.status, 0) << r.err;
    // Every line whole and in order: the exchanges 1 to N, then the summary.
    std::istringstream lines(got);
    std::string line;
    int seq = 0;
    while (std::getline(lines, line) && line.rfind("{\"type\":\"exchange\",", 0) == 0) {
        ++seq;
        EXPECT_EQ(line.rfind("{\"type\":\"exchange\",\"seq\":" + std::to_string(seq) + ",", 0), 0u)
            << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
    EXPECT_EQ(seq, exchanges);
    EXPECT_EQ(line.rfind("{\"type\":\"summary\",\"count\":" + std::to_string(exchanges) +
                             ",\"ok\":" + std::to_string(exchanges) + ",",
                         0),
              0u)
        << line;
    EXPECT_FALSE(std::getline(lines, line)) << "after the summary: " << line;
}

TEST(client_output_test, a_pipe_open_only_for_reading_is_a_write_error) {
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\nbody"});
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const client_result r =
        run_client({"-p", std::to_string(cache.port()), "u"}, {.stdout_fd = out[0]});
    close(out[0]);
    close(out[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("client: ERROR: write to standard output: ") +
                         std::strerror(EBADF) + "\n");
}

// The reader pauses longer than the two-second limit of -T 2: the
// wait is for standard output, not for the cache, so the run goes on.
TEST(client_output_test, a_slow_reader_does_not_run_out_the_time_limit) {
    struct output_case {
        const char *name;
        bool socket;  // a socket takes the buffered path, a pipe the kernel's
    };
    for (const output_case c : {output_case{"pipe", false}, output_case{"socket", true}}) {
        const std::string reply = large_reply(24 << 20);
        scripted_cache cache({.reply = reply});
        int out[2];
        if (c.socket)
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
        else
            ASSERT_EQ(pipe(out), 0);
        const long started = now_ms();
        client_process p = start_client({"-T", "2", "-p", std::to_string(cache.port()), "u"},
                                        {.stdout_fd = out[1]});
        close(out[1]);
        // Nothing is read for well past the limit (2 s, ended by 2.2 s).
        while (now_ms() - started < 3500 && !has_exited(p.pid)) usleep(10000);
        EXPECT_FALSE(has_exited(p.pid)) << c.name << ": the reply cannot have fitted the pipe";
        const std::string got = read_all(out[0]);
        close(out[0]);
        const client_result r = finish_client(p);
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(got.size(), reply.size()) << c.name;
        EXPECT_TRUE(got == reply) << c.name;
    }
}

TEST(client_output_test, a_stalled_cache_still_ends_the_run_when_output_waited_before) {
    // The reader pauses first (output wait), then the cache stalls: the
    // limit still ends the wait for the cache.
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    // Larger than a pipe holds even in the large pages the kernel moves.
    const std::string reply = large_reply(24 << 20);
    scripted_cache cache(
        {.reply = reply + "never sent", .stall_after = static_cast<long>(reply.size())});
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const long started = now_ms();
    client_process p =
        start_client({"-T", "2", "-p", std::to_string(cache.port()), "u"}, {.stdout_fd = out[1]});
    close(out[1]);
    while (now_ms() - started < 3000 && !has_exited(p.pid)) usleep(10000);
    const std::string got = read_all(out[0]);
    close(out[0]);
    const client_result r = finish_client(p);
    EXPECT_EQ(r.signal, SIGALRM);
    EXPECT_EQ(got.size(), reply.size());
    // Read from 3 s on, the reply's end came after that; the stall then
    // waited out the whole 2 s limit.
    EXPECT_GE(now_ms() - started, 5000);
}

// With descriptors short, the relay pipe into a file would take the one the
// connection needs; the reply then goes through the buffer.
TEST(client_output_test, few_descriptors_still_reach_a_file) {
    const std::string reply = large_reply(300000);
    scripted_cache cache({.reply = reply});
    for (int limit : {4, 5, 6}) {
        char path[] = "/tmp/client-output-XXXXXX";
        const int file = mkstemp(path);
        ASSERT_GE(file, 0);
        // Descriptors the test runner left open would count against the
        // limit: only the three standard ones go to the client.
        const std::string script =
            "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done "
            "2>/dev/null; ulimit -n " +
            std::to_string(limit) + " && exec \"$0\" \"$@\"";
        const client_result r =
            run_client({"-c", script, client_path(), "-p", std::to_string(cache.port()), "u"},
                       {.binary = "/bin/bash", .stdout_fd = file});
        close(file);
        EXPECT_EQ(r.status, 0) << limit << r.err;
        EXPECT_TRUE(file_content(path) == reply) << limit;
        unlink(path);
    }
}

}  // namespace
