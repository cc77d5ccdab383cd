// What the client shows on a terminal, with standard error on a pseudo-
// terminal: the progress meter of a long fetch and the colour of --color=auto.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "run_client.h"
#include "scripted_cache.h"
#include "wait.h"

namespace {

// A pseudo-terminal whose slave passes bytes as they are written (no line
// feed turned into CR LF), for the client's standard streams.
struct pseudo_terminal {
    int master = -1;
    int slave = -1;

    pseudo_terminal() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        termios mode{};
        tcgetattr(slave, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
    }
    ~pseudo_terminal() {
        if (master >= 0) close(master);
        close_slave();
    }
    pseudo_terminal(const pseudo_terminal &) = delete;
    pseudo_terminal &operator=(const pseudo_terminal &) = delete;
    // Once the client has its copy: the master then reads to the client's end.
    void close_slave() {
        if (slave >= 0) close(slave);
        slave = -1;
    }
};

// 200 KiB in all, head included, so the meter's sizes are round: half of it
// goes before the hold.
constexpr std::size_t reply_size = std::size_t{200} * 1024;
constexpr std::size_t held_at = reply_size / 2;

std::string counted_reply() {
    std::string reply = "HTTP/1.0 200 OK\r\nX-Cache: MISS\r\nContent-Length: ";
    const std::string tail = "\r\n\r\n";
    // The body's length has six digits: the head's size is known before it is written.
    const std::size_t body = reply_size - reply.size() - 6 - tail.size();
    reply += std::to_string(body) + tail;
    for (std::size_t i = 0; reply.size() < reply_size; ++i)
        reply += static_cast<char>('a' + i % 26);
    return reply;
}

struct meter_case {
    const char *name;
    std::vector<std::string> options;
    bool error_terminal;   // standard error on the pseudo-terminal, else a pipe
    bool output_terminal;  // standard output on a second one, else a pipe
    bool metered;
};

// Every redraw on its own, split at the carriage returns.
std::vector<std::string> redraws(const std::string &text) {
    std::vector<std::string> parts;
    std::size_t at = text.find('\r');
    while (at != std::string::npos) {
        const std::size_t next = text.find('\r', at + 1);
        parts.push_back(text.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    return parts;
}

TEST(client_terminal_test, the_meter_shows_where_it_should) {
    const std::vector<meter_case> cases = {
        {"a fetch into a pipe, stderr a terminal", {}, true, false, true},
        {"stderr a pipe", {}, false, false, false},
        {"--progress, stderr a pipe", {"--progress"}, false, false, true},
        {"--no-progress on a terminal", {"--no-progress"}, true, false, false},
        {"the last of the two counts", {"--progress", "--no-progress"}, true, false, false},
        {"the last of the two counts, again", {"--no-progress", "--progress"}, false, false, true},
        {"stdout a terminal too", {}, true, true, false},
        {"ping mode", {"-g", "1"}, true, false, false},
        {"ping mode with --progress", {"-g", "1", "--progress"}, true, false, true},
    };
    const std::string reply = counted_reply();
    ASSERT_EQ(reply.size(), reply_size);
    for (const meter_case &c : cases) {
        SCOPED_TRACE(c.name);
        pseudo_terminal error_side;
        pseudo_terminal output_side;
        ASSERT_GE(error_side.slave, 0);
        ASSERT_GE(output_side.slave, 0);
        scripted_cache cache({.reply = reply, .hold_after = static_cast<long>(held_at)});
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(),
                         {"-h", "127.0.0.1", "-p", std::to_string(cache.port()), "http://e/"});
        client_setup setup;
        if (c.error_terminal) setup.stderr_fd = error_side.slave;
        if (c.output_terminal) setup.stdout_fd = output_side.slave;
        client_process p = start_client(arguments, setup);
        error_side.close_slave();
        output_side.close_slave();
        const int meter_fd = c.error_terminal ? error_side.master : p.err_fd;
        ASSERT_TRUE(wait_until([&] { return cache.holding(); }));
        std::string seen;
        if (c.metered) {
            // Shown while the rest is held: after a second, with half the bytes.
            EXPECT_TRUE(read_through(meter_fd, seen, "\x1b[K"));
        } else {
            // Past the second after which a meter would show, the client
            // waiting for the rest all along.
            ASSERT_TRUE(wait_until([&] { return in_sleep(p.pid); }));
            usleep(1'500'000);
            seen += read_some(meter_fd, 1 << 16, 100);
        }
        cache.release();
        // The reply first: the client writes it before its last words on stderr.
        std::string output;
        if (c.output_terminal) output = read_some(output_side.master, reply_size, 20000);
        std::string rest;
        if (c.error_terminal) rest = read_some(error_side.master, 1 << 20, 20000);
        const client_result result = finish_client(p);
        seen += rest + result.err;
        if (!c.output_terminal) output = result.out;
        EXPECT_EQ(result.status, 0) << seen;
        const bool ping = c.options.size() > 1 && c.options[0] == "-g";
        if (ping)
            EXPECT_EQ(output, "");
        else
            EXPECT_EQ(output, reply);
        if (!c.metered) {
            EXPECT_EQ(seen.find('\r'), std::string::npos) << seen;
            EXPECT_EQ(seen.find("bytes in"), std::string::npos) << seen;
            continue;
        }
        const std::vector<std::string> lines = redraws(seen);
        ASSERT_GE(lines.size(), 2u) << seen;
        // The first redraw comes while the fixture holds the second half.
        const std::regex first(
            R"(100\.0 KiB of 200\.0 KiB \(50%\), [0-9.]+ KiB/s, 0:0[1-9], 0:[0-9]{2} left\x1b\[K)");
        EXPECT_TRUE(std::regex_match(lines.front(), first)) << lines.front();
        const std::regex redraw(
            R"([0-9.]+ KiB of 200\.0 KiB \([0-9]{2,3}%\), [0-9.]+ KiB/s, [0-9]+:[0-9]{2}, [0-9]+:[0-9]{2} left\x1b\[K)");
        for (std::size_t i = 1; i + 1 < lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], redraw)) << lines[i];
        // Cleared, then one line with all the bytes the fixture sent, after
        // more than the second that the meter waited for.
        const std::string &last = lines.back();
        const std::regex summary(
            R"(\x1b\[Kclient: ([0-9]+) bytes in ([0-9]+)\.[0-9] s \([0-9.]+ (B|KiB|MiB)/s\)\n)");
        std::smatch parts;
        ASSERT_TRUE(std::regex_search(last, parts, summary)) << last;
        EXPECT_EQ(parts.position(0), 0);
        EXPECT_EQ(parts[1].str(), std::to_string(reply_size));
        EXPECT_GE(std::stoi(parts[2].str()), 1);
        if (ping) {
            // The ping line follows the summary, plain.
            const std::string after = last.substr(static_cast<std::size_t>(parts.length(0)));
            EXPECT_NE(after.find("]: "), std::string::npos) << after;
            EXPECT_EQ(after.find('\x1b'), std::string::npos) << after;
        } else {
            EXPECT_EQ(parts.length(0), static_cast<long>(last.size())) << last;
        }
    }
}

// --color=auto colours on a terminal, unless NO_COLOR says otherwise.
TEST(client_terminal_test, colour_auto_on_a_terminal) {
    const std::string miss = "HTTP/1.0 200 OK\r\nX-Cache: MISS\r\n\r\n";
    const std::string coloured_miss = "cache \x1b[33mmiss\x1b[0m\n";
    struct colour_case {
        std::vector<std::string> options;
        std::vector<std::string> environment;
        bool coloured;
    };
    const std::vector<colour_case> cases = {
        {{}, {}, true},
        {{"--color=auto"}, {}, true},
        {{}, {"NO_COLOR="}, true},
        {{}, {"NO_COLOR=1"}, false},
        {{"--color", "auto"}, {"NO_COLOR=1"}, false},
        {{"--color=never"}, {}, false},
    };
    for (const colour_case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + ::testing::PrintToString(c.environment));
        pseudo_terminal terminal;
        ASSERT_GE(terminal.slave, 0);
        scripted_cache cache({.reply = miss});
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-D", "-g", "1", "-h", "127.0.0.1", "-p",
                                           std::to_string(cache.port()), "http://e/"});
        client_process p =
            start_client(arguments, {.stderr_fd = terminal.slave, .environment = c.environment});
        terminal.close_slave();
        std::string seen;
        read_through(terminal.master, seen, "round-trip");
        seen += read_some(terminal.master, 1 << 16, 200);
        const client_result result = finish_client(p);
        EXPECT_EQ(result.status, 0) << seen;
        EXPECT_NE(seen.find("HTTP 200, "), std::string::npos) << seen;
        if (c.coloured) {
            EXPECT_NE(seen.find(coloured_miss), std::string::npos) << seen;
        } else {
            EXPECT_EQ(seen.find('\x1b'), std::string::npos) << seen;
            EXPECT_NE(seen.find("cache miss\n"), std::string::npos) << seen;
        }
    }
}

}  // namespace
