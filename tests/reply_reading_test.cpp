// A reply on a kept connection of a load run: where it ends and what its
// head says, however the bytes arrive.
#include "reply_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct reading_case {
    std::string name;
    std::string reply;  // the bytes the cache sends, the reply and anything after
    bool head_request = false;
    std::size_t reply_length;  // where the reply ends; npos: at the close
    int status;
    cache_verdict verdict;
    bool keeps;  // the connection may carry the next request
};

const std::string long_head_line = "X-Filler: " + std::string(5000, 'f') + "\r\n";

std::vector<reading_case> cases() {
    const std::string hit = "HTTP/1.1 200 OK\r\nX-Cache: HIT\r\nContent-Length: 5\r\n\r\nhello";
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nCache-Status: edge; fwd=miss\r\n\r\n"
        "5\r\nhello\r\n0\r\n\r\n";
    const std::string interim =
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nVia: 1.1 c (ApacheTrafficServer/9.2 "
        "[cSsNfU])\r\nContent-Length: 2\r\n\r\nok";
    const std::string not_modified = "HTTP/1.1 304 Not Modified\r\nX-Cache: HIT\r\n\r\n";
    const std::string head_reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Cache: MISS\r\n\r\n";
    const std::string closing =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Cache: MISS\r\nContent-Length: 1\r\n\r\nx";
    const std::string old = "HTTP/1.0 200 OK\r\nX-Cache: HIT\r\nContent-Length: 1\r\n\r\nx";
    const std::string unframed = "HTTP/1.1 200 OK\r\nX-Cache: HIT\r\n\r\nto the close";
    const std::string verdict_late =
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + long_head_line + "X-Cache: HIT\r\n\r\n";
    const std::string verdict_early =
        "HTTP/1.1 200 OK\r\nX-Cache: HIT\r\nContent-Length: 0\r\n" + long_head_line + "\r\n";
    return {
        {"counted body", hit, false, hit.size(), 200, cache_verdict::hit, true},
        {"bytes past the reply are not its own", hit + "HTTP/1.1", false, hit.size(), 200,
         cache_verdict::hit, true},
        {"chunked", chunked, false, chunked.size(), 200, cache_verdict::miss, true},
        {"an interim head first", interim, false, interim.size(), 200, cache_verdict::stale, true},
        {"304 has no body", not_modified, false, not_modified.size(), 304, cache_verdict::hit,
         true},
        {"the reply to HEAD has no body", head_reply, true, head_reply.size(), 200,
         cache_verdict::miss, true},
        {"Connection: close", closing, false, closing.size(), 200, cache_verdict::miss, false},
        {"HTTP/1.0 without keep-alive", old, false, old.size(), 200, cache_verdict::hit, false},
        {"no length: the close ends it", unframed, false, std::string::npos, 200,
         cache_verdict::hit, false},
        {"a verdict past the kept bytes of a long head is not known", verdict_late, false,
         verdict_late.size(), 200, cache_verdict::unknown, true},
        {"a verdict among the kept bytes of a long head", verdict_early, false,
         verdict_early.size(), 200, cache_verdict::hit, true},
        {"no HTTP: the close ends it", "SSH-2.0-x\r\n", false, std::string::npos, -1,
         cache_verdict::unknown, false},
    };
}

// Feeds `bytes` in pieces of `piece` bytes until the reply ends; the bytes
// it took, or npos when it runs to the close.
std::size_t feed(reply_reading &r, const std::string &bytes, std::size_t piece) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = std::min(piece, bytes.size() - at);
        const std::size_t used = reading_feed(r, std::span(bytes.data() + at, length));
        at += used;
        if (reading_complete(r)) return at;
        if (used < length) return at;
    }
    if (reading_until_close(r)) {
        reading_at_close(r);
        return std::string::npos;
    }
    return at;
}

TEST(reply_reading_test, ends_and_verdicts_in_every_split) {
    for (const reading_case &c : cases()) {
        // Whole, and in pieces of every size up to 64 bytes, then of 997.
        std::vector<std::size_t> pieces{c.reply.size()};
        for (std::size_t p = 1; p <= 64; ++p) pieces.push_back(p);
        pieces.push_back(997);
        for (const std::size_t piece : pieces) {
            reply_reading r;
            reading_start(r, c.head_request);
            const std::size_t end = feed(r, c.reply, piece);
            ASSERT_EQ(end, c.reply_length) << c.name << ", pieces of " << piece;
            EXPECT_TRUE(r.head_read) << c.name;
            EXPECT_EQ(r.facts.status, c.status) << c.name << ", pieces of " << piece;
            EXPECT_EQ(r.facts.cache, c.verdict) << c.name << ", pieces of " << piece;
            EXPECT_EQ(reading_complete(r) && framing_keeps_connection(r.framing), c.keeps)
                << c.name;
        }
    }
}

TEST(reply_reading_test, a_reading_started_again_forgets_the_reply_before) {
    reply_reading r;
    reading_start(r, false);
    const std::string first = "HTTP/1.1 200 OK\r\nX-Cache: HIT\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(feed(r, first, 7), first.size());
    reading_start(r, false);
    EXPECT_FALSE(r.any_byte);
    const std::string second = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(feed(r, second, 5), second.size());
    EXPECT_EQ(r.facts.status, 503);
    EXPECT_EQ(r.facts.cache, cache_verdict::unknown);
}

TEST(reply_reading_test, a_reply_cut_short_is_not_complete) {
    const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Cache: MISS\r\n\r\nabc";
    reply_reading r;
    reading_start(r, false);
    EXPECT_EQ(feed(r, cut, 4), cut.size());
    EXPECT_FALSE(reading_complete(r));
    EXPECT_FALSE(reading_until_close(r));
    EXPECT_EQ(r.facts.cache, cache_verdict::miss);
}

}  // namespace
