// What the fields of ping mode's lines hold, against what the test controls:
// the date of a report line is the local date and time of the moment, and
// with keep-alive the phases and the reply's facts are read as without it.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_client.h"
#include "scripted_cache.h"

namespace {

// "YYYY-MM-DD HH:MM:SS" of the epoch second `seconds` in a zone `offset`
// seconds east of UTC.
std::string date_at(std::time_t seconds, long offset) {
    const std::time_t shifted = seconds + offset;
    std::tm t{};
    gmtime_r(&shifted, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

TEST(client_ping_fields_test, a_report_line_is_dated_in_local_time_now) {
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\nok"});
    // A zone five and a half hours east of UTC (the POSIX sign is inverted),
    // so a date in UTC, or an hour's slip, cannot pass.
    constexpr long offset = 5 * 3600 + 30 * 60;
    const std::time_t before = std::time(nullptr);
    const client_result r = run_client({"-g", "1", "-p", std::to_string(cache.port()), "u"},
                                       {.environment = {"TZ=TEST-05:30"}});
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string date = r.err.substr(0, r.err.find(" ["));
    std::vector<std::string> possible;
    for (std::time_t t = before; t <= after; ++t) possible.push_back(date_at(t, offset));
    EXPECT_NE(std::find(possible.begin(), possible.end(), date), possible.end())
        << date << " is not within " << possible.front() << " .. " << possible.back();
}

TEST(client_ping_fields_test, keep_alive_in_ping_mode_reads_phases_and_facts_as_without_it) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Cache: HIT\r\n\r\nbodyEXTRA";
    scripted_cache cache({.reply = reply, .delay_ms = 30, .keep_open = true});
    const client_result r = run_client({"-k", "-g", "2", "-I", "0.05", "-D", "-J", "-T", "5", "-p",
                                        std::to_string(cache.port()), "u"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int exchanges = 0;
    while (std::getline(lines, line)) {
        const nlohmann::json object = nlohmann::json::parse(line);
        if (object["type"] != "exchange") continue;
        ++exchanges;
        EXPECT_EQ(object["status"], 200) << line;
        EXPECT_EQ(object["cache"], "hit") << line;
        // The framing ends the reply: its bytes are the head and the body only.
        EXPECT_EQ(object["bytes"], static_cast<int>(reply.size() - 5)) << line;
        const double connect = object["connect"], first_byte = object["first_byte"],
                     total = object["total"];
        EXPECT_LE(connect, first_byte) << line;
        EXPECT_LE(first_byte, total) << line;
        // The cache waited 30 ms before its first byte.
        EXPECT_GE(first_byte - connect, 0.030) << line;
    }
    EXPECT_EQ(exchanges, 2);
    EXPECT_NE(r.err.find("HTTP 200, cache hit"), std::string::npos) << r.err;
}

}  // namespace
