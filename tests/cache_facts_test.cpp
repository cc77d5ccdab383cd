#include "cache_facts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace {

using std::nullopt;
using std::optional;

// The instant every case is built around: 2023-11-14 22:13:20 UTC.
constexpr std::int64_t base = 1'700'000'000;

// `seconds` as an HTTP date, made apart from the parser under test.
std::string http_date(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    // %a and %b follow the locale; they give the English names HTTP needs as long as the process
    // stays in the "C" locale it starts in.
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// Brings its own line end, so it can be joined directly to further header lines.
std::string date_line(std::int64_t seconds) { return "Date: " + http_date(seconds) + "\r\n"; }

// Each line in `headers` must end in its own CRLF; the last one added here is the blank line that
// closes the head. Empty `headers` still give a complete head.
std::string reply(const std::string &headers, const char *status = "200 OK") {
    return std::string("HTTP/1.1 ") + status + "\r\n" + headers + "\r\n";
}

// One row, filled by position. The last two members default to none, so the freshness tables can
// leave them out.
struct facts_case {
    const char *name;
    std::string head;
    // The span from request to response counts as time in transit and is added to the Age header's
    // value.
    std::int64_t request_time;
    std::int64_t response_time;
    // The Age header's value as sent, without the time in transit; none when it is missing or not
    // valid.
    optional<std::int64_t> age;
    optional<std::int64_t> lifetime;
    const char *source;  // nullptr: none
    // Negative once the lifetime is used up; none wherever the lifetime is none.
    optional<std::int64_t> ttl;
    // The name of the cache with the hit, or "origin" when Cache-Status lists no hit; none when no
    // name can be told.
    optional<std::string> answered_by = nullopt;
    // The ttl parameter of a Cache-Status member, unrelated to the `ttl` worked out from the
    // lifetime.
    optional<std::int64_t> cache_ttl = nullopt;
};

// Reads from an allocation of exactly the head's size, so that the
// sanitizers catch a read past the kept bytes.
cache_facts read_exact(const std::string &bytes, std::int64_t request, std::int64_t response) {
    // No terminator is added, so a reader that relies on one runs off the end. An empty head still
    // gets a valid pointer, since new char[0] does not return null. The copy is freed on return
    // while check reads answered_by afterwards, so the facts must hold the name themselves.
    std::unique_ptr<char[]> copy(new char[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return read_cache_facts({copy.get(), bytes.size()}, request, response);
}

void check(const facts_case &c) {
    // Adds the row's name to each failure below; as the checks are EXPECT and not ASSERT, one
    // wrong field does not hide the others.
    SCOPED_TRACE(c.name);
    const cache_facts facts = read_exact(c.head, c.request_time, c.response_time);
    EXPECT_EQ(facts.age, c.age);
    EXPECT_EQ(facts.lifetime, c.lifetime);
    // Null when there is no source; EXPECT_STREQ takes two null pointers as equal and a null
    // against any text as a failure.
    const char *source = lifetime_source_text(facts.source);
    EXPECT_STREQ(source, c.source);
    EXPECT_EQ(facts.ttl, c.ttl);
    // stale follows ttl: true at 0 and below.
    EXPECT_EQ(facts.stale, c.ttl ? optional<bool>(*c.ttl <= 0) : nullopt);
    // An empty name is read as none, so a row expects nullopt for it and never "".
    const optional<std::string> answered =
        facts.answered_by.length > 0 ? optional<std::string>(facts.answered_by.text()) : nullopt;
    EXPECT_EQ(answered, c.answered_by);
    EXPECT_EQ(facts.cache_ttl, c.cache_ttl);
}

// The order shown is no-store, private without field names, s-maxage, max-age, Expires less Date,
// and last a tenth of the time from Last-Modified to Date. The first two leave no lifetime at all.
// The last depends on the status: 200, 404 and 501 allow it, 302 and 500 do not, though a 302 with
// Expires still gets its 3600 s.
TEST(cache_facts_test, freshness_lifetime_in_order_of_precedence) {
    const std::string date = date_line(base);
    // The odd 5 s make the rounding visible: a tenth of 1000005 is 100000.5, and 100000 is
    // expected.
    const std::string modified = "Last-Modified: " + http_date(base - 1'000'005) + "\r\n";
    const std::string expires = "Expires: " + http_date(base + 3600) + "\r\n";
    // Without an Age header the corrected age is the larger of response time less Date and the
    // time in transit. For "Expires minus Date" that is 10 s, so 3600 - 10 = 3590. For "Expires
    // without Date" the lifetime is 3600 - 100 = 3500 and the 2 s in transit leave 3498. An
    // Expires before Date gives a lifetime of 0, not -60.
    const facts_case cases[] = {
        // Age 100 plus 2 s in transit outweighs the 7 s since Date.
        {"max-age", reply(date + "Cache-Control: max-age=600\r\nAge: 100\r\n"), base + 5, base + 7,
         100, 600, "max-age", 600 - 102},
        {"no-store before everything",
         reply(date + "Cache-Control: max-age=60, s-maxage=90, no-store\r\n" + expires + modified),
         base, base, nullopt, nullopt, "no-store", nullopt},
        {"no-store before private", reply(date + "Cache-Control: private, no-store\r\n"), base,
         base, nullopt, nullopt, "no-store", nullopt},
        {"private before s-maxage",
         reply(date + "Cache-Control: s-maxage=90\r\nCache-Control: private\r\n"), base, base,
         nullopt, nullopt, "private", nullopt},
        {"private with field names keeps the reply",
         reply(date + "Cache-Control: private=\"Set-Cookie, X-Id\", max-age=60\r\n"), base, base,
         nullopt, 60, "max-age", 60},
        {"s-maxage before max-age", reply(date + "Cache-Control: max-age=60, S-MaxAge=300\r\n"),
         base, base + 1, nullopt, 300, "s-maxage", 299},
        {"max-age before Expires", reply(date + expires + "Cache-Control: max-age=60\r\n"), base,
         base, nullopt, 60, "max-age", 60},
        {"Expires minus Date", reply(date + expires + modified), base + 10, base + 10, nullopt,
         3600, "expires", 3590},
        // Without Date the response time stands for it: no apparent age.
        {"Expires without Date", reply("Expires: " + http_date(base + 3600) + "\r\n"), base + 98,
         base + 100, nullopt, 3500, "expires", 3498},
        // 600 s in transit: no Date gives no apparent age, but the corrected one.
        {"Date that is no date", reply("Date: yesterday\r\n" + expires), base, base + 600, nullopt,
         3000, "expires", 2400},
        {"Expires that is no date has passed", reply(date + "Expires: 0\r\n"), base, base, nullopt,
         0, "expires", 0},
        {"Expires before Date", reply(date + "Expires: " + http_date(base - 60) + "\r\n"), base,
         base, nullopt, 0, "expires", 0},
        {"first Expires line counts",
         reply(date + expires + "Expires: " + http_date(base + 60) + "\r\n"), base, base, nullopt,
         3600, "expires", 3600},
        // A tenth of 1000005 s, rounded down.
        {"heuristic from Last-Modified", reply(date + modified), base, base + 1, nullopt, 100000,
         "heuristic", 99999},
        {"heuristic on a 404", reply(date + modified, "404 Not Found"), base, base, nullopt, 100000,
         "heuristic", 100000},
        {"heuristic on a 501", reply(date + modified, "501 Not Implemented"), base, base, nullopt,
         100000, "heuristic", 100000},
        {"no heuristic on a 302", reply(date + modified, "302 Found"), base, base, nullopt, nullopt,
         nullptr, nullopt},
        {"no heuristic on a 500", reply(date + modified, "500 Oops"), base, base, nullopt, nullopt,
         nullptr, nullopt},
        {"explicit freshness on any status", reply(date + expires, "302 Found"), base, base,
         nullopt, 3600, "expires", 3600},
        {"Last-Modified that is no date", reply(date + "Last-Modified: soon\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt},
        {"Last-Modified after Date",
         reply(date + "Last-Modified: " + http_date(base + 99) + "\r\n"), base, base, nullopt, 0,
         "heuristic", 0},
        {"nothing to go by", reply(date + "Cache-Control: no-cache\r\n"), base, base, nullopt,
         nullopt, nullptr, nullopt},
    };
    for (const facts_case &c : cases) check(c);
}

// An argument that cannot be read makes the reply stale at once instead of handing over to the
// next source: max-age=abc gives 0 although Expires lies 60 s ahead, and s-maxage=-5 gives 0
// although max-age=60 follows it. In the last row, splitting at the quoted comma would turn up a
// no-store and lose the lifetime.
TEST(cache_facts_test, delta_seconds_arguments) {
    // Date, request and response are the same instant in these rows, so the age is 0 and ttl
    // equals the lifetime.
    const std::string date = date_line(base);
    const facts_case cases[] = {
        {"quoted argument", reply(date + "Cache-Control: max-age=\"120\"\r\n"), base, base, nullopt,
         120, "max-age", 120},
        {"argument that is no number is stale",
         reply(date + "Cache-Control: max-age=abc\r\n" + "Expires: " + http_date(base + 60) +
               "\r\n"),
         base, base, nullopt, 0, "max-age", 0},
        {"negative argument", reply(date + "Cache-Control: s-maxage=-5, max-age=60\r\n"), base,
         base, nullopt, 0, "s-maxage", 0},
        {"no argument", reply(date + "Cache-Control: max-age\r\n"), base, base, nullopt, 0,
         "max-age", 0},
        {"first occurrence counts", reply(date + "Cache-Control: max-age=30, max-age=90\r\n"), base,
         base, nullopt, 30, "max-age", 30},
        {"beyond 2^31 counts as 2^31",
         reply(date + "Cache-Control: max-age=99999999999999999999999\r\n"), base, base, nullopt,
         2147483648, "max-age", 2147483648},
        {"upper-case directive and blanks", reply(date + "cache-control:  MAX-AGE = 45 \r\n"), base,
         base, nullopt, 45, "max-age", 45},
        {"comma inside a quoted argument",
         reply(date + "Cache-Control: community=\"a, no-store\", max-age=10\r\n"), base, base,
         nullopt, 10, "max-age", 10},
    };
    for (const facts_case &c : cases) check(c);
}

TEST(cache_facts_test, age_and_time_to_live) {
    const std::string fresh = "Cache-Control: max-age=100\r\n";
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t limit = std::int64_t{1} << 31;
    const facts_case cases[] = {
        // Date 1000 s before the response: the apparent age decides.
        {"negative ttl", reply(date_line(base - 1000) + fresh + "Age: 5\r\n"), base, base, 5, 100,
         "max-age", -900},
        {"ttl of exactly 0 is stale", reply(date_line(base - 100) + fresh), base, base, nullopt,
         100, "max-age", 0},
        {"one second left is fresh", reply(date_line(base - 99) + fresh), base, base, nullopt, 100,
         "max-age", 1},
        {"Date after the response: no negative apparent age", reply(date_line(base + 50) + fresh),
         base, base, nullopt, 100, "max-age", 100},
        {"Age and the time in transit", reply(date_line(base) + fresh + "Age: 20\r\n"), base,
         base + 3, 20, 100, "max-age", 77},
        {"Age that is not a number counts as none", reply(date_line(base) + fresh + "Age: ten\r\n"),
         base, base + 2, nullopt, 100, "max-age", 98},
        {"signed Age is not a number", reply(fresh + "Age: +7\r\n"), base, base, nullopt, 100,
         "max-age", 100},
        {"several Age lines: the first", reply(fresh + "Age: 30\r\nAge: 50\r\n"), base, base, 30,
         100, "max-age", 70},
        {"several Age values on a line: the first", reply(fresh + "Age: 40, 70\r\n"), base, base,
         40, 100, "max-age", 60},
        {"an invalid first Age is not passed over", reply(fresh + "Age: x\r\nAge: 50\r\n"), base,
         base, nullopt, 100, "max-age", 100},
        // A delta-seconds value too great to hold counts as 2^31: the copy is stale.
        {"Age beyond 63 bits counts as 2^31",
         reply("Cache-Control: max-age=3600\r\nAge: 99999999999999999999\r\n"), base, base, limit,
         3600, "max-age", 3600 - limit},
        {"Age of the largest integer counts as 2^31", reply(fresh + "Age: 9223372036854775807\r\n"),
         base, base + 3, limit, 100, "max-age", 100 - limit - 3},
        {"Age of 2^31 + 1", reply(fresh + "Age: 2147483649\r\n"), base, base, limit, 100, "max-age",
         100 - limit},
        {"Age just below 2^31", reply(fresh + "Age: 2147483647\r\n"), base, base, limit - 1, 100,
         "max-age", 101 - limit},
        {"Age with leading zeros", reply(fresh + "Age: 000000000000000000000000012\r\n"), base,
         base, 12, 100, "max-age", 88},
        {"Age without a lifetime", reply("Age: 12\r\n"), base, base, 12, nullopt, nullptr, nullopt},
        {"clock far off", reply(fresh), std::numeric_limits<std::int64_t>::min(), most, nullopt,
         100, "max-age", 100 - most},
    };
    for (const facts_case &c : cases) check(c);
}

TEST(cache_facts_test, the_layer_that_answered) {
    const std::string via_hit = "(ApacheTrafficServer/9.2.0 [cHs f ])";
    const std::string via_miss = "(ApacheTrafficServer/9.2.0 [cMsSfW])";
    const facts_case cases[] = {
        {"Cache-Status chain with the hit in the middle",
         reply("Cache-Status: OriginShield; fwd=miss; ttl=30, MidTier; hit; ttl=250, "
               "Edge; fwd=uri-miss; ttl=-5\r\n"),
         base, base, nullopt, nullopt, nullptr, nullopt, "MidTier", 250},
        {"Cache-Status hit nearest the client",
         reply("Cache-Status: Shield; hit; ttl=10, Edge; hit; ttl=-3\r\n"), base, base, nullopt,
         nullopt, nullptr, nullopt, "Edge", -3},
        {"Cache-Status without a hit: the origin, and the last member's ttl",
         reply("Cache-Status: Shield; fwd=miss; ttl=60, Edge; fwd=uri-miss; ttl=7\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt, "origin", 7},
        {"hit false is no hit", reply("Cache-Status: Edge; hit=?0; ttl=7\r\n"), base, base, nullopt,
         nullopt, nullptr, nullopt, "origin", 7},
        // A ttl too great counts as 2^31 whichever member it comes from.
        {"ttl beyond 2^31 of the member that hit",
         reply("Cache-Status: Edge; hit; ttl=999999999999999\r\n"), base, base, nullopt, nullopt,
         nullptr, nullopt, "Edge", std::int64_t{1} << 31},
        {"ttl of 2^31 + 1 of the last member",
         reply("Cache-Status: Edge; fwd=miss; ttl=2147483649\r\n"), base, base, nullopt, nullopt,
         nullptr, nullopt, "origin", std::int64_t{1} << 31},
        {"ttl just below 2^31", reply("Cache-Status: Edge; hit; ttl=2147483647\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt, "Edge", 2147483647},
        {"a long-stale ttl stays", reply("Cache-Status: Edge; hit; ttl=-999999999999999\r\n"), base,
         base, nullopt, nullopt, nullptr, nullopt, "Edge", -999999999999999},
        {"ttl that is not an Integer", reply("Cache-Status: Edge; hit; ttl=1.5\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt, "Edge", nullopt},
        {"Cache-Status over lines",
         reply("Cache-Status: Shield; hit; ttl=40\r\nCache-Status: Edge; fwd=miss\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt, "Shield", 40},
        {"quoted name with escapes", reply("Cache-Status: \"My \\\"edge\\\" \\\\ 1\"; hit\r\n"),
         base, base, nullopt, nullopt, nullptr, nullopt, "My \"edge\" \\ 1", nullopt},
        {"unnamed member with the hit", reply("Cache-Status: (a b); hit; ttl=3\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt, nullopt, 3},
        {"malformed Cache-Status names nobody, X-Cache is not read",
         reply("Cache-Status: Edge; hit,\r\nX-Cache: HIT\r\nX-Served-By: c1\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt, nullopt, nullopt},
        {"Cache-Status before X-Cache and Via",
         reply("X-Cache: HIT\r\nX-Served-By: c1\r\nVia: 1.1 ts " + via_hit +
               "\r\nCache-Status: Edge; fwd=miss\r\n"),
         base, base, nullopt, nullopt, nullptr, nullopt, "origin", nullopt},
        {"X-Cache with X-Served-By",
         reply("X-Served-By: cache-a, cache-b\r\nX-Cache: HIT, MISS\r\n"), base, base, nullopt,
         nullopt, nullptr, nullopt, "cache-a", nullopt},
        {"X-Cache walked from its last element",
         reply("X-Cache: HIT, HIT, MISS\r\nX-Served-By: s1, s2\r\nX-Served-By: s3\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt, "s2", nullopt},
        {"X-Cache without X-Served-By", reply("X-Cache: MISS, HIT\r\n"), base, base, nullopt,
         nullopt, nullptr, nullopt, nullopt, nullopt},
        {"X-Served-By of another length", reply("X-Cache: MISS, HIT\r\nX-Served-By: s1\r\n"), base,
         base, nullopt, nullopt, nullptr, nullopt, nullopt, nullopt},
        // A list of another length cannot say which name goes with which verdict.
        {"fewer X-Served-By names, the hit among them",
         reply("X-Cache: HIT, MISS\r\nX-Served-By: s1\r\n"), base, base, nullopt, nullopt, nullptr,
         nullopt, nullopt, nullopt},
        {"more X-Served-By names than verdicts",
         reply("X-Cache: MISS, HIT\r\nX-Served-By: s1, s2\r\nX-Served-By: s3\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt, nullopt, nullopt},
        {"X-Cache without a hit", reply("X-Cache: MISS\r\nX-Served-By: s1\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt, nullopt, nullopt},
        {"X-Cache-Status joins X-Cache",
         reply("X-Cache: MISS\r\nX-Cache-Status: hit\r\nX-Served-By: a, b\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt, "b", nullopt},
        {"Via chain: the hit nearest the client",
         reply("Via: 1.1 parent " + via_hit + ", http/1.1 edge " + via_miss +
               ", 1.1 varnish (Varnish/7.1)\r\n"),
         base, base, nullopt, nullopt, nullptr, nullopt, "parent", nullopt},
        {"Via over lines, a comma inside a comment",
         reply("Via: 1.1 first " + via_hit + "\r\nVia: 1.1 second (note, " + via_hit + ")\r\n"),
         base, base, nullopt, nullopt, nullptr, nullopt, "second", nullopt},
        {"Via RAM hit",
         reply("Via: http/1.1 traffic_server (ApacheTrafficServer/9.2.9 [cRs f ])\r\n"), base, base,
         nullopt, nullopt, nullptr, nullopt, "traffic_server", nullopt},
        {"Via without a hit", reply("Via: 1.1 edge " + via_miss + "\r\n"), base, base, nullopt,
         nullopt, nullptr, nullopt, nullopt, nullopt},
        {"X-Varnish names nobody", reply("X-Varnish: 12 34\r\n"), base, base, nullopt, nullopt,
         nullptr, nullopt, nullopt, nullopt},
        {"a name too long to keep", reply("Cache-Status: " + std::string(300, 'n') + "; hit\r\n"),
         base, base, nullopt, nullopt, nullptr, nullopt, nullopt, nullopt},
    };
    for (const facts_case &c : cases) check(c);
}

// Only complete lines within the final head count. Lines after text that is no status line, after
// the blank line or in a 103 head are passed over, and so is a last line without its line end.
TEST(cache_facts_test, heads_that_say_little) {
    // Carries an age, a lifetime and a hit, so reading it where it must be ignored shows up in
    // several fields at once.
    const std::string fresh = "Cache-Control: max-age=100\r\nAge: 3\r\nCache-Status: E; hit\r\n";
    // In the interim row the final head's 100 and 3 give 97; taking the 103 head's values instead
    // would give 5 - 1 = 4. In the row cut short, the Age line before the cut is still read.
    const facts_case cases[] = {
        {"no head", "hello\r\nAge: 3\r\n\r\n", base, base, nullopt, nullopt, nullptr, nullopt},
        {"nothing kept", "", base, base, nullopt, nullopt, nullptr, nullopt},
        {"interim head is not the final one",
         "HTTP/1.1 103 Early Hints\r\nCache-Control: max-age=5\r\nAge: 1\r\n\r\n" + reply(fresh),
         base, base, 3, 100, "max-age", 97, "E"},
        {"header lines after the head are body", reply("") + fresh, base, base, nullopt, nullopt,
         nullptr, nullopt},
        {"a line cut short is not read", "HTTP/1.1 200 OK\r\nAge: 3\r\nCache-Control: max-ag", base,
         base, 3, nullopt, nullptr, nullopt},
        {"bare line feeds", "HTTP/1.1 200 OK\nCache-Control: max-age=9\nAge: 4\n\n", base, base, 4,
         9, "max-age", 5},
    };
    for (const facts_case &c : cases) check(c);
}

}  // namespace
