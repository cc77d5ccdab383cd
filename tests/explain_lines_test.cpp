#include "explain_lines.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The inputs are independent of each other: head and facts need not match, since the formatter is
// given both. A status of -1 goes with the empty head, where no status line is expected in the
// text.
struct explain_case {
    const char *name;
    std::string head;  // the kept bytes
    int status;
    cache_verdict verdict;
    verdict_source from;
    cache_facts facts;
    bool only_if_cached;
    std::string lines;
};

// An absent optional means the fact is unknown, and its line is then left out or, for ttl, shown
// as a dash.
cache_facts facts_of(std::optional<std::int64_t> age, std::optional<std::int64_t> lifetime,
                     lifetime_source source, std::optional<std::int64_t> ttl,
                     const char *answered_by = "",
                     std::optional<std::int64_t> cache_ttl = std::nullopt) {
    cache_facts facts;
    facts.age = age;
    facts.lifetime = lifetime;
    facts.source = source;
    facts.ttl = ttl;
    // No time left already counts as stale: 588 is fresh, 0 and -7 are stale. Without a ttl the
    // flag keeps its default, as there is nothing to judge.
    if (ttl) facts.stale = *ttl <= 0;
    // The name is kept as bytes and a length, copied without its terminator, so it has to fit the
    // array in the facts. An empty name gives length 0 and no "answered by" in the text.
    facts.answered_by.length = std::strlen(answered_by);
    std::memcpy(facts.answered_by.bytes.data(), answered_by, facts.answered_by.length);
    facts.cache_ttl = cache_ttl;
    return facts;
}

// Shared by the cases where only the verdict and the head matter.
const cache_facts nothing =
    facts_of(std::nullopt, std::nullopt, lifetime_source::none, std::nullopt);

std::string explain(const explain_case &c) {
    exchange_record record;
    record.head = c.head;
    record.status = c.status;
    record.verdict = c.verdict;
    record.verdict_from = c.from;
    record.facts = c.facts;
    // Static, so that calls reuse one buffer of the limit's size; a new sink starts it afresh each
    // time, and the returned string is a copy that the next call cannot overwrite.
    static std::array<char, explain_lines_limit> space;
    text_sink out{space};
    format_explain_lines(out, record, c.only_if_cached);
    // Checked apart from the text, so that a limit too small for a case is reported as such and
    // not only as a cut line.
    EXPECT_FALSE(out.overflowed);
    return std::string(out.text());
}

TEST(explain_lines_test, lines_for_records) {
    const std::string chained =
        "HTTP/1.1 200 OK\r\nCache-Status: Shield; fwd=miss, Edge; hit; ttl=50\r\n"
        "ETag: \"v1\"\r\nCache-Status: Browser; fwd=miss\r\n"
        "Last-Modified: Sat, 03 Feb 2001 04:05:06 GMT\r\nVary: Accept-Encoding\r\n"
        "vary: Cookie\r\n\r\nbody";
    const std::string via =
        "HTTP/1.0 200 OK\r\nAge: 8\r\nVia: http/1.1 traffic_server (ApacheTrafficServer/9.2.9 "
        "[cRs f ])\r\n\r\n";
    const std::string not_cached =
        "HTTP/1.0 504 Not Cached\r\nVia: http/1.1 ts (ApacheTrafficServer/9.2.9 [cMs f ])\r\n"
        "Cache-Control: no-store\r\n\r\n";
    const cache_facts no_store =
        facts_of(std::nullopt, std::nullopt, lifetime_source::no_store, std::nullopt);
    const explain_case cases[] = {
        {"every fact", chained, 200, cache_verdict::miss, verdict_source::cache_status,
         facts_of(12, 600, lifetime_source::max_age, 588, "Edge", 50), false,
         "status: 200 OK\n"
         "cache: miss at the edge, hit at Edge\n"
         "chain: Cache-Status: Shield; fwd=miss, Edge; hit; ttl=50, Browser; fwd=miss\n"
         "age: 12 s\n"
         "freshness: 600 s from max-age\n"
         "ttl: 588 s, fresh\n"
         "cache ttl: 50 s\n"
         "validators: ETag \"v1\"; Last-Modified Sat, 03 Feb 2001 04:05:06 GMT\n"
         "vary: Accept-Encoding, Cookie\n"},
        {"nothing known but the two lines always there", "", -1, cache_verdict::unknown,
         verdict_source::none, nothing, false, "cache: unknown\nttl: -\n"},
        {"a Via hit gone stale", via, 200, cache_verdict::hit, verdict_source::via,
         facts_of(8, 1, lifetime_source::max_age, -7, "traffic_server"), false,
         "status: 200 OK\n"
         "cache: hit, answered by traffic_server\n"
         "chain: Via: http/1.1 traffic_server (ApacheTrafficServer/9.2.9 [cRs f ])\n"
         "age: 8 s\n"
         "freshness: 1 s from max-age\n"
         "ttl: -7 s, stale\n"},
        {"no time left is stale", "HTTP/1.1 200 OK\r\n\r\n", 200, cache_verdict::unknown,
         verdict_source::none, facts_of(std::nullopt, 0, lifetime_source::expires, 0), false,
         "status: 200 OK\ncache: unknown\nfreshness: 0 s from expires\nttl: 0 s, stale\n"},
        {"heuristic", "HTTP/1.1 200 OK\r\nLast-Modified: Sat, 03 Feb 2001 04:05:06 GMT\r\n\r\n",
         200, cache_verdict::unknown, verdict_source::none,
         facts_of(std::nullopt, 80000, lifetime_source::heuristic, 79999), false,
         "status: 200 OK\ncache: unknown\nfreshness: 80000 s (heuristic: a cache may cap it)\n"
         "ttl: 79999 s, fresh\nvalidators: Last-Modified Sat, 03 Feb 2001 04:05:06 GMT\n"},
        {"private", "HTTP/1.1 200 OK\r\nETag: W/\"x\"\r\n\r\n", 200, cache_verdict::unknown,
         verdict_source::none,
         facts_of(std::nullopt, std::nullopt, lifetime_source::is_private, std::nullopt), false,
         "status: 200 OK\ncache: unknown\nfreshness: none (private)\nttl: -\n"
         "validators: ETag W/\"x\"\n"},
        {"504 to only-if-cached", not_cached, 504, cache_verdict::miss, verdict_source::via,
         no_store, true,
         "status: 504 Not Cached\n"
         "cache: not stored (504 to only-if-cached)\n"
         "chain: Via: http/1.1 ts (ApacheTrafficServer/9.2.9 [cMs f ])\n"
         "freshness: none (no-store)\nttl: -\n"},
        {"504 without only-if-cached", not_cached, 504, cache_verdict::miss, verdict_source::via,
         no_store, false,
         "status: 504 Not Cached\n"
         "cache: miss\n"
         "chain: Via: http/1.1 ts (ApacheTrafficServer/9.2.9 [cMs f ])\n"
         "freshness: none (no-store)\nttl: -\n"},
        {"only-if-cached answered from storage", via, 200, cache_verdict::hit, verdict_source::via,
         facts_of(8, 60, lifetime_source::s_maxage, 52, "traffic_server"), true,
         "status: 200 OK\n"
         "cache: hit, answered by traffic_server\n"
         "chain: Via: http/1.1 traffic_server (ApacheTrafficServer/9.2.9 [cRs f ])\n"
         "age: 8 s\nfreshness: 60 s from s-maxage\nttl: 52 s, fresh\n"},
        {"no reason phrase; the header's name as received",
         "HTTP/1.1 204\r\nx-cache-status: HIT\r\nX-Cache: MISS from b\r\n\r\n", 204,
         cache_verdict::miss, verdict_source::x_cache, nothing, false,
         "status: 204\ncache: miss\nchain: x-cache-status: HIT, MISS from b\nttl: -\n"},
        {"final head after an interim one",
         "HTTP/1.1 103 Early Hints\r\nX-Varnish: 1\r\nVary: A\r\n\r\n"
         "HTTP/1.1 200 Fine\r\nX-Varnish: 5 6\r\n\r\n",
         200, cache_verdict::hit, verdict_source::x_varnish, nothing, false,
         "status: 200 Fine\ncache: hit\nchain: X-Varnish: 5 6\nttl: -\n"},
        {"control characters cannot break a line",
         std::string("HTTP/1.1 200 O\x1bK\r\nX-Cache: HIT\rx\x7f\tend\r\nVary: \x01\r\n\r\n"), 200,
         cache_verdict::hit, verdict_source::x_cache,
         facts_of(std::nullopt, std::nullopt, lifetime_source::none, std::nullopt, "a\nb"), false,
         "status: 200 O?K\ncache: hit, answered by a?b\nchain: X-Cache: HIT?x?\tend\nttl: -\n"
         "vary: ?\n"},
        // C1 (as UTF-8 or a byte outside any character) and the bidirectional
        // controls too; a byte of 0x80..0x9f inside another character stays.
        {"C1 and bidirectional controls cannot steer the terminal",
         std::string("HTTP/1.1 200 O\xc2\x9bK\r\nX-Cache: HIT \xe2\x80\xae"
                     "evil\x9b\r\n"
                     "Vary: \xc3\x89t\xc3\xa9\xe2\x81\xa9\r\n\r\n"),
         200, cache_verdict::hit, verdict_source::x_cache,
         facts_of(std::nullopt, std::nullopt, lifetime_source::none, std::nullopt,
                  "a\xe2\x81\xa6"
                  "b\x85"),
         false,
         "status: 200 O?K\ncache: hit, answered by a?b?\nchain: X-Cache: HIT ?evil?\nttl: -\n"
         "vary: \xc3\x89t\xc3\xa9?\n"},
    };
    for (const explain_case &c : cases) EXPECT_EQ(explain(c), c.lines) << c.name;
}

// The words of a verdict that needs more than its name: a stale copy the
// origin confirmed, and a miss at the nearest cache that one behind it hit.
TEST(explain_lines_test, cache_words_for_revalidation_and_hits_behind_the_edge) {
    const auto via_of = [](const std::string &codes) {
        return "HTTP/1.1 200 OK\r\n" + codes + "\r\n";
    };
    const std::string revalidated =
        via_of("Via: http/1.1 ts (ApacheTrafficServer/9.2.9 [cSsNfU])\r\n");
    const std::string served_stale =
        via_of("Via: http/1.1 ts (ApacheTrafficServer/9.2.9 [cSsSfU])\r\n");
    // The last code decides, over lines and elements alike.
    const std::string confirmed_then_fetched = via_of(
        "Via: http/1.1 p (ApacheTrafficServer [cSsNfU])\r\n"
        "Via: http/1.1 ts (ApacheTrafficServer [cSsSfU])\r\n");
    const std::string fetched_then_confirmed =
        via_of("Via: http/1.1 p (ApacheTrafficServer [cSsSfU]), http/1.1 ts ([cSsNf ])\r\n");
    const std::string parent_hit = via_of(
        "Via: http/1.1 parent (ApacheTrafficServer [cHs f ]), http/1.1 edge "
        "(ApacheTrafficServer [cMsSf ])\r\n");
    const std::string none_hit = via_of("Cache-Status: parent; fwd=miss, edge; fwd=miss\r\n");
    const cache_facts fresh = facts_of(0, 60, lifetime_source::max_age, 60);
    struct row {
        const char *name;
        std::string head;
        cache_verdict verdict;
        verdict_source from;
        const char *answered_by;
        std::string cache_line;
    };
    const row rows[] = {
        {"revalidated", revalidated, cache_verdict::stale, verdict_source::via, "",
         "cache: stale, revalidated (the origin said not modified)"},
        {"served stale", served_stale, cache_verdict::stale, verdict_source::via, "",
         "cache: stale"},
        {"confirmed, then fetched nearer", confirmed_then_fetched, cache_verdict::stale,
         verdict_source::via, "", "cache: stale"},
        {"fetched, then confirmed nearer", fetched_then_confirmed, cache_verdict::stale,
         verdict_source::via, "", "cache: stale, revalidated (the origin said not modified)"},
        {"stale from another header", revalidated, cache_verdict::stale,
         verdict_source::cache_status, "", "cache: stale"},
        {"a parent's hit through the edge", parent_hit, cache_verdict::miss, verdict_source::via,
         "parent", "cache: miss at the edge, hit at parent"},
        {"a miss at every cache", none_hit, cache_verdict::miss, verdict_source::cache_status,
         "origin", "cache: miss, answered by origin"},
        {"a hit at the edge", parent_hit, cache_verdict::hit, verdict_source::via, "edge",
         "cache: hit, answered by edge"},
        {"a miss with no layer named", none_hit, cache_verdict::miss, verdict_source::x_cache, "",
         "cache: miss"},
    };
    for (const row &r : rows) {
        cache_facts facts = fresh;
        facts.answered_by.length = std::strlen(r.answered_by);
        std::memcpy(facts.answered_by.bytes.data(), r.answered_by, facts.answered_by.length);
        const std::string lines =
            explain({r.name, r.head, 200, r.verdict, r.from, facts, false, ""});
        const std::string expected = "status: 200 OK\n" + r.cache_line + "\n";
        EXPECT_EQ(lines.substr(0, expected.size()), expected) << r.name << "\n" << lines;
        // The ttl line keeps its own word: the facts say fresh.
        EXPECT_NE(lines.find("\nttl: 60 s, fresh\n"), std::string::npos) << r.name << lines;
    }
}

}  // namespace
