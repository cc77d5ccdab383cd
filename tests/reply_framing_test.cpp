/*
 * Checks where the incremental framing parser ends a reply when the bytes arrive in pieces. A case
 * gives the reply, whether the request was HEAD, and the expected length, or -1 where the end of
 * the connection ends it. The tests build tables of such cases and hand them to check, which
 * starts a new parser for each split, feeds it one or two pieces, and compares the bytes used and
 * the final state.
 */
#include "reply_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct framing_case {
    const char *name;
    // Matters because a reply to HEAD ends with its head even when Content-Length announces a
    // body.
    bool head_request;
    std::string reply;  // the reply the cache sends (with trailing extra bytes, if any)
    long reply_length;  // where the reply ends, or -1: it runs to the end of the connection
};

// Feeds the reply whole and in every split into two pieces, and checks where
// the framing ends it.
void check(const framing_case &c) {
    // Both ends are included, so the first or the second piece can be empty.
    for (std::size_t split = 0; split <= c.reply.size(); ++split) {
        reply_framing f = framing_start(c.head_request);
        std::size_t used = framing_feed(f, {c.reply.data(), split});
        // Fewer bytes used than given means that the reply ended inside the first piece, and
        // feeding on would be wrong. If it ended exactly at the split, the second piece is still
        // fed and must add nothing: for the first case below, split 43 uses 43 and then 0 of
        // EXTRA.
        if (used == split)
            used += framing_feed(f, {c.reply.data() + split, c.reply.size() - split});
        // Without a known end the parser must take all the bytes and still not report completion,
        // since more could follow.
        if (c.reply_length < 0) {
            EXPECT_NE(f.state, framing_state::complete) << c.name << " split " << split;
            EXPECT_EQ(used, c.reply.size()) << c.name << " split " << split;
        } else {
            EXPECT_EQ(f.state, framing_state::complete) << c.name << " split " << split;
            EXPECT_EQ(used, static_cast<std::size_t>(c.reply_length))
                << c.name << " split " << split;
        }
    }
}

TEST(reply_framing_test, where_replies_end) {
    // 38 bytes long, so with hello the reply ends at 43. Behind the 25-byte interim head of the
    // last case it ends at 68, leaving the exclamation mark.
    const std::string head200 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    // The plain chunked case adds up as 47 bytes of head, 9 for the size line with its extension,
    // 7 for hello, 3 and 12 for the ten-byte chunk, and 5 for the last chunk and the empty line:
    // 83, with X left over. Chunked frames the body only as the last coding listed. A bad or
    // conflicting length gives -1, not a guess.
    const framing_case cases[] = {
        {"content length", false, head200 + "hello" + "EXTRA",
         static_cast<long>(head200.size() + 5)},
        {"content length, bare line feeds", false, "HTTP/1.0 200 OK\nContent-length:  3 \n\nabcXYZ",
         40},
        {"zero length", false, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nX", 38},
        {"no length", false, "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody", -1},
        {"head request", true, head200 + "EXTRA", static_cast<long>(head200.size())},
        {"204", false, "HTTP/1.1 204 No Content\r\n\r\nX", 27},
        {"304 with length", false, "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", 49},
        {"chunked", false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5;ext=1\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\nX",
         83},
        {"chunked with trailer", false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: "
         "1\r\n\r\nX",
         74},
        {"chunked wins over length", false,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: "
         "chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
         77},
        {"unknown coding", false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc", -1},
        {"several codings ending in chunked", false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, deflate,chunked "
         "\r\n\r\n2\r\nab\r\n0\r\n\r\nX",
         74},
        {"chunked not last", false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n2\r\nab\r\n0\r\n\r\n", -1},
        // The status line is read as the reply facts read it: no such line, no
        // framing to follow, whatever the headers say.
        {"code below 100", false, "HTTP/1.1 099 Odd\r\nContent-Length: 1\r\n\r\naEXTRA", -1},
        {"no minor version", false, "HTTP/2 200\r\nContent-Length: 1\r\n\r\naEXTRA", -1},
        {"code above 599", false, "HTTP/1.1 600 Odd\r\nContent-Length: 1\r\n\r\naEXTRA", -1},
        {"bad chunk size", false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc",
         -1},
        {"conflicting lengths", false,
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", -1},
        {"bad length", false, "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nab", -1},
        {"huge length", false,
         "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nab", -1},
        {"not http", false, "<html>hello</html>\n", -1},
        {"interim reply first", false, "HTTP/1.1 100 Continue\r\n\r\n" + head200 + "hello!", 68},
    };
    for (const framing_case &c : cases) check(c);
}

TEST(reply_framing_test, long_header_lines_are_skipped_not_stored) {
    const std::string cookie(5000, 'c');
    const std::string reply =
        "HTTP/1.1 200 OK\r\nSet-Cookie: " + cookie + "\r\nContent-Length: 2\r\n\r\nokX";
    // The one byte not used is the final X: the long line is passed over and the length after it
    // still counts.
    check({"long cookie", false, reply, static_cast<long>(reply.size() - 1)});
    // The digits amount to 1, but the line is too long to be kept whole, so no length is taken
    // from it.
    const std::string long_length =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(2000, '0') + "1\r\n\r\nok";
    check({"overlong length line", false, long_length, -1});
}

TEST(reply_framing_test, chunk_size_is_read_before_an_extension_of_any_length) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 3008 bytes. With the 47-byte head, one size digit and the 14 bytes from the line end
    // onwards, the first case ends at 3070.
    const std::string extension = ";name=\"" + std::string(3000, 'x') + "\"";
    const std::string long_size = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                  std::string(2000, '0') + "5\r\nhello\r\n0\r\n\r\n";
    // The third and fourth cases sit on either side of a limit. With 1023 zeros and the 3, the
    // semicolon is byte 1025 of the line and the size is not accepted; with one zero fewer it is
    // byte 1024, and the size 3 is read however long the extension runs.
    const framing_case cases[] = {
        {"long extension on a data chunk", false,
         head + "5" + extension + "\r\nhello\r\n0\r\n\r\nX",
         static_cast<long>(head.size() + 1 + extension.size() + 14)},
        {"long extension on the last chunk", false, head + "0" + extension + "\r\n\r\nX",
         static_cast<long>(head.size() + 1 + extension.size() + 4)},
        {"extension starting at the end of the kept bytes", false,
         head + std::string(1023, '0') + "3;" + std::string(2000, 'e') + "\r\nabc\r\n0\r\n\r\n",
         -1},
        {"extension starting within the kept bytes", false,
         head + std::string(1022, '0') + "3;" + std::string(2000, 'e') + "\r\nabc\r\n0\r\n\r\nX",
         static_cast<long>(head.size() + 1024 + 2000 + 12)},
        {"size digits longer than the line buffer", false, long_size, -1},
    };
    for (const framing_case &c : cases) check(c);
}

}  // namespace
