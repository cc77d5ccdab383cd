// The tunnel through the cache (-C) against the scripted cache, which
// answers the CONNECT and then plays the origin inside the tunnel with plain
// HTTP: the exact bytes of both requests, the cache's faults, the tunnel's
// hops in -D and -J, and one kept connection across a series (-Q).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "json_lines.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"
#include "wait.h"

namespace {

using nlohmann::ordered_json;

// Drives the client through a scripted cache that first answers the CONNECT with tunnel_reply and
// then plays the origin with reply. Each test builds the cache, runs the client with the cache's
// port put in front of its arguments, and then checks exit status, output and error text. The
// bytes sent are split at the first blank line into the CONNECT and what went inside the tunnel.
// Measurements are read back from the JSON lines on standard output and the detail lines on
// standard error. The later tests count connections to tell a kept connection from a new one.
const std::string opened = "HTTP/1.1 200 Connection established\r\n\r\n";
// The stated length of 5 matches "hello". The client passes the head on with the body, so tests
// compare standard output with this whole text.
const std::string origin_reply = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

std::vector<std::string> with_cache(const scripted_cache &cache,
                                    std::vector<std::string> arguments) {
    // The port goes in front so that the caller's URL stays the last argument. The vector was
    // taken by value, so the caller's own list is unchanged.
    arguments.insert(arguments.begin(), {"-p", std::to_string(cache.port())});
    return arguments;
}

// The bytes of the first connection: the CONNECT head, then what followed it.
struct tunnel_bytes {
    std::string connect;
    // Empty when nothing followed the CONNECT head, and also when that head never reached its
    // blank line.
    std::string inside;
};

tunnel_bytes first_connection(const scripted_cache &cache) {
    // The wait comes before the copy, so that bytes the cache is still taking in are not missed.
    cache.wait_idle();
    const std::vector<std::string> all = cache.received();
    // With no connection both parts are empty, so a caller's comparison fails with a readable
    // message instead of an index past the end.
    if (all.empty()) return {};
    const std::size_t end = all[0].find("\r\n\r\n");
    if (end == std::string::npos) return {all[0], ""};
    // The 4 is the length of the blank line's CR LF CR LF, which stays with the CONNECT. The
    // inside part starts right at the origin's request line or at the first TLS byte.
    return {all[0].substr(0, end + 4), all[0].substr(end + 4)};
}

// The keys of an exchange object up to its "error" (the cache facts follow it).
std::vector<std::string> keys_of(const ordered_json &object) {
    // ordered_json keeps the keys in the order they were written, where plain json would sort
    // them, so comparing this list checks the order as well as the names.
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
        // The test comes after the push, so "error" is itself the last key returned. An object
        // without it gives all its keys.
        if (it.key() == "error") break;
    }
    return keys;
}

TEST(client_tunnel_test, the_connect_and_the_request_inside_are_exact) {
    struct row {
        std::vector<std::string> options;
        std::string url;
        std::string connect;  // the CONNECT head
        std::string inside;   // the request inside the tunnel
    };
    const std::vector<row> rows = {
        {{},
         "http://e.test/p?q#part",
         "CONNECT e.test:80 HTTP/1.1\r\nHost: e.test:80\r\n\r\n",
         "GET /p?q HTTP/1.0\r\nHost: e.test\r\nAccept: */*\r\n\r\n"},
        {{},
         "HTTP://e.test:8080",
         "CONNECT e.test:8080 HTTP/1.1\r\nHost: e.test:8080\r\n\r\n",
         "GET / HTTP/1.0\r\nHost: e.test:8080\r\nAccept: */*\r\n\r\n"},
        {{},
         "http://e.test?x=1",
         "CONNECT e.test:80 HTTP/1.1\r\nHost: e.test:80\r\n\r\n",
         "GET /?x=1 HTTP/1.0\r\nHost: e.test\r\nAccept: */*\r\n\r\n"},
        {{},
         "http://u:pw@[::1]:8080/a",
         "CONNECT [::1]:8080 HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n",
         "GET /a HTTP/1.0\r\nHost: [::1]:8080\r\nAccept: */*\r\n\r\n"},
        {{"-k", "-r", "-i", "981173106", "-t", "3"},
         "http://e.test/",
         "CONNECT e.test:80 HTTP/1.1\r\nHost: e.test:80\r\n\r\n",
         "TRACE / HTTP/1.0\r\nHost: e.test\r\nPragma: no-cache\r\nAccept: */*\r\n"
         "If-Modified-Since: Sat, 03 Feb 2001 04:05:06 GMT\r\nMax-Forwards: 3\r\n"
         "Connection: keep-alive\r\n\r\n"},
        // The cache's credentials go on the CONNECT only.
        {{"-a", "-H", "Proxy-Authorization: Basic dTpw\\nX-A: 1\\nproxy-x: 2\\n"},
         "http://e.test:81/",
         "CONNECT e.test:81 HTTP/1.1\r\nHost: e.test:81\r\nProxy-Authorization: Basic dTpw\r\n"
         "proxy-x: 2\r\n\r\n",
         "GET / HTTP/1.0\r\nHost: e.test:81\r\nX-A: 1\r\n\r\n"},
        // --proxy-user's line goes on the CONNECT, before the -H lines for it.
        {{"--proxy-user", "u:p", "-H", "Proxy-X: 1\\nX-A: 2"},
         "http://e.test/",
         "CONNECT e.test:80 HTTP/1.1\r\nHost: e.test:80\r\nProxy-Authorization: Basic dTpw\r\n"
         "Proxy-X: 1\r\n\r\n",
         "GET / HTTP/1.0\r\nHost: e.test\r\nAccept: */*\r\nX-A: 2\r\n\r\n"},
        {{"-m", "HEAD", "-H", "Proxy-Authorization: Basic dTpw"},
         "http://e.test/",
         "CONNECT e.test:80 HTTP/1.1\r\nHost: e.test:80\r\nProxy-Authorization: Basic dTpw\r\n\r\n",
         "HEAD / HTTP/1.0\r\nHost: e.test\r\nAccept: */*\r\n\r\n"},
    };
    for (const row &r : rows) {
        scripted_cache cache({.reply = origin_reply, .tunnel_reply = opened});
        std::vector<std::string> arguments = r.options;
        arguments.insert(arguments.begin(), "-C");
        arguments.push_back(r.url);
        const client_result result = run_client(with_cache(cache, arguments));
        EXPECT_EQ(result.status, 0) << r.url << result.err;
        EXPECT_EQ(result.err, "") << r.url;
        EXPECT_EQ(result.out, origin_reply) << r.url;
        const tunnel_bytes sent = first_connection(cache);
        EXPECT_EQ(sent.connect, r.connect) << r.url;
        EXPECT_EQ(sent.inside, r.inside) << r.url;
    }
}

TEST(client_tunnel_test, an_upload_goes_inside_the_tunnel) {
    scripted_cache cache({.reply = origin_reply, .tunnel_reply = opened});
    // The body is over 65536 bytes, so it cannot pass through a 64 KiB buffer in one go.
    const std::string body(70000, 'u');
    const temp_file file_made(body);
    const std::string file = file_made.path();
    const client_result r =
        run_client(with_cache(cache, {"-C", "-m", "PUT", "-P", file, "http://e.test/up"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, origin_reply);
    const tunnel_bytes sent = first_connection(cache);
    // Head and body are compared as one string, so a byte lost, added or moved between them would
    // show. The CONNECT must not carry the Content-length, which describes the upload inside.
    EXPECT_EQ(sent.inside,
              "PUT /up HTTP/1.0\r\nHost: e.test\r\nContent-length: 70000\r\n"
              "Accept: */*\r\n\r\n" +
                  body);
}

// The reply head is read to its end and not further: what the cache sends
// with it already belongs to the origin, and reaches standard output whole,
// whichever way standard output takes it.
TEST(client_tunnel_test, origin_bytes_in_the_segment_of_the_cache_reply_are_the_reply) {
    const std::string body(200000, 'b');
    // This reply has no length, so its end is the end of the connection.
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\n" + body;
    // The second head begins with an interim 100 reply. The client has to read past that blank
    // line to the final 200 before the tunnel counts as open, and neither head may reach the
    // output.
    for (const std::string &head : std::vector<std::string>{
             opened, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n"}) {
        // The origin's own reply is empty, so whatever the client prints can only have come in
        // behind the cache's head.
        scripted_cache cache({.reply = "", .tunnel_reply = head + reply});
        const client_result r = run_client(with_cache(cache, {"-C", "http://e.test/"}));
        EXPECT_EQ(r.status, 0) << r.err;
        // Comparing inside EXPECT_TRUE keeps 200000 bytes of body out of a failure message; the
        // size is printed instead.
        EXPECT_TRUE(r.out == reply) << head << ": " << r.out.size() << " bytes";
        EXPECT_EQ(first_connection(cache).inside,
                  "GET / HTTP/1.0\r\nHost: e.test\r\nAccept: */*\r\n\r\n");
    }
    // Into a regular file the kernel moves the reply: still whole.
    scripted_cache cache({.reply = "", .tunnel_reply = opened + reply});
    const temp_file path_made("");
    const std::string path = path_made.path();
    // The test opened this descriptor and closes it itself once the client has ended, before it
    // reads the file back.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const client_result r =
        run_client(with_cache(cache, {"-C", "http://e.test/"}), {.stdout_fd = fd});
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_content(path) == reply);
}

TEST(client_tunnel_test, a_reply_head_in_pieces_still_opens_the_tunnel) {
    const std::string head = "HTTP/1.1 200 OK\r\nVia: 1.1 cache\r\n\r\n";
    // The head is 35 bytes long and its closing CR LF CR LF sits at offsets 31 to 34. Pieces of 1
    // and 2 cut between a CR and its LF, pieces of 3 cut the four bytes into two pairs, and with 7
    // the last piece holds all four. The end must be found in each of these cases.
    for (std::size_t piece : {1, 2, 3, 7}) {
        scripted_cache cache({.reply = origin_reply,
                              .piece_delay_ms = 2,
                              .tunnel_reply = head,
                              .tunnel_piece_size = piece});
        const client_result r = run_client(with_cache(cache, {"-C", "http://e.test/"}));
        EXPECT_EQ(r.status, 0) << piece << r.err;
        EXPECT_EQ(r.out, origin_reply) << piece;
    }
}

TEST(client_tunnel_test, a_cache_that_will_not_tunnel_is_told_apart) {
    struct row {
        cache_script script;
        std::string message;
    };
    const std::string refused =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
        "Content-Length: 12\r\n\r\nlog in first";
    const std::vector<row> rows = {
        {{.reply = origin_reply, .tunnel_reply = refused},
         "the cache answered 407 Proxy Authentication Required"},
        {{.reply = origin_reply, .tunnel_reply = "HTTP/1.0 403 Forbidden\r\n\r\n"},
         "the cache answered 403 Forbidden"},
        {{.reply = origin_reply, .tunnel_reply = "HTTP/1.1 502\r\n\r\n"}, "the cache answered 502"},
        {{.reply = origin_reply, .tunnel_reply = opened, .tunnel_close_after = 0},
         "the cache closed the connection"},
        // Closed inside the head, and after an interim head only.
        {{.reply = origin_reply, .tunnel_reply = opened, .tunnel_close_after = 20},
         "the cache closed the connection"},
        {{.reply = origin_reply,
          .tunnel_reply = "HTTP/1.1 100 Continue\r\n\r\n" + opened,
          .tunnel_close_after = 25},
         "the cache closed the connection"},
        {{.reply = origin_reply, .tunnel_reply = "SSH-2.0-OpenSSH_9.2\r\n\r\n"},
         "the cache's reply is not HTTP"},
        // A head that fills its 64 KiB without its empty line, the connection
        // held open: too long, not a close.
        {{.reply = origin_reply,
          .tunnel_reply = "HTTP/1.1 200 OK\r\n" + std::string(70 * 1024, 'a'),
          .tunnel_stall_after = 17 + 70 * 1024},
         "the cache's reply head is over 64 KiB"},
    };
    for (const row &r : rows) {
        scripted_cache cache(r.script);
        const client_result result = run_client(with_cache(cache, {"-C", "http://e.test:8080/"}));
        EXPECT_EQ(result.status, 1) << r.message;
        EXPECT_EQ(result.out, "") << r.message;
        EXPECT_EQ(result.err, "client: ERROR: Cannot tunnel to e.test:8080: " + r.message + "\n");
        // Nothing is sent into a tunnel that did not open.
        EXPECT_EQ(first_connection(cache).inside, "") << r.message;
    }
}

TEST(client_tunnel_test, a_refused_tunnel_in_a_series_is_a_failure_line_and_the_json_error) {
    scripted_cache cache({.reply = origin_reply,
                          .tunnel_reply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"});
    const client_result r = run_client(
        with_cache(cache, {"-C", "-g", "2", "-I", "0.01", "-c", "-J", "http://e.test/"}));
    EXPECT_EQ(r.status, 1);
    const std::string text = "Cannot tunnel to e.test:80: the cache answered 403 Forbidden";
    const std::regex failed(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[[12]\]: failed: (.*))");
    int failure_lines = 0;
    std::smatch match;
    for (std::size_t start = 0, end; (end = r.err.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = r.err.substr(start, end - start);
        if (!std::regex_match(line, match, failed)) continue;
        EXPECT_EQ(match[1], text);
        ++failure_lines;
    }
    EXPECT_EQ(failure_lines, 2) << r.err;
    const std::vector<ordered_json> objects = json_lines<ordered_json>(r.out);
    ASSERT_EQ(objects.size(), 3u) << r.out;
    EXPECT_EQ(objects[0]["error"], text);
    EXPECT_TRUE(objects[0]["tunnel"].is_null());
    EXPECT_EQ(objects[2]["failed"], 2);
}

// The time limit covers the wait for the cache's reply to the CONNECT.
TEST(client_tunnel_test, a_cache_reply_that_stalls_past_the_limit_times_out) {
    {
        // The cache sends the nine bytes "HTTP/1.1 " and then goes quiet, so the head is begun but
        // never finished. A single run is ended by the alarm signal itself.
        scripted_cache cache(
            {.reply = origin_reply, .tunnel_reply = opened, .tunnel_stall_after = 9});
        const client_result r = run_client(with_cache(cache, {"-C", "-T", "1", "http://e.test/"}));
        EXPECT_EQ(r.signal, SIGALRM);
        EXPECT_EQ(r.out, "");
    }
    scripted_cache cache({.reply = origin_reply, .tunnel_reply = opened, .tunnel_stall_after = 9});
    // In a series the same limit makes a failure line instead of ending the client, so the run
    // exits with status 1. Finding [2] as well shows that the limit is set anew for the second
    // exchange.
    const client_result r = run_client(
        with_cache(cache, {"-C", "-T", "1", "-g", "2", "-I", "0.01", "-c", "http://e.test/"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[1]: failed: Connection timed out\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[2]: failed: Connection timed out\n"), std::string::npos) << r.err;
}

// And the TLS handshake: an origin that never answers the ClientHello.
TEST(client_tunnel_test, a_handshake_that_stalls_past_the_limit_times_out) {
    {
        scripted_cache cache({.reply = "", .tunnel_reply = opened});
        const client_result r = run_client(with_cache(cache, {"-C", "-T", "1", "https://e.test/"}));
        EXPECT_EQ(r.signal, SIGALRM);
        EXPECT_EQ(r.out, "");
    }
    scripted_cache cache({.reply = "", .tunnel_reply = opened});
    const client_result r = run_client(with_cache(
        cache, {"-C", "-T", "1", "-g", "2", "-I", "0.01", "-c", "-J", "https://e.test/"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[2]: failed: Connection timed out\n"), std::string::npos) << r.err;
    const std::vector<ordered_json> objects = json_lines<ordered_json>(r.out);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]["error"], "Connection timed out");
    EXPECT_FALSE(objects[0]["tunnel"].is_null());
    EXPECT_TRUE(objects[0]["tls"].is_null());
}

TEST(client_tunnel_test, urls_and_files_that_cannot_be_used_stop_before_anything_is_sent) {
    // One cache serves all rows and would open a tunnel for any of them, so its connection count
    // of 0 at the end shows that the client stopped by itself each time.
    scripted_cache cache({.reply = origin_reply, .tunnel_reply = opened});
    struct row {
        std::vector<std::string> arguments;
        std::string err;
    };
    // This file can be read but holds no PEM block, which sets it apart from the missing file and
    // the directory in the rows below.
    const temp_file empty_pem_made("not a certificate\n");
    const std::string empty_pem = empty_pem_made.path();
    // The first three URLs fail on the scheme, on an empty host and on a port above 65535. The CA
    // file is checked before connecting, and the rows give its name both as a separate argument
    // and after an equals sign.
    const std::vector<row> rows = {
        {{"-C", "ftp://e.test/"},
         "client: ERROR: -C needs an http:// or https:// URL with a host, not ftp://e.test/\n"},
        {{"-C", "http:///x"},
         "client: ERROR: -C needs an http:// or https:// URL with a host, not http:///x\n"},
        {{"-C", "http://e.test:99999/"},
         "client: ERROR: -C needs an http:// or https:// URL with a host, not "
         "http://e.test:99999/\n"},
        {{"-C", "--cacert", "/nonexistent/ca.pem", "https://e.test/"},
         "client: ERROR: cannot read CA file /nonexistent/ca.pem: No such file or directory\n"},
        {{"--cacert=/tmp", "-C", "https://e.test/"},
         "client: ERROR: cannot read CA file /tmp: Is a directory\n"},
        {{"-C", "--cacert", empty_pem, "https://e.test/"},
         "client: ERROR: cannot read CA file " + empty_pem + ": no certificate or crl found\n"},
    };
    for (const row &r : rows) {
        const client_result result = run_client(with_cache(cache, r.arguments));
        EXPECT_EQ(result.status, 1) << r.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, r.err);
    }
    EXPECT_EQ(cache.connections(), 0);
}

// Abbreviated long names stay what they were before the names existed.
TEST(client_tunnel_test, long_names_count_only_in_full) {
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\nx"});
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--insec", "http://e/"}, "client: unknown option --insec\n"},
        {{"--cacer", "x", "http://e/"}, "client: unknown option --cacer\n"},
        {{"--insecure=yes", "http://e/"}, "client: --insecure takes no value\n"},
        {{"--insec=yes", "http://e/"}, "client: unknown option --insec\n"},
        {{"--cacerts", "x", "http://e/"}, "client: unknown option --cacerts\n"},
    };
    for (const auto &[arguments, line] : rows) {
        const client_result r = run_client(with_cache(cache, arguments));
        EXPECT_EQ(r.status, 1) << arguments[0];
        EXPECT_EQ(r.err, line + usage_text()) << arguments[0];
    }
    // In full, without -C, they change nothing on the wire.
    const client_result r = run_client(with_cache(cache, {"--insecure", "http://e/"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "HTTP/1.0 200 OK\r\n\r\nx");
    cache.wait_idle();
    EXPECT_EQ(cache.received().back(), "GET http://e/ HTTP/1.0\r\nAccept: */*\r\n\r\n");
}

// An https:// URL starts TLS inside the tunnel: a ClientHello that names the
// host by SNI and offers http/1.1, or for an IP literal names nothing.
TEST(client_tunnel_test, https_starts_tls_inside_the_tunnel) {
    struct row {
        std::string url, connect_target;
        // Whether the host's name may appear in the ClientHello. SNI carries DNS names only, so an
        // IP literal must be absent from it.
        bool names_host;
    };
    for (const row &r : {row{"https://origin.test/x", "origin.test:443", true},
                         row{"https://127.0.0.7:8443/x", "127.0.0.7:8443", false}}) {
        // The cache closes as soon as the first TLS bytes arrive.
        scripted_cache cache({.reply = "", .tunnel_reply = opened, .close_in_tunnel = true});
        const client_result result = run_client(with_cache(cache, {"-C", r.url}));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        // The cache's close in the middle of the handshake is reported with the TLS library's own
        // reason text. The target shows port 443 when the https URL names none.
        EXPECT_EQ(result.err, "client: ERROR: TLS with " + r.connect_target +
                                  " failed: unexpected eof while reading\n");
        const tunnel_bytes sent = first_connection(cache);
        EXPECT_EQ(sent.connect, "CONNECT " + r.connect_target +
                                    " HTTP/1.1\r\nHost: " + r.connect_target + "\r\n\r\n");
        // A TLS record starts with a five-byte header, so the type of the handshake message is at
        // index 5 and at least six bytes must be there before it is read.
        ASSERT_GE(sent.inside.size(), 6u);
        EXPECT_EQ(sent.inside[0], '\x16');  // a handshake record
        EXPECT_EQ(sent.inside[5], '\x01');  // ClientHello
        // The ClientHello is not encrypted, so the protocol it offers and the host name can be
        // found by a plain search.
        EXPECT_NE(sent.inside.find("http/1.1"), std::string::npos);
        // Cuts at the first colon, so origin.test:443 gives origin.test. This works for the two
        // targets here but would not for an IPv6 literal.
        const std::string host = r.connect_target.substr(0, r.connect_target.find(':'));
        EXPECT_EQ(sent.inside.find(host) != std::string::npos, r.names_host) << r.url;
    }
}

// ---- measurement ------------------------------------------------------------

const std::string ms = R"((\d+\.\d{3}) ms)";
// Each use of ms adds one group, so groups 1 to 4 are connect, tunnel, first byte and total, 5 is
// the HTTP status and 6 the cache result. The string ms must stay defined above this line, because
// globals in one file are set up from top to bottom.
const std::regex tunnel_line(R"(.*\[\d+\]: \d+\.\d{3} secs, -?\d+\.\d{6} KB/s; connect )" + ms +
                             ", tunnel " + ms + ", first byte " + ms + ", total " + ms +
                             R"(, HTTP (\d{3}|-), cache (hit|miss|stale|-))");
// A reused connection has no connect or tunnel time, and the word "reused" stands in their place.
// A line from a new connection therefore cannot match.
const std::regex reused_line(
    R"(.*\[\d+\]: \d+\.\d{3} secs, -?\d+\.\d{6} KB/s; reused, first byte )" + ms + ", total " + ms +
    R"(, HTTP (\d{3}|-), cache (hit|miss|stale|-))");

// Needs a group that took part in a match: an empty text would make stod throw.
double ms_of(const std::ssub_match &text) { return std::stod(text.str()); }

// Returns the lines without their newlines. Empty lines are kept, but text after the last newline
// is dropped.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The tunnel's time is when the CONNECT reply ended: after the fixture's
// pause inside that head, and before the origin's reply, which the fixture
// holds back longer still.
TEST(client_tunnel_test, details_show_the_tunnel_between_connect_and_first_byte) {
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    // The head is 19 bytes, so a piece size of 17 sends the status line first and the closing CR
    // LF after a pause of 200 ms. The origin then waits 300 ms. The tunnel time must be at least
    // 200 ms, and the first byte at least 300 ms after it.
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\nX-Cache: HIT\r\n\r\nok",
                          .delay_ms = 300,
                          .piece_delay_ms = 200,
                          .tunnel_reply = head,
                          .tunnel_piece_size = head.size() - 2});
    const client_result r =
        run_client(with_cache(cache, {"-C", "-g", "1", "-D", "http://e.test/"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    std::smatch m;
    // The groups in m point into lines[0], so that string has to stay unchanged while they are
    // read.
    ASSERT_TRUE(std::regex_match(lines[0], m, tunnel_line)) << lines[0];
    const double connect = ms_of(m[1]), tunnel = ms_of(m[2]), first = ms_of(m[3]),
                 total = ms_of(m[4]);
    EXPECT_GE(tunnel, 200.0);
    EXPECT_GE(first - tunnel, 300.0);
    // All four times count from the same start, so they can only grow from one hop to the next.
    EXPECT_LE(connect, tunnel);
    EXPECT_LE(first, total);
    EXPECT_EQ(m[5], "200");
    EXPECT_EQ(m[6], "hit");
    EXPECT_EQ(lines[0].find("tls"), std::string::npos);
}

TEST(client_tunnel_test, json_gains_tunnel_and_tls_after_connect) {
    scripted_cache cache({.reply = origin_reply, .delay_ms = 50, .tunnel_reply = opened});
    const client_result r = run_client(with_cache(cache, {"-C", "-J", "http://e.test/"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<ordered_json> objects = json_lines<ordered_json>(r.out);
    ASSERT_EQ(objects.size(), 2u);
    const ordered_json &exchange = objects[0];
    EXPECT_EQ(keys_of(exchange), (std::vector<std::string>{
                                     "type", "seq", "time", "address", "connect", "tunnel", "tls",
                                     "first_byte", "total", "bytes", "status", "cache", "error"}));
    EXPECT_LE(exchange["connect"].get<double>(), exchange["tunnel"].get<double>());
    EXPECT_GE(exchange["first_byte"].get<double>() - exchange["tunnel"].get<double>(), 0.050);
    EXPECT_TRUE(exchange["tls"].is_null());
    EXPECT_EQ(exchange["bytes"], static_cast<int>(origin_reply.size()));
    EXPECT_EQ(exchange["status"], 200);
}

// ---- one kept connection ----------------------------------------------------

struct kept_case {
    std::string name;
    std::string reply;
    // How many requests the cache answers on one connection before it closes it.
    int requests_per_connection;
    // One flag for each of the three exchanges. The first is always false, since there is no
    // earlier connection to reuse.
    std::vector<bool> reused;  // of each exchange
    int connections;
};

TEST(client_tunnel_test, a_kept_connection_serves_the_series_while_the_peer_keeps_it) {
    const std::string body = "\r\nContent-Length: 2\r\n\r\nok";
    const std::vector<kept_case> cases = {
        {"HTTP/1.1 kept", "HTTP/1.1 200 OK" + body, 3, {false, true, true}, 1},
        {"HTTP/1.0 keep-alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive" + body,
         3,
         {false, true, true},
         1},
        {"closed by the peer", "HTTP/1.1 200 OK" + body, 1, {false, false, false}, 3},
        {"Connection: close",
         "HTTP/1.1 200 OK\r\nConnection: close" + body,
         3,
         {false, false, false},
         3},
        {"HTTP/1.0", "HTTP/1.0 200 OK" + body, 3, {false, false, false}, 3},
        {"unframed", "HTTP/1.1 200 OK\r\n\r\nok", 1, {false, false, false}, 3},
    };
    for (bool tunnel : {false, true}) {
        for (const kept_case &c : cases) {
            cache_script script{.reply = c.reply,
                                .requests_per_connection = c.requests_per_connection};
            if (tunnel) script.tunnel_reply = opened;
            scripted_cache cache(script);
            std::vector<std::string> arguments = {"-Q",   "-g", "3",  "-I",
                                                  "0.01", "-J", "-D", "http://e.test/"};
            if (tunnel) arguments.insert(arguments.begin(), "-C");
            const client_result r = run_client(with_cache(cache, arguments));
            const std::string shown = c.name + (tunnel ? " (tunnel)" : "");
            EXPECT_EQ(r.status, 0) << shown << r.err;
            cache.wait_idle();
            EXPECT_EQ(cache.connections(), c.connections) << shown;
            const std::vector<ordered_json> objects = json_lines<ordered_json>(r.out);
            ASSERT_EQ(objects.size(), 4u) << shown << r.out;
            const std::vector<std::string> lines = lines_of(r.err);
            ASSERT_GE(lines.size(), 3u) << shown;
            for (std::size_t i = 0; i < 3; ++i) {
                const ordered_json &o = objects[i];
                std::vector<std::string> keys = {"type",    "seq",    "time",
                                                 "address", "reused", "connect"};
                if (tunnel) keys.insert(keys.end(), {"tunnel", "tls"});
                keys.insert(keys.end(),
                            {"first_byte", "total", "bytes", "status", "cache", "error"});
                EXPECT_EQ(keys_of(o), keys) << shown;
                EXPECT_EQ(o["reused"], c.reused[i]) << shown << " " << i;
                EXPECT_EQ(o["connect"].is_null(), c.reused[i]) << shown << " " << i;
                if (tunnel) {
                    EXPECT_EQ(o["tunnel"].is_null(), c.reused[i]) << shown << " " << i;
                }
                EXPECT_TRUE(o["address"].is_string()) << shown << " " << i;
                EXPECT_EQ(o["bytes"], static_cast<int>(c.reply.size())) << shown;
                EXPECT_TRUE(o["error"].is_null()) << shown;
                std::smatch m;
                EXPECT_EQ(std::regex_match(lines[i], m, reused_line), c.reused[i])
                    << shown << ": " << lines[i];
            }
            // Every request asks for keep-alive, in the tunnel as Connection.
            const std::string line =
                tunnel ? "Connection: keep-alive\r\n" : "Proxy-Connection: keep-alive\r\n";
            for (const std::string &bytes : cache.received())
                EXPECT_NE(bytes.find(line), std::string::npos) << shown;
        }
    }
}

// A kept connection the peer closed as the next request went out: that
// exchange runs again on a new connection, once.
TEST(client_tunnel_test, a_kept_connection_found_closed_is_replaced) {
    scripted_cache cache({.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                          .requests_per_connection = 2,
                          .close_before_request = 2});
    const client_result r =
        run_client(with_cache(cache, {"-Q", "-g", "3", "-I", "0.01", "-J", "http://e.test/"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<ordered_json> objects = json_lines<ordered_json>(r.out);
    ASSERT_EQ(objects.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(objects[i]["reused"], false) << i;
        EXPECT_TRUE(objects[i]["error"].is_null()) << i;
    }
    EXPECT_EQ(objects[3]["ok"], 3);
    cache.wait_idle();
    // Each connection after the first carried the request the one before it dropped.
    EXPECT_EQ(cache.connections(), 3);
}

}  // namespace

namespace {

// With -Q a GET whose kept connection closed before the reply goes again
// and says so; a POST does not go again and fails. -D shows "retried" where
// "reused" would stand, and -J ends each object with "retried".
TEST(client_tunnel_test, a_kept_connection_found_closed_retries_only_an_idempotent_request) {
    struct row {
        std::string method;
        std::vector<bool> retried;  // of each of three exchanges
        std::vector<bool> failed;
        int connections;
    };
    const std::vector<row> rows = {
        {"GET", {false, true, true}, {false, false, false}, 3},
        {"POST", {false, false, false}, {false, true, false}, 2},
    };
    const std::regex retried_line(
        R"(.*\[\d+\]: \d+\.\d{3} secs, -?\d+\.\d{6} KB/s; retried, connect )" + ms +
        ", first byte " + ms + ", total " + ms + ", HTTP 200, cache -");
    for (const row &r : rows) {
        scripted_cache cache({.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                              .requests_per_connection = 2,
                              .close_before_request = 2});
        const client_result result = run_client(with_cache(
            cache, {"-Q", "-m", r.method, "-g", "3", "-I", "0.01", "-D", "-J", "http://e.test/"}));
        cache.wait_idle();
        EXPECT_EQ(cache.connections(), r.connections) << r.method;
        // Each exchange's request reached the cache once, or twice when retried.
        std::size_t requests = 0;
        for (const std::string &bytes : cache.received())
            for (std::size_t at = 0; (at = bytes.find(r.method + " ", at)) != std::string::npos;
                 ++at)
                ++requests;
        EXPECT_EQ(requests, 3u + static_cast<std::size_t>(
                                     std::count(r.retried.begin(), r.retried.end(), true)))
            << r.method;
        const std::vector<ordered_json> objects = json_lines<ordered_json>(result.out);
        ASSERT_EQ(objects.size(), 4u) << r.method << result.out;
        const std::vector<std::string> lines = lines_of(result.err);
        ASSERT_GE(lines.size(), 3u) << r.method;
        for (std::size_t i = 0; i < 3; ++i) {
            const ordered_json &o = objects[i];
            EXPECT_EQ(std::prev(o.end()).key(), "retried") << r.method << " " << i;
            EXPECT_EQ(o["retried"], r.retried[i]) << r.method << " " << i;
            EXPECT_EQ(o["error"].is_null(), !r.failed[i]) << r.method << " " << i;
            std::smatch m;
            EXPECT_EQ(std::regex_match(lines[i], m, retried_line), r.retried[i])
                << r.method << ": " << lines[i];
            if (r.failed[i]) {
                EXPECT_EQ(o["error"], "the kept connection closed before the reply");
                EXPECT_TRUE(o["reused"]);
                EXPECT_NE(lines[i].find(": failed: the kept connection closed before the reply"),
                          std::string::npos)
                    << lines[i];
            }
        }
        const long failures = std::count(r.failed.begin(), r.failed.end(), true);
        EXPECT_EQ(objects[3]["failed"], failures) << r.method;
    }
}

// Without -Q there is no "retried" key; with -D, -J or -c an exchange the
// cache closed without a byte is failed, and the classic line counts it.
TEST(client_tunnel_test, no_reply_byte_is_a_failure_where_exchanges_are_judged) {
    struct row {
        std::vector<std::string> options;
        bool failed;
    };
    const std::vector<row> rows = {
        {{"-J"}, true}, {{"-D"}, true}, {{"-c"}, true}, {{}, false}, {{"-Q", "-J"}, true}};
    const std::string text = "the cache closed the connection without a reply";
    for (const row &r : rows) {
        scripted_cache cache({.reply = ""});
        std::vector<std::string> arguments = {"-g", "2", "-I", "0.01"};
        arguments.insert(arguments.end(), r.options.begin(), r.options.end());
        arguments.push_back("http://e.test/");
        const client_result result = run_client(with_cache(cache, arguments));
        std::string shown;
        for (const std::string &o : r.options) shown += o + " ";
        EXPECT_EQ(cache.connections(), 2) << shown << result.err;
        const std::vector<std::string> lines = lines_of(result.err);
        ASSERT_GE(lines.size(), 2u) << shown << result.err;
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(lines[i].ends_with(": failed: " + text), r.failed) << shown << lines[i];
        EXPECT_EQ(result.status, r.failed ? 1 : 0) << shown << result.err;
        if (std::find(r.options.begin(), r.options.end(), "-J") == r.options.end()) continue;
        const std::vector<ordered_json> objects = json_lines<ordered_json>(result.out);
        ASSERT_EQ(objects.size(), 3u) << shown << result.out;
        EXPECT_EQ(objects[0]["error"], text) << shown;
        EXPECT_EQ(objects[2]["ok"], 0) << shown;
        const bool kept = r.options.front() == "-Q";
        EXPECT_EQ(objects[0].contains("retried"), kept) << shown;
    }
}

}  // namespace
