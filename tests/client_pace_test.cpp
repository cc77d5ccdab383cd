// Ping mode's pace: the starts keep to a schedule on the monotonic clock,
// however an exchange ended; an exchange longer than the interval starts the
// schedule again; the JSON summary counts the late starts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "rfc3339.h"
#include "run_client.h"
#include "scripted_cache.h"

namespace {

using nlohmann::json;

std::vector<json> json_objects(const std::string &out) {
    std::vector<json> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(json::accept(line)) << line;
        objects.push_back(json::parse(line, nullptr, false));
    }
    return objects;
}

// Microseconds since the epoch of an exchange's "time"; -1 without one.
long long time_us(const json &exchange) {
    return rfc3339_us(exchange["time"].is_string() ? exchange["time"].get<std::string>() : "");
}

TEST(client_pace_test, an_exchange_longer_than_the_interval_starts_the_schedule_again) {
    // The second reply takes 800 ms of a 500 ms interval: the third exchange
    // follows at once, and the fourth an interval after the third, not at
    // the third's old place on the schedule (which would be 200 ms later).
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\nok", .delays_ms = {0, 800, 0, 0}});
    const client_result r = run_client(
        {"-g", "4", "-I", "0.5", "-J", "-h", "127.0.0.1", "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<long> starts = cache.accept_times_ms();
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_GE(starts[1] - starts[0], 450);
    EXPECT_GE(starts[2] - starts[1], 800);
    EXPECT_LT(starts[2] - starts[1], 1250);  // at once, not after another interval
    EXPECT_GE(starts[3] - starts[2], 450);
    const std::vector<json> objects = json_objects(r.out);
    ASSERT_EQ(objects.size(), 5u) << r.out;
    const json &summary = objects.back();
    EXPECT_EQ(summary["type"], "summary");
    // The third started some 300 ms after it was due; the first never is
    // late. (Others may be, by more than a millisecond, on a loaded machine.)
    ASSERT_TRUE(summary["late"].is_number_integer()) << r.out;
    EXPECT_GE(summary["late"].get<int>(), 1) << r.out;
    EXPECT_LE(summary["late"].get<int>(), 3) << r.out;
}

TEST(client_pace_test, exchanges_that_never_start_an_attempt_keep_the_pace) {
    // Bound to an IPv4 address, the client cannot reach the IPv6 cache: no
    // attempt starts, and each exchange fails at once.
    const client_result r = run_client({"-c", "-D", "-J", "-l", "127.0.0.1", "-h", "::1", "-p", "1",
                                        "-g", "3", "-I", "0.4", "http://e/"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<json> objects = json_objects(r.out);
    ASSERT_EQ(objects.size(), 4u) << r.out.substr(0, 2000);
    for (std::size_t i = 0; i < 3; ++i) {
        const json &e = objects[i];
        SCOPED_TRACE(e.dump());
        EXPECT_EQ(e["seq"], static_cast<int>(i + 1));
        EXPECT_TRUE(e["error"].is_string());
        for (const char *key : {"connect", "first_byte", "total", "address", "status"})
            EXPECT_TRUE(e[key].is_null()) << key;
        if (i > 0) {
            EXPECT_GE(time_us(e) - time_us(objects[i - 1]), 350'000);
        }
    }
    EXPECT_EQ(objects[3]["count"], 3);
    EXPECT_EQ(objects[3]["failed"], 3);
}

}  // namespace
