#include "reply_head.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct head_case {
    const char *name;
    std::string reply;  // the first bytes of the reply, as kept
    // The status of the final head, or -1 when the bytes show none, which includes a reply cut
    // before its status code is complete.
    int status;
    cache_verdict cache;
};

// Short names that keep the table rows readable.
constexpr cache_verdict unknown = cache_verdict::unknown;
constexpr cache_verdict hit = cache_verdict::hit;
constexpr cache_verdict miss = cache_verdict::miss;
constexpr cache_verdict stale = cache_verdict::stale;

// Reads `bytes` from an allocation of exactly their size, so that the
// sanitizers catch a read past the kept bytes.
head_facts read_exact(std::string_view bytes) {
    // An empty reply gives an array of length zero, which is still a valid allocation, so the
    // empty cut needs no special case.
    std::unique_ptr<char[]> copy(new char[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    // The copy is freed as this returns, while callers read the status and the verdict afterwards,
    // so those facts must not depend on the buffer.
    return read_reply_head({copy.get(), bytes.size()});
}

// Checks the facts of the whole reply and, for short replies, that no cut of
// it shows another final status than the whole one.
void check(const head_case &c) {
    const head_facts facts = read_exact(c.reply);
    EXPECT_EQ(facts.status, c.status) << c.name;
    EXPECT_EQ(facts.cache, c.cache) << c.name;
    // Cases without a status are left out because a cut can make them look valid: HTTP/1.1 2000
    // cut after its third digit reads as 200. The size limit is there because the loop reads the
    // reply once per byte, which would be slow for the 64 KiB heads.
    if (c.status < 0 || c.reply.size() > 4096) return;
    for (std::size_t cut = 0; cut < c.reply.size(); ++cut) {
        // Compares the status but not the verdict, which may rightly change when a cut takes away
        // header lines.
        const int status = read_exact(std::string_view(c.reply).substr(0, cut)).status;
        // A cut may show no status yet. What it must not show is a different one, such as the 103
        // of an interim head.
        if (status != -1) {
            EXPECT_EQ(status, c.status) << c.name << " cut at " << cut;
        }
    }
}

// A final head with the given header lines.
std::string ok(const std::string &headers) { return "HTTP/1.1 200 OK\r\n" + headers + "\r\n"; }

TEST(reply_head_test, status_line) {
    // The accepted form is HTTP/, a version with a minor number, one space and three digits from
    // 100 to 599. After them comes a space, a line end or the end of the kept bytes; a fourth
    // digit or a tab rejects the line. That is why the reply cut after 503 counts while the one
    // cut after 50 does not.
    const head_case cases[] = {
        {"no head", "hello", -1, unknown},
        {"nothing kept", "", -1, unknown},
        {"plain", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody", 200, unknown},
        {"HTTP/1.0", "HTTP/1.0 404 Not Found\r\n\r\n", 404, unknown},
        {"no reason phrase", "HTTP/1.1 204\r\n\r\n", 204, unknown},
        {"cut after the code", "HTTP/1.1 503", 503, unknown},
        {"cut inside the code", "HTTP/1.1 50", -1, unknown},
        {"cut inside the status line", "HTTP/1.1 304 Not Mod", 304, unknown},
        {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", -1, unknown},
        {"below 100", "HTTP/1.1 099 Odd\r\n\r\n", -1, unknown},
        {"above 599", "HTTP/1.1 600 Odd\r\n\r\n", -1, unknown},
        {"599", "HTTP/1.1 599 Odd\r\n\r\n", 599, unknown},
        {"two spaces", "HTTP/1.1  200 OK\r\n\r\n", -1, unknown},
        {"no minor version", "HTTP/2 200\r\n\r\n", -1, unknown},
        {"lower-case name", "http/1.1 200 OK\r\n\r\n", -1, unknown},
        {"letter in the code", "HTTP/1.1 2O0 OK\r\n\r\n", -1, unknown},
        {"leading empty line", "\r\nHTTP/1.1 200 OK\r\n\r\n", -1, unknown},
        {"bare line feeds", "HTTP/1.1 200 OK\nX-Cache: HIT\n\n", 200, hit},
        {"tab after the code", "HTTP/1.1 200\tOK\r\n\r\n", -1, unknown},
    };
    for (const head_case &c : cases) check(c);
}

TEST(reply_head_test, interim_heads_are_skipped) {
    // Ends without the empty line that closes a head, so a row can add header lines to the interim
    // head or close it with one more CR LF.
    const std::string early = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n";
    // Headers of an interim head do not carry over: its X-Cache: HIT followed by a final head
    // without one gives unknown. If an interim head is all that was kept, or something other than
    // a status line follows it, the status is -1. 101 is taken as final, so the bytes after it are
    // not read as another head.
    const head_case cases[] = {
        {"103 then 200", early + "X-Cache: MISS\r\n\r\n" + ok("X-Cache: HIT\r\n"), 200, hit},
        {"interim cache headers are not the final ones", early + "X-Cache: HIT\r\n\r\n" + ok(""),
         200, unknown},
        {"100 and 103 then 304",
         "HTTP/1.1 100 Continue\r\n\r\n" + early + "\r\nHTTP/1.1 304 Not Modified\r\n\r\n", 304,
         unknown},
        {"cut inside the interim head", early, -1, unknown},
        {"cut right after the interim head", early + "\r\n", -1, unknown},
        {"cut inside the next status line", early + "\r\nHTTP/1.1 2", -1, unknown},
        {"final status line cut", early + "\r\nHTTP/1.1 200 O", 200, unknown},
        {"garbage after the interim head", early + "\r\nhello\r\n\r\n", -1, unknown},
        {"101 is final", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\nHTTP/1.1 200",
         101, unknown},
        {"bare line feeds", "HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nX-Cache: MISS\n\n", 200,
         miss},
    };
    for (const head_case &c : cases) check(c);
}

TEST(reply_head_test, cache_status) {
    const head_case cases[] = {
        {"hit", ok("Cache-Status: ExampleCache; hit\r\n"), 200, hit},
        {"stale hit", ok("Cache-Status: ExampleCache; hit; ttl=-412\r\n"), 200, hit},
        {"hit as ?1", ok("Cache-Status: ExampleCache;hit=?1\r\n"), 200, hit},
        {"hit false", ok("Cache-Status: ExampleCache; hit=?0\r\n"), 200, unknown},
        {"hit is not an integer", ok("Cache-Status: ExampleCache; hit=1\r\n"), 200, unknown},
        {"uri-miss", ok("Cache-Status: ExampleCache; fwd=uri-miss\r\n"), 200, miss},
        {"bypass", ok("Cache-Status: ExampleCache; fwd=bypass\r\n"), 200, miss},
        {"stale", ok("Cache-Status: ExampleCache; fwd=stale; fwd-status=304\r\n"), 200, stale},
        {"stale in quotes is another value", ok("Cache-Status: E; fwd=\"stale\"\r\n"), 200, miss},
        {"hit false and forwarded", ok("Cache-Status: E; hit=?0; fwd=miss\r\n"), 200, miss},
        {"neither", ok("Cache-Status: ExampleCache; ttl=30\r\n"), 200, unknown},
        {"a later parameter replaces", ok("Cache-Status: E; hit; hit=?0\r\n"), 200, unknown},
        {"hit among other parameters", ok("Cache-Status: E; fwd=stale; hit; ttl=30; key=x\r\n"),
         200, hit},
        // A structured-field integer has at most 15 digits: one of 16 spoils the List.
        {"15-digit integer", ok("Cache-Status: E; hit; ttl=123456789012345\r\n"), 200, hit},
        {"16-digit integer", ok("Cache-Status: E; hit; ttl=1234567890123456\r\n"), 200, unknown},
        {"every kind of value",
         ok("Cache-Status: E; fwd=miss; fwd-status=200; ttl=-1.5; key=:YWJj+/==:; "
            "detail=\"a\\\\b\"; stored=?1; collapsed=?0; *x=@1700000000; "
            "d=%\"caf%c3%a9\"\r\n"),
         200, miss},
        {"last member is nearest the client",
         ok("Cache-Status: OriginCache; hit; ttl=1100, \"CDN Company Here\"; fwd=uri-miss\r\n"),
         200, miss},
        {"lines combine in order",
         ok("Cache-Status: ReverseProxyCache; hit\r\n"
            "Cache-Status: ForwardProxyCache; fwd=uri-miss; collapsed; stored\r\n"
            "Cache-Status: BrowserCache; hit\r\n"),
         200, hit},
        // The lines read as their values joined by commas: an empty one among
        // others is an empty member ("a, , b"), which spoils the List.
        {"an empty line after a member spoils the List",
         ok("Cache-Status: Edge; fwd=stale\r\nCache-Status:\r\n"), 200, unknown},
        {"an empty line before a member spoils the List",
         ok("Cache-Status:\r\nCache-Status: Edge; hit\r\n"), 200, unknown},
        {"an empty line between members spoils the List",
         ok("Cache-Status: a; hit\r\nCache-Status:  \r\nCache-Status: b; hit\r\n"), 200, unknown},
        {"one empty line is an empty List, and still decides",
         ok("Cache-Status:\r\nX-Cache: HIT\r\n"), 200, unknown},
        {"quoted name with a comma and a parameter",
         ok("Cache-Status: \"edge, hit; x\"; fwd=miss\r\n"), 200, miss},
        {"quoted name hiding a member", ok("Cache-Status: \"a; fwd=miss, b\"; hit\r\n"), 200, hit},
        {"escaped quote in a name", ok("Cache-Status: \"say \\\"hi\\\", ok\";hit\r\n"), 200, hit},
        {"lower-case header name", ok("cache-status: c; fwd=method\r\n"), 200, miss},
        {"white space around members", ok("Cache-Status: \t a;hit ,\tb; fwd=request \r\n"), 200,
         miss},
        {"inner list is no cache", ok("Cache-Status: (a b);hit\r\n"), 200, unknown},
        {"number is no cache", ok("Cache-Status: 42;hit\r\n"), 200, unknown},
        {"upper-case key is malformed, and still decides",
         ok("Cache-Status: ExampleCache; Hit\r\nX-Cache: HIT\r\n"), 200, unknown},
        {"trailing comma", ok("Cache-Status: ExampleCache; hit,\r\nX-Cache: HIT\r\n"), 200,
         unknown},
        {"unterminated string", ok("Cache-Status: \"ExampleCache; hit\r\n"), 200, unknown},
        {"bad escape in a string", ok("Cache-Status: \"a\\x\"; hit\r\n"), 200, unknown},
        {"members not separated by a comma", ok("Cache-Status: A; fwd=miss /B; hit\r\n"), 200,
         unknown},
        {"space before a parameter", ok("Cache-Status: ExampleCache ;hit\r\n"), 200, unknown},
        {"a malformed line spoils the field",
         ok("Cache-Status: a; hit\r\nCache-Status: b; ?\r\nCache-Status: c; hit\r\n"), 200,
         unknown},
        {"non-ASCII in a string", ok("Cache-Status: \"caf\xc3\xa9\"; hit\r\n"), 200, unknown},
    };
    for (const head_case &c : cases) check(c);
}

// The first word of the last non-empty element decides, whatever its case: MISS, HIT and a
// trailing comma gives hit. X-Cache and X-Cache-Status lines form one list in the order they
// arrive, so swapping the two names' lines swaps the result.
TEST(reply_head_test, x_cache) {
    // Expired, stale, updating and revalidated all map to stale, and a word such as BYPASS to
    // unknown. The row with an empty X-Cache has a Via that reads as a hit and still expects
    // unknown: being present is enough to keep the later sources out. A folded line is dropped,
    // not joined to the one before it.
    const head_case cases[] = {
        {"HIT", ok("X-Cache: HIT\r\n"), 200, hit},
        {"miss from, lower case", ok("x-cache: miss from proxy.example\r\n"), 200, miss},
        {"Hit from", ok("X-Cache: Hit from cloudfront\r\n"), 200, hit},
        {"EXPIRED", ok("X-Cache-Status: EXPIRED\r\n"), 200, stale},
        {"STALE", ok("X-Cache-Status: STALE\r\n"), 200, stale},
        {"UPDATING", ok("X-Cache-Status: updating\r\n"), 200, stale},
        {"REVALIDATED", ok("X-CACHE-STATUS: REVALIDATED\r\n"), 200, stale},
        {"BYPASS", ok("X-Cache-Status: BYPASS\r\n"), 200, unknown},
        {"empty", ok("X-Cache:\r\nVia: 1.1 ts (ApacheTrafficServer/9.2.0 [cHs f ])\r\n"), 200,
         unknown},
        {"last element of a list", ok("X-Cache: MISS, HIT\r\n"), 200, hit},
        {"last line", ok("X-Cache: HIT from a\r\nX-Cache: MISS from b\r\n"), 200, miss},
        {"both names are one list", ok("X-Cache: HIT\r\nX-Cache-Status: MISS\r\n"), 200, miss},
        {"both names, other order", ok("X-Cache-Status: MISS\r\nX-Cache: HIT\r\n"), 200, hit},
        {"space before the colon is no header", ok("X-Cache : HIT\r\n"), 200, unknown},
        {"folded line is ignored", ok("X-Cache: MISS\r\n HIT\r\n"), 200, miss},
        {"after the head is body", ok("") + "X-Cache: HIT\r\n\r\n", 200, unknown},
        // Empty elements say nothing: the last element with a word decides.
        {"empty element after the last word", ok("X-Cache: MISS, HIT, \r\n"), 200, hit},
        {"empty elements before", ok("X-Cache: , ,MISS\r\n"), 200, miss},
        {"empty elements between lines", ok("X-Cache: HIT,\r\nX-Cache: ,\r\n"), 200, hit},
    };
    for (const head_case &c : cases) check(c);
}

// The verdict comes from the capital letter after c in a bracketed code: H or R is a hit, S is
// stale, M or A is a miss. The part after a colon is not searched, so [uSc:cH] has no lookup
// result and gives unknown. The last element that has a code decides, which lets an element
// without one follow it.
TEST(reply_head_test, via) {
    // Two kinds of failure differ here. A code whose lookup letter is blank still counts as
    // present, so the X-Varnish: 1 2 beside it is not used and the verdict is unknown. Brackets
    // that are no code, as in [cafe], or that are not closed count as absent, and X-Varnish
    // decides. Commas within parentheses, nested ones included, do not split elements, so a code
    // after them still belongs to its element.
    const head_case cases[] = {
        {"short miss", ok("Via: http/1.1 cache1 (ApacheTrafficServer/9.2.0 [cMsSfW])\r\n"), 200,
         miss},
        {"short hit", ok("Via: http/1.1 cache1 (ApacheTrafficServer/9.2.0 [cHs f ])\r\n"), 200,
         hit},
        {"RAM hit", ok("via: 1.1 c (ApacheTrafficServer/8.1.1 [cRs f ])\r\n"), 200, hit},
        {"stale", ok("Via: 1.1 c (ApacheTrafficServer/9.2.0 [cSsNfU])\r\n"), 200, stale},
        {"not acceptable", ok("Via: 1.1 c (ApacheTrafficServer/9.2.0 [cAsSfW])\r\n"), 200, miss},
        {"long form hit",
         ok("Via: http/1.1 c (ApacheTrafficServer/9.2.0 [uScHs f p eN:t cCHi p s ])\r\n"), 200,
         hit},
        {"long form miss",
         ok("Via: https/1.1 c (ApacheTrafficServer/9.2.0 [uScMsSfWpSeN:t cCMi p sS])\r\n"), 200,
         miss},
        {"no lookup done",
         ok("Via: 1.1 c (ApacheTrafficServer/9.2.0 [c sSfW])\r\nX-Varnish: 1 2\r\n"), 200, unknown},
        {"second group is not the lookup", ok("Via: 1.1 c (ATS [uS:t cCHi])\r\n"), 200, unknown},
        {"odd first group ends at the colon", ok("Via: 1.1 c (ATS [uSc:cH])\r\n"), 200, unknown},
        {"last element with a code decides",
         ok("Via: 1.1 inner (ApacheTrafficServer/9 [cHs f ]), 1.1 edge (ApacheTrafficServer/9 "
            "[cMsSfW]), 1.1 varnish (Varnish/7.1)\r\n"),
         200, miss},
        {"over two lines",
         ok("Via: 1.1 a (ApacheTrafficServer/9 [cMsSfW])\r\nVia: 1.1 b (ApacheTrafficServer/9 "
            "[cHs f ])\r\n"),
         200, hit},
        {"commas inside a comment",
         ok("Via: 1.1 a (ApacheTrafficServer/9 [cMsSfW]), 1.1 b (build 9, (x, y) [cSsNfU])\r\n"),
         200, stale},
        {"host tag before the code",
         ok("Via: http/1.1 ts[B4A8B84E] (ApacheTrafficServer/8.0.0 [cRs f ])\r\n"), 200, hit},
        {"no code is not present", ok("Via: 1.1 varnish (Varnish/7.1)\r\nX-Varnish: 7 5\r\n"), 200,
         hit},
        {"lower-case value is no code", ok("Via: 1.1 x [cafe]\r\nX-Varnish: 7\r\n"), 200, miss},
        {"unclosed bracket", ok("Via: 1.1 x (ATS [cHs f\r\nX-Varnish: 7\r\n"), 200, miss},
    };
    for (const head_case &c : cases) check(c);
}

// Two numbers mean a hit and one number a miss. Any other count, or text in place of a number,
// gives unknown. Lines are not joined: 5 3 followed by a line with 9 is a miss, not three numbers.
TEST(reply_head_test, x_varnish) {
    const head_case cases[] = {
        {"hit", ok("X-Varnish: 32770 32769\r\n"), 200, hit},
        {"miss", ok("x-varnish: 32770\r\n"), 200, miss},
        {"three numbers", ok("X-Varnish: 1 2 3\r\n"), 200, unknown},
        {"not a number", ok("X-Varnish: abc\r\n"), 200, unknown},
        {"number and text", ok("X-Varnish: 12ab\r\n"), 200, unknown},
        {"last line", ok("X-Varnish: 5 3\r\nX-Varnish: 9\r\n"), 200, miss},
    };
    for (const head_case &c : cases) check(c);
}

TEST(reply_head_test, precedence_whatever_the_order) {
    // These four lines are chosen so that sources next to each other in rank disagree: miss for
    // Cache-Status, stale for X-Cache, miss for Via, hit for X-Varnish. Swapping two neighbours in
    // the ranking would therefore change a result below.
    const std::string varnish = "X-Varnish: 11 10\r\n";                             // hit
    const std::string via = "Via: 1.1 c (ApacheTrafficServer/9.2.0 [cMsSfW])\r\n";  // miss
    const std::string x_cache = "X-Cache: EXPIRED\r\n";                             // stale
    const std::string cache_status = "Cache-Status: c; fwd=uri-miss\r\n";           // miss
    // The rank runs Cache-Status, X-Cache, Via, X-Varnish. The first two rows hold all four in
    // different orders and expect the same verdict, so position in the head must not matter.
    const head_case cases[] = {
        {"Cache-Status last", ok(varnish + x_cache + via + cache_status), 200, miss},
        {"Cache-Status first", ok(cache_status + varnish + x_cache + via), 200, miss},
        {"X-Cache over Via and X-Varnish", ok(via + varnish + x_cache), 200, stale},
        {"Via over X-Varnish", ok(varnish + via), 200, miss},
        {"X-Varnish alone", ok(varnish), 200, hit},
        {"Cache-Status over a hit X-Cache", ok("X-Cache: HIT\r\nCache-Status: c; fwd=stale\r\n"),
         200, stale},
    };
    for (const head_case &c : cases) check(c);
}

TEST(reply_head_test, head_cut_at_64_kib) {
    // A head longer than what is kept: the complete lines count, the cut one
    // does not, even though what is left of it reads as a hit.
    constexpr std::size_t kept = 65536;
    // Comes to 65520, where the last X-Cache line has to begin.
    constexpr std::size_t hit_line_at = kept - 16;  // "X-Cache: HIT" and 4 spaces are kept
    const std::string cookie = "Set-Cookie: " + std::string(200, 'c') + "\r\n";
    // The early MISS is the verdict that must survive when the later line is cut.
    std::string head = "HTTP/1.1 200 OK\r\nX-Cache: MISS\r\n";
    while (head.size() + cookie.size() + 20 <= hit_line_at) head += cookie;
    // Fills the gap exactly; the 9 is the seven bytes of the name, colon and space plus CR LF. The
    // loop above stops with at least 20 bytes to spare, so the count cannot go below zero. Here
    // 305 cookie lines bring the head to 65302 bytes, which leaves 209 letters to add.
    head += "X-Pad: " + std::string(hit_line_at - head.size() - 9, 'p') + "\r\n";
    // Guards the arithmetic: if the line began elsewhere, the cut below would not fall inside it
    // and the case would prove something else.
    ASSERT_EQ(head.size(), hit_line_at);
    // The 200 spaces carry the line past the limit, so its value is whole within the kept bytes
    // while its line end is not.
    head += "X-Cache: HIT" + std::string(200, ' ') + "\r\n\r\n";
    check({"cut inside the last X-Cache line", head.substr(0, kept), 200, miss});
    // The same head uncut gives hit, which shows that the missing line end causes the miss above,
    // not the padding. It is longer than 65536 bytes, so keeping to that limit is left to the
    // caller.
    check({"whole", head, 200, hit});
}

}  // namespace
