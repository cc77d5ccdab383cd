// The JSON lines as exact text: a record (or a series) in, the object out,
// and every object valid JSON.
#include "json_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

// Formats one record into a local buffer of json_line_limit bytes and returns a copy, since the
// buffer ends with the call.
std::string exchange_text(const exchange_record &r, bool success) {
    std::array<char, json_line_limit> space{};
    text_sink out{space};
    format_json_exchange(out, r, success);
    return std::string(out.text());
}

std::string summary_text(const series &s, std::string_view url = {}) {
    std::array<char, json_line_limit> space{};
    text_sink out{space};
    format_json_summary(out, s, {}, url);
    return std::string(out.text());
}

// Builds a successful hit with fixed start, connect and first-byte times; only the end moves with
// total_us. Tests change single fields of the result to get their variants.
exchange_record reached(std::int64_t total_us) {
    exchange_record r;
    r.sequence = 1;
    r.wall_start = {1'797'811'680, 123456};  // 2026-12-21T00:08:00.123456Z
    r.start = {50, 999'990};
    r.has_started = true;
    r.has_connected = true;
    r.connected = {51, 51};  // 61 us after the start
    r.has_first_byte = true;
    r.first_byte = {51, 402};          // 412 us
    r.end = {50, 999'990 + total_us};  // within the same second for small totals
    // The start lies 10 us before a full second, so larger totals must carry. 455 gives 1,000,445
    // us, which becomes {51, 445}; 2,500,000 gives 3,499,990, which becomes {53, 499990}. The
    // formatter then has to subtract across the second boundary.
    if (r.end.microseconds >= 1'000'000) {
        r.end.seconds += r.end.microseconds / 1'000'000;
        r.end.microseconds %= 1'000'000;
    }
    r.address = "127.0.0.1:3128";
    r.bytes = 312;
    r.status = 200;
    r.verdict = cache_verdict::hit;
    return r;
}

// The cache facts of a hit whose head said a good deal.
cache_facts told_facts() {
    cache_facts facts;
    facts.age = 8;
    facts.lifetime = 3600;
    facts.source = lifetime_source::max_age;
    facts.ttl = -2;
    facts.stale = true;
    // The quotes in the name make the expected text show escaping inside answered_by.
    const std::string_view name = "edge \"1\"";
    std::copy(name.begin(), name.end(), facts.answered_by.bytes.begin());
    // The name sits in fixed storage with its length beside it, so both must be set together.
    facts.answered_by.length = name.size();
    facts.cache_ttl = 30;
    return facts;
}

// The keys after "error" when nothing is known, or for a failed exchange.
const std::string no_facts =
    ",\"age\":null,\"lifetime\":null,\"lifetime_source\":null,\"ttl\":null,\"stale\":null,"
    "\"answered_by\":null,\"cache_ttl\":null";
// The key after the facts when the exchange did not ask the resolver.
const std::string no_resolve = ",\"resolve\":null";

TEST(json_line_test, exchange_objects) {
    const exchange_record hit = reached(455);
    exchange_record told = reached(455);
    told.facts = told_facts();
    exchange_record fresh = reached(455);
    fresh.facts.lifetime = 0;
    fresh.facts.source = lifetime_source::heuristic;
    fresh.facts.ttl = 1;
    fresh.facts.stale = false;
    exchange_record cut = reached(2'500'000);
    cut.failure = exchange_failure::reply_read;
    cut.error = ECONNRESET;
    cut.verdict = cache_verdict::unknown;
    cut.facts = told_facts();  // what the cut head said is not stated
    // An unknown host: no attempt, so no times at all, and no address.
    exchange_record unknown;
    unknown.sequence = 3;
    unknown.wall_start = {1'797'811'682, 5};
    unknown.cache = "nowhere.invalid:3128";
    unknown.failure = exchange_failure::host_unknown;
    // The exchange that looked the name up: the resolver's time last, also
    // when the name turned out unknown.
    exchange_record resolved = reached(455);
    resolved.resolve_us = 2'345'678;
    exchange_record unresolved = unknown;
    unresolved.resolve_us = 1'500;
    struct row {
        const char *name;
        exchange_record record;
        bool success;
        std::string text;
    };
    const row rows[] = {
        {"a hit", hit, true,
         "{\"type\":\"exchange\",\"seq\":1,\"time\":\"2026-12-21T00:08:00.123456Z\","
         "\"address\":\"127.0.0.1:3128\",\"connect\":0.000061,\"first_byte\":0.000412,"
         "\"total\":0.000455,\"bytes\":312,\"status\":200,\"cache\":\"hit\",\"error\":null" +
             no_facts + no_resolve + "}\n"},
        {"a hit with its cache facts", told, true,
         "{\"type\":\"exchange\",\"seq\":1,\"time\":\"2026-12-21T00:08:00.123456Z\","
         "\"address\":\"127.0.0.1:3128\",\"connect\":0.000061,\"first_byte\":0.000412,"
         "\"total\":0.000455,\"bytes\":312,\"status\":200,\"cache\":\"hit\",\"error\":null,"
         "\"age\":8,\"lifetime\":3600,\"lifetime_source\":\"max-age\",\"ttl\":-2,\"stale\":true,"
         "\"answered_by\":\"edge \\\"1\\\"\",\"cache_ttl\":30" +
             no_resolve + "}\n"},
        {"fresh, with some facts unknown", fresh, true,
         "{\"type\":\"exchange\",\"seq\":1,\"time\":\"2026-12-21T00:08:00.123456Z\","
         "\"address\":\"127.0.0.1:3128\",\"connect\":0.000061,\"first_byte\":0.000412,"
         "\"total\":0.000455,\"bytes\":312,\"status\":200,\"cache\":\"hit\",\"error\":null,"
         "\"age\":null,\"lifetime\":0,\"lifetime_source\":\"heuristic\",\"ttl\":1,"
         "\"stale\":false,\"answered_by\":null,\"cache_ttl\":null" +
             no_resolve + "}\n"},
        {"a reply cut by a reset", cut, false,
         "{\"type\":\"exchange\",\"seq\":1,\"time\":\"2026-12-21T00:08:00.123456Z\","
         "\"address\":\"127.0.0.1:3128\",\"connect\":0.000061,\"first_byte\":0.000412,"
         "\"total\":2.500000,\"bytes\":312,\"status\":200,\"cache\":null,\"error\":\"read: " +
             std::string(std::strerror(ECONNRESET)) + "\"" + no_facts + no_resolve + "}\n"},
        {"an unknown host", unknown, false,
         "{\"type\":\"exchange\",\"seq\":3,\"time\":\"2026-12-21T00:08:02.000005Z\","
         "\"address\":null,\"connect\":null,\"first_byte\":null,\"total\":null,\"bytes\":0,"
         "\"status\":null,\"cache\":null,\"error\":\"Cannot connect to nowhere.invalid:3128: "
         "Host unknown.\"" +
             no_facts + no_resolve + "}\n"},
        {"a hit that looked the name up", resolved, true,
         "{\"type\":\"exchange\",\"seq\":1,\"time\":\"2026-12-21T00:08:00.123456Z\","
         "\"address\":\"127.0.0.1:3128\",\"connect\":0.000061,\"first_byte\":0.000412,"
         "\"total\":0.000455,\"bytes\":312,\"status\":200,\"cache\":\"hit\",\"error\":null" +
             no_facts + ",\"resolve\":2.345678}\n"},
        {"an unknown host, looked up", unresolved, false,
         "{\"type\":\"exchange\",\"seq\":3,\"time\":\"2026-12-21T00:08:02.000005Z\","
         "\"address\":null,\"connect\":null,\"first_byte\":null,\"total\":null,\"bytes\":0,"
         "\"status\":null,\"cache\":null,\"error\":\"Cannot connect to nowhere.invalid:3128: "
         "Host unknown.\"" +
             no_facts + ",\"resolve\":0.001500}\n"},
    };
    for (const row &c : rows) {
        const std::string text = exchange_text(c.record, c.success);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_TRUE(nlohmann::json::accept(text)) << c.name;
    }
}

// Under -Q the object ends with "retried", after the cache facts, true for
// an exchange that ran again on a new connection; without -Q neither it nor
// "reused" is written.
TEST(json_line_test, the_retried_key_ends_the_object_under_a_kept_connection) {
    exchange_record retried = reached(455);
    retried.keeps_connection = true;
    retried.retried = true;
    retried.facts = told_facts();
    EXPECT_EQ(exchange_text(retried, true),
              "{\"type\":\"exchange\",\"seq\":1,\"time\":\"2026-12-21T00:08:00.123456Z\","
              "\"address\":\"127.0.0.1:3128\",\"reused\":false,\"connect\":0.000061,"
              "\"first_byte\":0.000412,\"total\":0.000455,\"bytes\":312,\"status\":200,"
              "\"cache\":\"hit\",\"error\":null,\"age\":8,\"lifetime\":3600,"
              "\"lifetime_source\":\"max-age\",\"ttl\":-2,\"stale\":true,"
              "\"answered_by\":\"edge \\\"1\\\"\",\"cache_ttl\":30,\"resolve\":null,"
              "\"retried\":true}\n");

    exchange_record opened = reached(455);
    opened.keeps_connection = true;
    exchange_record reused = opened;
    reused.reused = true;
    reused.has_connected = false;
    exchange_record closed = opened;  // the kept connection closed, not to be retried
    closed.reused = true;
    closed.has_connected = false;
    closed.failure = exchange_failure::kept_closed;
    exchange_record retried_failed = retried;  // the new connection failed too
    retried_failed.failure = exchange_failure::reply_read;
    retried_failed.error = ECONNRESET;
    exchange_record plain = retried;  // without -Q the flags are not told
    plain.keeps_connection = false;
    struct row {
        const char *name;
        exchange_record record;
        bool success;
        std::optional<bool> retried, reused;  // none: no such key
    };
    const row rows[] = {
        {"retried", retried, true, true, false},
        {"a new connection", opened, true, false, false},
        {"the kept connection", reused, true, false, true},
        {"the kept connection closed", closed, false, false, true},
        {"retried, and failed", retried_failed, false, true, false},
        {"without -Q", plain, true, std::nullopt, std::nullopt},
    };
    for (const row &c : rows) {
        const std::string text = exchange_text(c.record, c.success);
        const nlohmann::ordered_json object = nlohmann::ordered_json::parse(text);
        ASSERT_FALSE(object.empty()) << c.name;
        if (c.retried) {
            EXPECT_EQ(object.back(), *c.retried) << c.name << ": " << text;
            EXPECT_EQ(std::prev(object.end()).key(), "retried") << c.name << ": " << text;
        } else {
            EXPECT_FALSE(object.contains("retried")) << c.name << ": " << text;
        }
        if (c.reused)
            EXPECT_EQ(object.value("reused", !*c.reused), *c.reused) << c.name << ": " << text;
        else
            EXPECT_FALSE(object.contains("reused")) << c.name << ": " << text;
        // The cache facts stay where they were, just before it.
        EXPECT_LT(text.find("\"cache_ttl\":"), c.retried ? text.find("\"retried\":") : text.size())
            << c.name;
    }
}

TEST(json_line_test, summary_objects) {
    const exchange_outcome ok{};
    series two;
    two.timed = true;
    // The two successes of 1000 and 3000 us give a mean of 2000 and a deviation of 1000, as each
    // lies 1000 from the mean. The median of two is the lower value, and p90 and p99 are the upper
    // one.
    series_add(two, reached(1000), ok);
    series_add(two, reached(3000), ok);
    // A reply cut by a reset keeps its report line but is no success: it is
    // counted failed, and its total stays out of the statistics.
    exchange_record cut = reached(9000);
    // Its 9000 us would raise the maximum to 0.009000 if failures entered the statistics.
    cut.failure = exchange_failure::reply_read;
    series_add(two, cut, classify(exchange_failure::reply_read, false));
    // Set by hand, since only the printing of the late count is under test here.
    two.late = 3;
    series none;
    none.timed = true;
    // With no success at all there is nothing to compute from, so each statistic is null, not
    // zero, while the counts stay numbers.
    series_add(none, cut, classify(exchange_failure::reply_read, false));
    EXPECT_EQ(summary_text(two),
              "{\"type\":\"summary\",\"count\":3,\"ok\":2,\"failed\":1,\"min\":0.001000,"
              "\"avg\":0.002000,\"max\":0.003000,\"mdev\":0.001000,\"p50\":0.001000,"
              "\"p90\":0.003000,\"p99\":0.003000,\"late\":3}\n");
    EXPECT_EQ(summary_text(none),
              "{\"type\":\"summary\",\"count\":1,\"ok\":0,\"failed\":1,\"min\":null,\"avg\":null,"
              "\"max\":null,\"mdev\":null,\"p50\":null,\"p90\":null,\"p99\":null,\"late\":0}\n");
}

// The URL the series asked for ends the summary, as a JSON string whatever
// its bytes, so that a picture of the run can name it.
TEST(json_line_test, the_summary_ends_with_the_url) {
    series empty;
    const std::string tail = ",\"late\":0,\"url\":";
    const struct {
        std::string url, written;
    } cases[] = {
        {"http://example.com/a?b=1", "\"http://example.com/a?b=1\""},
        {"http://x/\"q\"\\", "\"http://x/\\\"q\\\"\\\\\""},
        {std::string("http://x/\x01\x7f", 11), "\"http://x/\\u0001\\u007f\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const std::string text = summary_text(empty, c.url);
        EXPECT_EQ(text.substr(text.find(",\"late\"")), tail + c.written + "}\n");
        EXPECT_EQ(nlohmann::json::parse(text)["url"], c.url);
    }
}

}  // namespace
