// Colour on a terminal: when it is on, and which words of a report line get it.
#include "key_colour.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "run_client.h"
#include "scripted_cache.h"

namespace {

TEST(key_colour_test, when_colour_is_on) {
    struct row {
        colour_when when;
        bool terminal;
        const char *no_color;
        bool on;
    };
    const row rows[] = {
        {colour_when::automatic, true, nullptr, true},
        {colour_when::automatic, true, "", true},
        {colour_when::automatic, true, "1", false},
        {colour_when::automatic, false, nullptr, false},
        {colour_when::always, false, "1", true},
        {colour_when::never, true, nullptr, false},
    };
    for (const row &r : rows)
        EXPECT_EQ(colour_on(r.when, r.terminal, r.no_color), r.on)
            << static_cast<int>(r.when) << r.terminal << (r.no_color ? r.no_color : "(unset)");
}

const std::string red = "\x1b[31m";
const std::string yellow = "\x1b[33m";
const std::string reset = "\x1b[0m";

std::string coloured(const std::string &line, int status, cache_verdict verdict, bool failure) {
    exchange_record record;
    record.status = status;
    record.verdict = verdict;
    static std::array<char, 1024> space;
    text_sink out{space};
    colour_report_line(out, line, record, failure);
    EXPECT_FALSE(out.overflowed);
    return std::string(out.text());
}

TEST(key_colour_test, only_the_key_words_are_coloured) {
    const std::string start = "2026-12-21 00:08:00 [1]: 0.001 secs, 5.0 KB/s; connect 0.061 ms, ";
    struct row {
        const char *name;
        std::string line;
        int status;
        cache_verdict verdict;
        bool failure;
        std::string expected;
    };
    const row rows[] = {
        {"a hit", start + "HTTP 200, cache hit\n", 200, cache_verdict::hit, false,
         start + "HTTP 200, cache hit\n"},
        {"a miss", start + "HTTP 200, cache miss\n", 200, cache_verdict::miss, false,
         start + "HTTP 200, cache " + yellow + "miss" + reset + "\n"},
        {"an HTTP error", start + "HTTP 404, cache -\n", 404, cache_verdict::unknown, false,
         start + "HTTP " + red + "404" + reset + ", cache -\n"},
        {"the lowest error", start + "HTTP 400, cache stale\n", 400, cache_verdict::stale, false,
         start + "HTTP " + red + "400" + reset + ", cache stale\n"},
        {"below the errors", start + "HTTP 399, cache -\n", 399, cache_verdict::unknown, false,
         start + "HTTP 399, cache -\n"},
        {"both", start + "HTTP 503, cache miss\n", 503, cache_verdict::miss, false,
         start + "HTTP " + red + "503" + reset + ", cache " + yellow + "miss" + reset + "\n"},
        {"no -D", "2026-12-21 00:08:00 [1]: 0.001 secs, 5.0 KB/s\n", 404, cache_verdict::miss,
         false, "2026-12-21 00:08:00 [1]: 0.001 secs, 5.0 KB/s\n"},
        {"a failure", "2026-12-21 00:08:01 [2]: failed: Cannot connect: refused\n", -1,
         cache_verdict::unknown, true,
         "2026-12-21 00:08:01 [2]: " + red + "failed" + reset + ": Cannot connect: refused\n"},
        {"a failure named after its cache",
         "[::1]:3128: 2026-12-21 00:08:01 [2]: failed: x failed: y\n", -1, cache_verdict::unknown,
         true,
         "[::1]:3128: 2026-12-21 00:08:01 [2]: " + red + "failed" + reset + ": x failed: y\n"},
    };
    for (const row &r : rows)
        EXPECT_EQ(coloured(r.line, r.status, r.verdict, r.failure), r.expected) << r.name;
}

// As a process: no escape byte into a pipe by default, and with
// --color=always exactly the key words carry them.
TEST(key_colour_test, colour_only_when_asked_off_a_terminal) {
    const std::string miss_404 = "HTTP/1.1 404 Not Found\r\nX-Cache: MISS\r\n\r\n";
    const auto run = [&](std::vector<std::string> extra,
                         const std::vector<std::string> &environment) {
        scripted_cache cache({.reply = miss_404, .stop_listening_after = 1});
        extra.insert(extra.end(), {"-c", "-D", "-g", "2", "-I", "0.001", "-h", "127.0.0.1", "-p",
                                   std::to_string(cache.port()), "http://e/"});
        return run_client(extra, {.environment = environment});
    };
    for (const client_result &plain : {run({}, {}), run({}, {"NO_COLOR="}),
                                       run({"--color", "auto"}, {}), run({"--color=never"}, {})}) {
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.err.find('\x1b'), std::string::npos) << plain.err;
        EXPECT_NE(plain.err.find("HTTP 404, cache miss\n"), std::string::npos) << plain.err;
        EXPECT_NE(plain.err.find("]: failed: "), std::string::npos) << plain.err;
    }
    const client_result always = run({"--color=always"}, {"NO_COLOR=1"});
    EXPECT_EQ(always.status, 0) << always.err;
    EXPECT_NE(always.err.find("HTTP " + red + "404" + reset + ", cache " + yellow + "miss" + reset +
                              "\n"),
              std::string::npos)
        << always.err;
    EXPECT_NE(always.err.find("]: " + red + "failed" + reset + ": "), std::string::npos)
        << always.err;
    // Three words, three escapes and their resets; the summary stays plain.
    std::size_t escapes = 0;
    for (const char c : always.err) escapes += c == '\x1b' ? 1 : 0;
    EXPECT_EQ(escapes, 6u) << always.err;
}

}  // namespace
