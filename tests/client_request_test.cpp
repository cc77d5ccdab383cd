// The request head as the cache receives it, for each option.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"

namespace {

// Runs the client against a scripted cache and compares what it sends and prints with exact text.
// The cache is built first because the client's arguments need its port; run_client then returns
// the exit status and the two output texts, and the cache's recorded requests and connection count
// are read after that. Port choices that reach no cache are told by the address and port in the
// error message. The reply here is complete, with a length that matches its two-byte body, so a
// run that gets it ends with status 0.
const std::string ok_reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct head_case {
    std::vector<std::string> options;  // before -p PORT and the URL
    std::string url;
    std::string expected;  // what the cache receives, whole
};

TEST(client_request_test, heads_reach_the_cache_byte_for_byte) {
    const head_case cases[] = {
        {{}, "http://example.com/", "GET http://example.com/ HTTP/1.0\r\nAccept: */*\r\n\r\n"},
        {{"-r", "-a", "-i", "0", "-t", "0", "-k"},
         "http://e/",
         "TRACE http://e/ HTTP/1.0\r\nPragma: no-cache\r\nMax-Forwards: 0\r\nProxy-Connection: "
         "keep-alive\r\n\r\n"},
        {{"-i", "784111777"},
         "http://e/",
         "GET http://e/ HTTP/1.0\r\nAccept: */*\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 "
         "GMT\r\n\r\n"},
        {{"-H", "X-A: 1\\nX-B: 2\\n"},
         "http://e/",
         "GET http://e/ HTTP/1.0\r\nAccept: */*\r\nX-A: 1\r\nX-B: 2\r\n\r\n"},
        {{"-H", "X-A: 1\\n", "-H", ""}, "u", "GET u HTTP/1.0\r\nAccept: */*\r\nX-A: 1\r\n\r\n"},
        // A text without its last line end gets one, so the head still ends.
        {{"-T", "5", "-H", "X-Debug: 1"},
         "u",
         "GET u HTTP/1.0\r\nAccept: */*\r\nX-Debug: 1\r\n\r\n"},
        {{"-T", "5", "-H", "X-A: 1\\nX-B: 2"},
         "u",
         "GET u HTTP/1.0\r\nAccept: */*\r\nX-A: 1\r\nX-B: 2\r\n\r\n"},
        {{"-T", "5", "-H", "X-A: 1\\"}, "u", "GET u HTTP/1.0\r\nAccept: */*\r\nX-A: 1\\\r\n\r\n"},
        {{"-H", "X-A: 1\\n", "-H", "X-C: 3\\n"},
         "u",
         "GET u HTTP/1.0\r\nAccept: */*\r\nX-C: 3\r\n\r\n"},
        {{"-t", "5", "-m", "HEAD"},
         "u",
         "HEAD u HTTP/1.0\r\nAccept: */*\r\nMax-Forwards: 5\r\n\r\n"},
        {{"-m", "HEAD", "-t", "2"},
         "u",
         "TRACE u HTTP/1.0\r\nAccept: */*\r\nMax-Forwards: 2\r\n\r\n"},
        {{"-m", "PURGE", "-m", "OPTIONS"}, "*", "OPTIONS * HTTP/1.0\r\nAccept: */*\r\n\r\n"},
        {{"-i", "abc"}, "u", "GET u HTTP/1.0\r\nAccept: */*\r\n\r\n"},
        // A later -i that is no number drops the date an earlier one set.
        {{"-i", "784111777", "-i", "abc"}, "u", "GET u HTTP/1.0\r\nAccept: */*\r\n\r\n"},
        {{"-i", " \t784111777"},
         "u",
         "GET u HTTP/1.0\r\nAccept: */*\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 "
         "GMT\r\n\r\n"},
        {{"-v", "-v", "-s"}, "u", "GET u HTTP/1.0\r\nAccept: */*\r\n\r\n"},
        {{}, "mgr:info", "GET cache_object://localhost/info HTTP/1.0\r\nAccept: */*\r\n\r\n"},
        {{"-h", "127.0.0.1"},
         "mgr:menu",
         "GET cache_object://127.0.0.1/menu HTTP/1.0\r\nAccept: */*\r\n\r\n"},
        {{}, "Mgr:info", "GET Mgr:info HTTP/1.0\r\nAccept: */*\r\n\r\n"},
        {{},
         "a url with spaces\tand tabs",
         "GET a url with spaces\tand tabs HTTP/1.0\r\nAccept: */*\r\n\r\n"},
        // The cache's credentials: RFC 7617's example, after the -O line and
        // before the -H lines; the password may hold colons, and be empty.
        {{"-H", "X-A: 1", "--proxy-user", "Aladdin:open sesame", "-O"},
         "u",
         "GET u HTTP/1.0\r\nAccept: */*\r\nCache-Control: only-if-cached\r\n"
         "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nX-A: 1\r\n\r\n"},
        {{"--proxy-user=u:p:q"},
         "u",
         "GET u HTTP/1.0\r\nAccept: */*\r\nProxy-Authorization: Basic dTpwOnE=\r\n\r\n"},
        {{"--proxy-user", "u:"},
         "u",
         "GET u HTTP/1.0\r\nAccept: */*\r\nProxy-Authorization: Basic dTo=\r\n\r\n"},
    };
    for (const head_case &c : cases) {
        scripted_cache cache({.reply = ok_reply});
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-p", std::to_string(cache.port()), c.url});
        const client_result r = run_client(args);
        EXPECT_EQ(r.status, 0) << c.url << r.err;
        ASSERT_EQ(cache.received().size(), 1u) << c.url;
        EXPECT_EQ(cache.received()[0], c.expected);
    }
}

TEST(client_request_test, port_values_that_mean_the_default) {
    // Only the default port reaches nothing here; the message shows which was used.
    for (const char *port : {"0", "-5", "abc", ""}) {
        const client_result r = run_client({"-h", "127.0.0.1", "-p", port, "http://e/"});
        // rfind with position 0 matches only at the start of the text, so this is a prefix test;
        // the system's reason after the port is left open.
        EXPECT_EQ(r.err.rfind("client: ERROR: Cannot connect to 127.0.0.1:3128", 0), 0u)
            << port << r.err;
    }
}

TEST(client_request_test, port_text_after_white_space_or_an_earlier_port) {
    scripted_cache cache({.reply = ok_reply});
    const std::string port = std::to_string(cache.port());
    // Each reaches this cache: leading white space is skipped, and a later
    // -p that is no number leaves the earlier port.
    const std::vector<std::vector<std::string>> cases = {
        {"-p", " " + port},
        {"-p", "\t " + port},
        {"-p", port, "-p", "abc"},
        {"-p", port, "-p", ""},
    };
    // One cache serves all the cases, so its connection count keeps growing. The expected count is
    // raised by one inside the check below, which shows that each run connected exactly once.
    int expected_connections = 0;
    for (std::vector<std::string> args : cases) {
        args.push_back("u");
        const client_result r = run_client(args);
        EXPECT_EQ(r.status, 0) << args[1] << r.err;
        EXPECT_EQ(r.out, ok_reply);
        EXPECT_EQ(cache.connections(), ++expected_connections) << args[1];
    }
    // A later 0 is not "no number": it means the default.
    const client_result zero = run_client({"-h", "127.0.0.1", "-p", port, "-p", "0", "u"});
    EXPECT_EQ(zero.err.rfind("client: ERROR: Cannot connect to 127.0.0.1:3128", 0), 0u) << zero.err;
}

TEST(client_request_test, port_above_16_bits_is_refused_before_connecting) {
    // Cut to 16 bits, port + 65536 would reach this cache.
    scripted_cache cache({.reply = ok_reply});
    const std::string beyond = std::to_string(cache.port() + 65536);
    const client_result r = run_client({"-p", beyond, "http://e/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: -p " + beyond + ": a port is 1 to 65535\n" + usage_text());
    EXPECT_EQ(cache.connections(), 0);
    // The largest port is still a port.
    const client_result top = run_client({"-h", "127.0.0.1", "-p", "65535", "-T", "2", "u"});
    EXPECT_EQ(top.err.rfind("client: ERROR: Cannot connect to 127.0.0.1:65535: ", 0), 0u)
        << top.err;
}

TEST(client_request_test, verbose_echoes_the_head) {
    scripted_cache cache({.reply = ok_reply});
    const client_result r = run_client({"-v", "-p", std::to_string(cache.port()), "http://e/"});
    // The closing quote follows the blank line that ends the head, so the echo covers the whole
    // head, and nothing else may appear on standard error.
    EXPECT_EQ(r.err, "headers: 'GET http://e/ HTTP/1.0\r\nAccept: */*\r\n\r\n'\n");
    EXPECT_EQ(r.out, ok_reply);
}

// The URL is the last argument: a port typed after it is taken for the
// value of -p, and the URL is missing, which is said before anything is sent.
TEST(client_request_test, a_port_after_the_url_leaves_no_url) {
    scripted_cache cache({.reply = ok_reply});
    const std::string port = std::to_string(cache.port());
    const client_result r = run_client({"http://e/", "-p", port});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: no URL (" + port + " is the value of -p)\n" + usage_text());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(cache.connections(), 0);
}

TEST(client_request_test, bind_to_a_local_address) {
    scripted_cache cache({.reply = ok_reply});
    const client_result r =
        run_client({"-l", "127.0.0.1", "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ok_reply);
}

TEST(client_request_test, longest_texts_that_fit_are_sent_whole) {
    scripted_cache cache({.reply = ok_reply});
    // The URL alone uses up the limit of 5119 characters, so the method and version around it push
    // the head over. The run must fail before it connects.
    const std::string url(5119, 'u');
    const client_result r = run_client({"-a", "-p", std::to_string(cache.port()), url});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: ERROR: request head too long (more than 5119 characters).\n");
    EXPECT_EQ(cache.connections(), 0);

    // -a drops the Accept line, which leaves 17 characters around the URL: 3 for GET, 2 spaces, 8
    // for HTTP/1.0 and 4 for the line ends. The URL is then 5102 long and the head exactly 5119.
    const std::string fitting(5119 - std::string("GET  HTTP/1.0\r\n\r\n").size(), 'u');
    const client_result fits = run_client({"-a", "-p", std::to_string(cache.port()), fitting});
    EXPECT_EQ(fits.status, 0) << fits.err;
    // The refused run opened no connection, so the one request recorded belongs to the second run.
    ASSERT_EQ(cache.received().size(), 1u);
    EXPECT_EQ(cache.received()[0], "GET " + fitting + " HTTP/1.0\r\n\r\n");
}

}  // namespace

namespace {

TEST(client_request_test, the_proxy_password_comes_from_its_file_first_line) {
    struct row {
        std::string content;  // the file's bytes
        std::string expected_credentials;
    };
    // base64 of "bob:" and the password.
    const row rows[] = {
        {"hunter2\nsecond line\n", "Ym9iOmh1bnRlcjI="},
        {"hunter2\r\n", "Ym9iOmh1bnRlcjI="},
        {"hunter2", "Ym9iOmh1bnRlcjI="},
        {"\nhunter2\n", "Ym9iOg=="},  // an empty first line: an empty password
        {"a b:c\n", "Ym9iOmEgYjpj"},
    };
    for (const row &c : rows) {
        const temp_file password(c.content);
        scripted_cache cache({.reply = ok_reply});
        const client_result r =
            run_client({"--proxy-user", "bob", "--proxy-password-file", password.path(), "-p",
                        std::to_string(cache.port()), "u"});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(cache.received().size(), 1u);
        EXPECT_EQ(cache.received()[0],
                  "GET u HTTP/1.0\r\nAccept: */*\r\nProxy-Authorization: Basic " +
                      c.expected_credentials + "\r\n\r\n")
            << c.content;
    }
    // A file that cannot be read stops the run before anything is sent.
    scripted_cache cache({.reply = ok_reply});
    const temp_dir folder;
    const client_result r =
        run_client({"--proxy-user", "bob", "--proxy-password-file", folder.path() + "/none", "-p",
                    std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "client: ERROR: cannot read password file " + folder.path() +
                         "/none: " + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(cache.connections(), 0);
}

}  // namespace
