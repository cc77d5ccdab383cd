// The pure pieces of the tunnel: reading the cache's reply to a CONNECT,
// splitting a URL into the origin and its target, dividing the typed
// headers between the cache and the origin, and whether a reply keeps its
// connection.
#include "tunnel_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "origin_url.h"
#include "reply_framing.h"
#include "tunnel_request.h"

namespace {

// A text is incomplete while further bytes could still make it a reply, and not_http as soon as
// none could: a fourth status digit or a foreign greeting is refused without waiting for the
// line's end.
TEST(tunnel_reply_test, the_head_ends_at_its_empty_line_and_no_further) {
    struct row {
        std::string bytes;
        tunnel_reply_state state;
        std::size_t length;  // for complete
        int status;
        std::string words;
    };
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    // The length runs to the end of the final head and leaves out what follows, be it TLS bytes or
    // a body. Bare line feeds count as line ends: 16 + 7 + 1 = 24. An interim 100 head is skipped
    // but its 25 bytes are counted, while a 101 is taken as final.
    const std::vector<row> rows = {
        {ok, tunnel_reply_state::complete, ok.size(), 200, "200 Connection established"},
        {ok + "\x16\x03\x03", tunnel_reply_state::complete, ok.size(), 200,
         "200 Connection established"},
        {"HTTP/1.0 200 OK\nVia: x\n\nHTTP/1.0 200", tunnel_reply_state::complete, 24, 200,
         "200 OK"},
        {"HTTP/1.1 100 Continue\r\n\r\n" + ok, tunnel_reply_state::complete, 25 + ok.size(), 200,
         "200 Connection established"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 3\r\n\r\nabc",
         tunnel_reply_state::complete, 65, 407, "407 Proxy Authentication Required"},
        {"HTTP/1.1 403\r\n\r\n", tunnel_reply_state::complete, 16, 403, "403"},
        {"HTTP/1.1 101 Switching Protocols\r\n\r\n", tunnel_reply_state::complete, 36, 101,
         "101 Switching Protocols"},
        {"", tunnel_reply_state::incomplete, 0, -1, ""},
        {"HTTP/1.1 2", tunnel_reply_state::incomplete, 0, -1, ""},
        {"HTTP/1.1 200 OK\r\n", tunnel_reply_state::incomplete, 0, -1, ""},
        {"HTTP/1.1 200 OK\r\nVia: x\r\n\r", tunnel_reply_state::incomplete, 0, -1, ""},
        {"HTTP/1.1 100 Continue\r\n\r\n", tunnel_reply_state::incomplete, 0, -1, ""},
        {"SSH-2.0-OpenSSH\r\n", tunnel_reply_state::not_http, 0, -1, ""},
        {"SSH-2.0-OpenSSH", tunnel_reply_state::not_http, 0, -1, ""},
        {"HTTP/1.1 2000 OK", tunnel_reply_state::not_http, 0, -1, ""},
        {"\r\nHTTP/1.1 200 OK\r\n\r\n", tunnel_reply_state::not_http, 0, -1, ""},
        {"HTTP/1.1 100 Continue\r\n\r\nnonsense\r\n", tunnel_reply_state::not_http, 0, -1, ""},
    };
    for (const row &r : rows) {
        const tunnel_reply reply = read_tunnel_reply(r.bytes);
        EXPECT_EQ(reply.state, r.state) << r.bytes;
        // The 0, -1 and empty text in the other rows are fillers, so only complete replies are
        // compared further.
        if (r.state != tunnel_reply_state::complete) continue;
        EXPECT_EQ(reply.length, r.length) << r.bytes;
        EXPECT_EQ(reply.status, r.status) << r.bytes;
        EXPECT_EQ(tunnel_reply_words(reply), r.words) << r.bytes;
        // Any 2xx opens the tunnel; 101, 403 and 407 are complete replies that do not.
        EXPECT_EQ(tunnel_opened(reply), r.status >= 200 && r.status < 300) << r.bytes;
    }
}

// Read a byte at a time, the head is incomplete until its last byte.
TEST(tunnel_reply_test, every_cut_before_the_end_is_incomplete) {
    // The cut at 25 holds a whole interim head, and still has to be incomplete because the final
    // reply has yet to come.
    const std::string head = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX: y\r\n\r\n";
    for (std::size_t cut = 0; cut < head.size(); ++cut)
        EXPECT_EQ(read_tunnel_reply(head.substr(0, cut)).state, tunnel_reply_state::incomplete)
            << cut;
    EXPECT_EQ(read_tunnel_reply(head).length, head.size());
}

// A URL that can't be used is given the scheme other: a foreign or absent scheme, an empty host,
// unbalanced brackets or text after them, or a port that is not a number from 1 to 65535.
TEST(tunnel_reply_test, urls_split_into_origin_and_target) {
    struct row {
        std::string url;
        url_scheme scheme;
        std::string host;
        int port;
        bool default_port;
        std::string target;
    };
    // default_port compares the port with the scheme's own, written out or not: 443 is the default
    // for https but not for http. A colon with no digits means the default too. The fragment and
    // the user part are dropped, the query stays in the target, and the host keeps its case and
    // its brackets.
    const std::vector<row> rows = {
        {"https://e.test/a?b#c", url_scheme::https, "e.test", 443, true, "/a?b"},
        {"http://e.test", url_scheme::http, "e.test", 80, true, ""},
        {"HTTPS://E.test:8443", url_scheme::https, "E.test", 8443, false, ""},
        {"https://e.test:443/", url_scheme::https, "e.test", 443, true, "/"},
        {"http://e.test:443/", url_scheme::http, "e.test", 443, false, "/"},
        {"http://e.test:/x", url_scheme::http, "e.test", 80, true, "/x"},
        {"http://u:p@e.test:81?q", url_scheme::http, "e.test", 81, false, "?q"},
        {"https://[::1]:8443/x", url_scheme::https, "[::1]", 8443, false, "/x"},
        {"https://[fe80::1%25lo]/", url_scheme::https, "[fe80::1%25lo]", 443, true, "/"},
        {"http://127.0.0.1#f", url_scheme::http, "127.0.0.1", 80, true, ""},
        {"ftp://e.test/", url_scheme::other, "", 0, true, ""},
        {"e.test/", url_scheme::other, "", 0, true, ""},
        {"http:///x", url_scheme::other, "", 0, true, ""},
        {"http://e.test:65536/", url_scheme::other, "", 0, true, ""},
        {"http://e.test:0/", url_scheme::other, "", 0, true, ""},
        {"http://e.test:8o/", url_scheme::other, "", 0, true, ""},
        {"http://[::1/", url_scheme::other, "", 0, true, ""},
        {"http://[::1]x/", url_scheme::other, "", 0, true, ""},
        {"http://[]/", url_scheme::other, "", 0, true, ""},
    };
    for (const row &r : rows) {
        const origin_url parts = split_origin_url(r.url);
        EXPECT_EQ(parts.scheme, r.scheme) << r.url;
        // For a refused URL only the scheme is checked; the other columns are fillers.
        if (r.scheme == url_scheme::other) continue;
        EXPECT_EQ(parts.host, r.host) << r.url;
        EXPECT_EQ(parts.port, r.port) << r.url;
        EXPECT_EQ(parts.default_port, r.default_port) << r.url;
        EXPECT_EQ(parts.target, r.target) << r.url;
    }
    // Only a matching pair of brackets is taken off, so a lone one comes back as it was.
    EXPECT_EQ(bare_host("[::1]"), "::1");
    EXPECT_EQ(bare_host("e.test"), "e.test");
    EXPECT_EQ(bare_host("["), "[");
}

// A line goes to the cache when its name begins with "proxy-" in any case. Proxyish lacks the
// hyphen and X-Proxy-A has the word further in, so both go to the origin.
TEST(tunnel_reply_test, proxy_lines_go_to_the_cache_and_the_rest_to_the_origin) {
    struct row {
        std::string typed, origin, cache;
    };
    // Lines keep their order on each side, and an origin line typed without its end stays without
    // it.
    const std::vector<row> rows = {
        {"", "", ""},
        {"X-A: 1\r\n", "X-A: 1\r\n", ""},
        {"Proxy-Authorization: Basic x\r\n", "", "Proxy-Authorization: Basic x\r\n"},
        {"X-A: 1\r\nPROXY-x: 2\r\nX-B: 3", "X-A: 1\r\nX-B: 3", "PROXY-x: 2\r\n"},
        // A last line without its end still ends on the CONNECT.
        {"X-A: 1\r\nProxy-Authorization: b", "X-A: 1\r\n", "Proxy-Authorization: b\r\n"},
        {"Proxyish: 1\r\nX-Proxy-A: 2\r\n", "Proxyish: 1\r\nX-Proxy-A: 2\r\n", ""},
    };
    for (const row &r : rows) {
        divided_headers divided;
        divide_extra_headers(r.typed, divided);
        // Both texts are read up to their terminating zero, so a side that got no lines must still
        // be an empty string.
        EXPECT_EQ(std::string(divided.for_origin.data()), r.origin) << r.typed;
        EXPECT_EQ(std::string(divided.for_cache.data()), r.cache) << r.typed;
    }
    text_buffer head{};
    const std::size_t length = compose_connect_request("e.test:443", "Proxy-A: 1\r\n", head);
    // Built from the returned length, so a wrong count fails as surely as wrong bytes.
    EXPECT_EQ(std::string(head.data(), length),
              "CONNECT e.test:443 HTTP/1.1\r\nHost: e.test:443\r\nProxy-A: 1\r\n\r\n");
    // The authority stands in the head twice, so this one needs over 6000 bytes; the answer must
    // be 0, not a request cut short.
    EXPECT_EQ(compose_connect_request(std::string(3000, 'h'), "", head), 0u);
}

// The version sets the default: 1.1 keeps the connection and 1.0 closes it. A keep-alive token
// turns 1.0 around, and close wins over both, wherever it stands in the list and in any case.
TEST(tunnel_reply_test, a_reply_keeps_its_connection_by_version_and_connection_tokens) {
    struct row {
        std::string reply;
        bool keeps;
    };
    // The declared 2 bytes match the body, so in the rows that end with this only the version and
    // the headers decide.
    const std::string framed = "Content-Length: 2\r\n\r\nok";
    // A close on an interim 100 head does not count; the final head after it decides.
    const std::vector<row> rows = {
        {"HTTP/1.1 200 OK\r\n" + framed, true},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n" + framed, false},
        {"HTTP/1.1 200 OK\r\nConnection: Upgrade, Close\r\n" + framed, false},
        {"HTTP/1.0 200 OK\r\n" + framed, false},
        {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n" + framed, true},
        {"HTTP/1.0 200 OK\r\nProxy-Connection: keep-alive\r\n" + framed, true},
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\n" + framed, false},
        {"HTTP/1.1 100 Continue\r\nConnection: close\r\n\r\nHTTP/1.1 200 OK\r\n" + framed, true},
        {"HTTP/1.1 200 OK\r\n\r\nok", false},                       // runs to the close
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok", false},  // not yet complete
    };
    for (const row &r : rows) {
        // A fresh state for each row, so no reply's version or tokens carry over to the next.
        reply_framing framing = framing_start(false);
        framing_feed(framing, r.reply);
        // Asked once all bytes are in: with 3 declared and 2 fed, the rest of the body is still
        // due, so the connection can't take another request.
        EXPECT_EQ(framing_keeps_connection(framing), r.keeps) << r.reply;
    }
}

}  // namespace
