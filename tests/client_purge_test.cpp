// -Z: at each cache the purge, then a check that asks for the object from
// storage only; one line per cache on standard error, JSON with -J, and the
// exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ports.h"
#include "run_client.h"
#include "scripted_cache.h"

namespace {

using nlohmann::ordered_json;

std::string entry(int port) { return "127.0.0.1:" + std::to_string(port); }

std::string entry(const scripted_cache &cache) { return entry(cache.port()); }

// `headers` is pasted in as it stands, so each line in it must bring its own "\r\n", as in
// "X-Cache: MISS from c\r\n". The body is always the four bytes that Content-Length announces.
std::string reply_of(const std::string &status_line, const std::string &headers = "") {
    return "HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: 4\r\n\r\nbody";
}

const std::string purged = reply_of("200 OK");
// 504 is the standard answer to only-if-cached when the object is not stored, so as a check reply
// it shows that the purge worked.
const std::string not_cached = reply_of("504 Not Cached");

TEST(client_purge_test, the_purge_and_the_check_carry_the_extra_lines) {
    struct row {
        std::vector<std::string> options;
        std::string purge_head;
    };
    const row rows[] = {
        {{}, "PURGE http://e/o HTTP/1.0\r\nAccept: */*\r\nX-Team: web\r\n\r\n"},
        // -m names the purge method; the other header options shape it too.
        {{"-m", "BAN", "-r"},
         "BAN http://e/o HTTP/1.0\r\nPragma: no-cache\r\nAccept: */*\r\n"
         "X-Team: web\r\n\r\n"},
    };
    for (const row &c : rows) {
        scripted_cache cache({.replies = {purged, not_cached}});
        std::vector<std::string> args = c.options;
        // The C++ literal "\\n" gives the client a backslash and an n, not a newline. The client
        // turns them into the line end, which is why the expected heads have "X-Team: web\r\n".
        args.insert(args.end(), {"-Z", "-H", "X-Team: web\\n", "-h", "127.0.0.1", "-p",
                                 std::to_string(cache.port()), "http://e/o"});
        const client_result r = run_client(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, entry(cache) + ": purge HTTP 200, check HTTP 504: purged\n");
        cache.wait_idle();
        const std::vector<std::string> expected = {
            c.purge_head,
            "GET http://e/o HTTP/1.0\r\nAccept: */*\r\nCache-Control: only-if-cached\r\n"
            "X-Team: web\r\n\r\n"};
        EXPECT_EQ(cache.received(), expected);
    }
}

TEST(client_purge_test, what_the_replies_say_decides_the_line_and_the_status) {
    struct row {
        const char *name;
        std::vector<std::string> replies;
        std::string words;  // the line after "ENTRY: "
        int status;
    };
    const row rows[] = {
        {"nothing was stored",
         {reply_of("404 Not Found"), not_cached},
         "purge HTTP 404, check HTTP 504: purged",
         0},
        {"the check misses",
         {purged, reply_of("200 OK", "X-Cache: MISS from c\r\n")},
         "purge HTTP 200, check HTTP 200: purged",
         0},
        {"the check hits",
         {purged, reply_of("200 OK", "Cache-Status: c; hit\r\n")},
         "purge HTTP 200, check HTTP 200: still cached",
         1},
        // No cache header at all: a 200 to only-if-cached came from storage.
        {"a bare 200",
         {purged, reply_of("200 OK")},
         "purge HTTP 200, check HTTP 200: still cached",
         1},
        {"a purge answered 405",
         {reply_of("405 Method Not Allowed"), not_cached},
         "purge HTTP 405: refused",
         1},
        {"a check answered 403",
         {purged, reply_of("403 Forbidden")},
         "purge HTTP 200, check HTTP 403: not verified",
         1},
        // Not a byte came back: nothing is known, and it is said so.
        {"a check closed without a reply",
         {purged, ""},
         "failed: the cache closed the connection without a reply",
         1},
    };
    for (const row &c : rows) {
        scripted_cache cache({.replies = c.replies});
        const client_result r = run_client({"-Z", "-h", entry(cache), "http://e/o"});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, entry(cache) + ": " + c.words + "\n") << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // A refused purge gets no check.
        cache.wait_idle();
        EXPECT_EQ(cache.connections(), c.words.ends_with("refused") ? 1 : 2) << c.name;
    }
}

TEST(client_purge_test, each_cache_gets_its_line_and_its_object_whatever_the_others_did) {
    scripted_cache first({.replies = {purged, not_cached}});
    // Its purge reply never comes: the time limit fails that step alone.
    scripted_cache stalled({.reply = purged, .stall_after = 0});
    scripted_cache last({.replies = {reply_of("404 Not Found"), not_cached}});
    const int refusing = free_port();
    const std::string list =
        entry(first) + "," + entry(refusing) + "," + entry(stalled) + "," + entry(last);
    const client_result r = run_client({"-Z", "-J", "-T", "1", "-h", list, "http://e/o"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    const std::string refusal =
        "Cannot connect to " + entry(refusing) + ": " + std::strerror(ECONNREFUSED);
    // Connected, and not a byte of the reply within the -T 1 limit.
    const std::string timed_out = "no reply byte for 1 s";
    EXPECT_EQ(r.err, entry(first) + ": purge HTTP 200, check HTTP 504: purged\n" + entry(refusing) +
                         ": failed: " + refusal + "\n" + entry(stalled) + ": failed: " + timed_out +
                         "\n" + entry(last) + ": purge HTTP 404, check HTTP 504: purged\n");
    EXPECT_EQ(stalled.connections(), 1);

    std::vector<ordered_json> objects;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(ordered_json::accept(line)) << line;
        objects.push_back(ordered_json::parse(line));
    }
    ASSERT_EQ(objects.size(), 4u) << r.out;
    const std::vector<std::string> keys = {"type",         "target",      "address", "purge_status",
                                           "check_status", "check_cache", "purged",  "error"};
    for (const ordered_json &o : objects) {
        std::vector<std::string> got;
        for (const auto &item : o.items()) got.push_back(item.key());
        EXPECT_EQ(got, keys) << o;
        EXPECT_EQ(o["type"], "purge");
    }
    const ordered_json expected[] = {
        {{"type", "purge"},
         {"target", entry(first)},
         {"address", entry(first)},
         {"purge_status", 200},
         {"check_status", 504},
         {"check_cache", nullptr},
         {"purged", true},
         {"error", nullptr}},
        {{"type", "purge"},
         {"target", entry(refusing)},
         {"address", nullptr},
         {"purge_status", nullptr},
         {"check_status", nullptr},
         {"check_cache", nullptr},
         {"purged", false},
         {"error", refusal}},
        {{"type", "purge"},
         {"target", entry(stalled)},
         {"address", entry(stalled)},
         {"purge_status", nullptr},
         {"check_status", nullptr},
         {"check_cache", nullptr},
         {"purged", false},
         {"error", timed_out}},
        {{"type", "purge"},
         {"target", entry(last)},
         {"address", entry(last)},
         {"purge_status", 404},
         {"check_status", 504},
         {"check_cache", nullptr},
         {"purged", true},
         {"error", nullptr}},
    };
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(objects[i], expected[i]) << i;
}

TEST(client_purge_test, every_cache_purged_is_status_zero) {
    scripted_cache a({.replies = {purged, not_cached}});
    // Another reason phrase than not_cached has: the number 504 decides, not the words after it.
    scripted_cache b({.replies = {purged, reply_of("504 Gateway Timeout")}});
    const client_result r = run_client({"-Z", "-h", entry(a) + "," + entry(b), "http://e/o"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, entry(a) + ": purge HTTP 200, check HTTP 504: purged\n" + entry(b) +
                         ": purge HTTP 200, check HTTP 504: purged\n");
}

// -Q: the check goes over the connection the purge kept, at each cache.
TEST(client_purge_test, with_a_kept_connection_each_check_follows_its_purge_on_it) {
    scripted_cache a({.reply = purged, .requests_per_connection = 2});
    scripted_cache b({.reply = purged, .requests_per_connection = 2});
    const client_result r =
        run_client({"-Q", "-Z", "-J", "-h", entry(a) + "," + entry(b), "http://e/o"});
    // The check's 200 says the object is still stored.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, entry(a) + ": purge HTTP 200, check HTTP 200: still cached\n" + entry(b) +
                         ": purge HTTP 200, check HTTP 200: still cached\n");
    a.wait_idle();
    b.wait_idle();
    EXPECT_EQ(a.connections(), 1);
    EXPECT_EQ(b.connections(), 1);
    const std::string purge =
        "PURGE http://e/o HTTP/1.0\r\nAccept: */*\r\n"
        "Proxy-Connection: keep-alive\r\n\r\n";
    const std::string check =
        "GET http://e/o HTTP/1.0\r\nAccept: */*\r\nProxy-Connection: keep-alive\r\n"
        "Cache-Control: only-if-cached\r\n\r\n";
    const std::vector<std::string> both = {purge + check};
    EXPECT_EQ(a.received(), both);
    EXPECT_EQ(b.received(), both);
}

}  // namespace

namespace {

TEST(client_purge_test, the_cache_credentials_and_http_1_1_reach_the_purge_and_the_check) {
    struct row {
        std::vector<std::string> options;
        std::string version;
        std::string lines;  // after the request line
    };
    const row rows[] = {
        {{"--proxy-user", "u:p"}, "HTTP/1.0", ""},
        {{"--proxy-user", "u:p", "--http1.1"}, "HTTP/1.1", "Host: e\r\n"},
    };
    for (const row &c : rows) {
        scripted_cache cache({.replies = {purged, not_cached}});
        std::vector<std::string> args = c.options;
        args.insert(args.end(),
                    {"-Z", "-h", "127.0.0.1", "-p", std::to_string(cache.port()), "http://e/o"});
        const client_result r = run_client(args);
        EXPECT_EQ(r.status, 0) << r.err;
        cache.wait_idle();
        const std::string credentials = "Proxy-Authorization: Basic dTpw\r\n";
        const std::vector<std::string> expected = {
            "PURGE http://e/o " + c.version + "\r\n" + c.lines + "Accept: */*\r\n" + credentials +
                "\r\n",
            "GET http://e/o " + c.version + "\r\n" + c.lines +
                "Accept: */*\r\nCache-Control: only-if-cached\r\n" + credentials + "\r\n"};
        EXPECT_EQ(cache.received(), expected);
    }
}

}  // namespace
