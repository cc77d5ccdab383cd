// The exchange loop in process: run_exchange against the scripted cache,
// with the settings of a run and, per call, a cache and the connection it
// keeps (-Q), to see what each call leaves in that connection.
#include "exchange.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "clock.h"
#include "reply_output.h"
#include "scripted_cache.h"
#include "time_limit.h"

namespace {

const std::string request = "GET http://e/x HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n";

// One cache of a run: where it is and the connection it keeps.
struct test_cache {
    cache_target target;
    connection link;
    std::string name;

    explicit test_cache(const scripted_cache &cache)
        : name("127.0.0.1:" + std::to_string(cache.port())) {
        target.host = "127.0.0.1";
        target.port = static_cast<std::uint16_t>(cache.port());
        target.limit_s = 10;
    }
    ~test_cache() {
        if (connection_open(link)) connection_close(link);
    }
    test_cache(const test_cache &) = delete;
    test_cache &operator=(const test_cache &) = delete;
};

// The settings of a ping series with -Q, its replies discarded.
struct test_run {
    std::array<char, 4096> buffer{};
    std::array<char, 4096> discard{};
    output_plan output;
    exchange_settings settings;

    test_run() {
        output.buffer = buffer;
        output.discard_target = discard;
        plan_output(output, false);
        settings.output = &output;
        settings.keep_alive = true;
        settings.phases = true;
        settings.keep_connection = true;
    }

    exchange_record exchange(test_cache &cache, const std::string &head = request) {
        exchange_record record;
        run_exchange(settings,
                     {.cache = cache.target,
                      .cache_name = cache.name,
                      .request = head,
                      .head_request = false,
                      .link = cache.link},
                     record);
        disarm_transfer_alarm();
        return record;
    }
};

const std::string framed = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(exchange_test, what_the_reply_says_decides_whether_the_connection_stays) {
    struct row {
        std::string name;
        cache_script script;
        std::vector<bool> reused;  // of each of three exchanges
        bool kept;                 // the link is open after each exchange
        int connections;
    };
    const std::vector<row> rows = {
        {"kept", {.reply = framed, .requests_per_connection = 3}, {false, true, true}, true, 1},
        {"Connection: close",
         {.reply = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
          .requests_per_connection = 3},
         {false, false, false},
         false,
         3},
        {"unframed", {.reply = "HTTP/1.1 200 OK\r\n\r\nok"}, {false, false, false}, false, 3},
        // Closed as the next request came: that exchange runs again on a new
        // connection, which it then keeps.
        {"found closed",
         {.reply = framed, .requests_per_connection = 2, .close_before_request = 2},
         {false, false, false},
         true,
         3},
    };
    for (const row &r : rows) {
        scripted_cache cache(r.script);
        test_run run;
        test_cache at(cache);
        for (std::size_t i = 0; i < r.reused.size(); ++i) {
            const exchange_record record = run.exchange(at);
            EXPECT_EQ(record.failure, exchange_failure::none) << r.name << " " << i;
            EXPECT_EQ(record.bytes, static_cast<std::int64_t>(r.script.reply.size())) << r.name;
            EXPECT_EQ(record.reused, r.reused[i]) << r.name << " " << i;
            EXPECT_EQ(record.has_connected, !r.reused[i]) << r.name << " " << i;
            EXPECT_EQ(record.cache, at.name) << r.name;
            EXPECT_EQ(connection_open(at.link), r.kept) << r.name << " " << i;
        }
        if (connection_open(at.link)) connection_close(at.link);
        cache.wait_idle();
        EXPECT_EQ(cache.connections(), r.connections) << r.name;
    }
}

// RFC 9110 9.2.2: a request goes again by itself only when repeating it
// changes nothing, and only with no body; a close or a reset as the second
// request arrives is the same finding.
TEST(exchange_test, a_kept_connection_found_closed_retries_only_what_may_be_repeated) {
    const std::string body = "abc";
    struct row {
        std::string name;
        std::string method;
        bool upload;
        bool reset;
        bool retried;
    };
    const std::vector<row> rows = {
        {"GET", "GET", false, false, true},
        {"GET, reset", "GET", false, true, true},
        {"HEAD", "HEAD", false, false, true},
        {"OPTIONS", "OPTIONS", false, false, true},
        {"TRACE", "TRACE", false, false, true},
        {"PUT", "PUT", false, false, true},
        {"DELETE", "DELETE", false, false, true},
        {"POST", "POST", false, false, false},
        {"POST, reset", "POST", false, true, false},
        {"PATCH", "PATCH", false, false, false},
        {"PURGE", "PURGE", false, false, false},
        // A method's name is matched whole and as written.
        {"GETS", "GETS", false, false, false},
        {"get", "get", false, false, false},
        {"PUT with a body", "PUT", true, false, false},
        {"GET with a body", "GET", true, false, false},
    };
    constexpr int dead_ms = 150;  // the cache waits this long before ending the kept connection
    for (const row &r : rows) {
        const std::string head = r.method + " http://e/x HTTP/1.1\r\nHost: e\r\n" +
                                 (r.upload ? "Content-Length: 3\r\n" : "") + "\r\n";
        scripted_cache cache({.reply = framed,
                              .requests_per_connection = 2,
                              .close_before_request = 2,
                              .close_before_request_delay_ms = dead_ms,
                              .reset_before_request = r.reset});
        test_run run;
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(body.data(), 1, body.size(), file), body.size());
        ASSERT_EQ(std::fflush(file), 0);
        upload_body upload{fileno(file), static_cast<std::int64_t>(body.size())};
        if (r.upload) run.settings.upload = &upload;
        test_cache at(cache);
        const exchange_record first = run.exchange(at, head);
        EXPECT_EQ(first.failure, exchange_failure::none) << r.name;
        EXPECT_FALSE(first.retried) << r.name;
        ASSERT_TRUE(connection_open(at.link)) << r.name;
        const exchange_record second = run.exchange(at, head);
        if (connection_open(at.link)) connection_close(at.link);
        cache.wait_idle();
        std::fclose(file);
        const std::string sent = head + (r.upload ? body : "");
        EXPECT_EQ(second.retried, r.retried) << r.name;
        if (r.retried) {
            EXPECT_EQ(second.failure, exchange_failure::none) << r.name;
            EXPECT_FALSE(second.reused) << r.name;
            EXPECT_EQ(second.bytes, static_cast<std::int64_t>(framed.size())) << r.name;
            // The start is the first attempt's: the new connection came after
            // the time on the dead one.
            ASSERT_TRUE(second.has_connected) << r.name;
            EXPECT_GE(span_us(second.start, second.connected), dead_ms * 1000) << r.name;
            EXPECT_EQ(cache.received(), (std::vector<std::string>{sent + sent, sent})) << r.name;
        } else {
            EXPECT_EQ(second.failure, exchange_failure::kept_closed) << r.name;
            EXPECT_TRUE(second.reused) << r.name;
            EXPECT_EQ(second.bytes, 0) << r.name;
            EXPECT_GE(span_us(second.start, second.end), dead_ms * 1000) << r.name;
            // Sent once, never again by itself (the cache may close before the body is in).
            const std::vector<std::string> got = cache.received();
            ASSERT_EQ(got.size(), 1u) << r.name;
            EXPECT_EQ(got[0].substr(0, sent.size() + head.size()), sent + head) << r.name;
            EXPECT_LE(got[0].size(), sent.size() * 2) << r.name;
        }
        EXPECT_EQ(cache.connections(), r.retried ? 2 : 1) << r.name;
    }
}

// Bytes the client never asked for, after a reply: the connection is not
// the quiet one a next request needs, and that next request's reply is its own.
TEST(exchange_test, a_kept_connection_with_unasked_bytes_is_not_reused) {
    const std::string unasked = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";
    scripted_cache cache(
        {.replies = {framed + unasked, framed + unasked, framed}, .requests_per_connection = 2});
    test_run run;
    test_cache at(cache);
    for (int i = 0; i < 3; ++i) {
        // Whether the unasked bytes came with the reply's read or after it,
        // the connection is not taken for the next request.
        const exchange_record record = run.exchange(at);
        EXPECT_EQ(record.failure, exchange_failure::none) << i;
        EXPECT_FALSE(record.reused) << i;
        EXPECT_FALSE(record.retried) << i;
        EXPECT_EQ(record.bytes, static_cast<std::int64_t>(framed.size())) << i;
    }
    if (connection_open(at.link)) connection_close(at.link);
    cache.wait_idle();
    EXPECT_EQ(cache.connections(), 3);
}

TEST(exchange_test, each_cache_keeps_its_own_connection_between_the_others_exchanges) {
    scripted_cache first({.reply = framed, .requests_per_connection = 2});
    scripted_cache second({.reply = framed, .requests_per_connection = 2});
    test_run run;
    test_cache a(first);
    test_cache b(second);
    std::vector<bool> reused;
    for (test_cache *at : {&a, &b, &a, &b}) {
        const exchange_record record = run.exchange(*at);
        EXPECT_EQ(record.failure, exchange_failure::none);
        EXPECT_EQ(record.cache, at->name);
        reused.push_back(record.reused);
    }
    EXPECT_EQ(reused, (std::vector<bool>{false, false, true, true}));
    EXPECT_TRUE(connection_open(a.link));
    EXPECT_TRUE(connection_open(b.link));
    EXPECT_NE(a.link.fd, b.link.fd);
    connection_close(a.link);
    connection_close(b.link);
    first.wait_idle();
    second.wait_idle();
    EXPECT_EQ(first.connections(), 1);
    EXPECT_EQ(second.connections(), 1);
    EXPECT_EQ(first.received(), std::vector<std::string>{request + request});
    EXPECT_EQ(second.received(), std::vector<std::string>{request + request});
}

}  // namespace
