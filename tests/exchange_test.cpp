// The exchange loop in process: run_exchange against the scripted cache,
// with the settings of a run and, per call, a cache and the connection it
// keeps (-Q), to see what each call leaves in that connection.
#include "exchange.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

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

    exchange_record exchange(test_cache &cache) {
        exchange_record record;
        run_exchange(settings,
                     {.cache = cache.target,
                      .cache_name = cache.name,
                      .request = request,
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
