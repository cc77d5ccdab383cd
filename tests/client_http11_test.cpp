// --http1.1: the request line's version, the Host line from the URL, the
// reply read by its framing, and a pipe's upload sent chunked as it is read,
// against the scripted cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fed_pipe.h"
#include "random_bytes.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"

namespace {

const std::string ok_reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

client_result run_with_stdin(const std::string &content, const std::vector<std::string> &args) {
    fed_pipe source(content);
    client_setup setup;
    setup.stdin_fd = source.read_end;
    client_process p = start_client(args, setup);
    close(source.read_end);
    source.read_end = -1;
    return finish_client(p);
}

std::vector<std::string> with_port(const scripted_cache &cache, std::vector<std::string> args) {
    args.insert(args.end() - 1, {"-h", "127.0.0.1", "-p", std::to_string(cache.port())});
    return args;
}

// A chunked body's data, and its chunks' sizes; false when it is not one
// ending in the last-chunk with nothing after.
bool decode_chunked(const std::string &body, std::string &data, std::vector<std::size_t> &sizes) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t line_end = body.find("\r\n", at);
        if (line_end == std::string::npos) return false;
        const std::string line = body.substr(at, line_end - at);
        if (line.empty() || line.find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
        const std::size_t size = std::stoul(line, nullptr, 16);
        at = line_end + 2;
        if (size == 0) return body.substr(at) == "\r\n";
        if (at + size + 2 > body.size() || body.compare(at + size, 2, "\r\n") != 0) return false;
        data += body.substr(at, size);
        sizes.push_back(size);
        at += size + 2;
    }
}

TEST(client_http11_test, heads_say_http_1_1_with_the_host_of_the_url) {
    struct row {
        std::vector<std::string> arguments;  // the URL last
        std::string expected;
    };
    const std::vector<row> rows = {
        {{"--http1.1", "http://e.test/p"},
         "GET http://e.test/p HTTP/1.1\r\nHost: e.test\r\nAccept: */*\r\n\r\n"},
        // host[:port] as the URL gives it, without the user information.
        {{"--http1.1", "http://u:pw@E.test:8080/p?q#f"},
         "GET http://u:pw@E.test:8080/p?q#f HTTP/1.1\r\nHost: E.test:8080\r\nAccept: */*\r\n\r\n"},
        {{"--http1.1", "http://[::1]:81?x"},
         "GET http://[::1]:81?x HTTP/1.1\r\nHost: [::1]:81\r\nAccept: */*\r\n\r\n"},
        // No authority: the Host line is empty, as HTTP/1.1 asks.
        {{"--http1.1", "u"}, "GET u HTTP/1.1\r\nHost: \r\nAccept: */*\r\n\r\n"},
        {{"--http1.1", "127.0.0.1:80/x"},
         "GET 127.0.0.1:80/x HTTP/1.1\r\nHost: \r\nAccept: */*\r\n\r\n"},
        // A manager page names the cache in its URL.
        {{"--http1.1", "mgr:info"},
         "GET cache_object://127.0.0.1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n"},
        // The other lines as without it, in their places.
        {{"--http1.1", "-k", "-r", "-t", "2", "-O", "-H", "X-A: 1", "http://e/"},
         "TRACE http://e/ HTTP/1.1\r\nHost: e\r\nPragma: no-cache\r\nAccept: */*\r\n"
         "Max-Forwards: 2\r\nProxy-Connection: keep-alive\r\nCache-Control: only-if-cached\r\n"
         "X-A: 1\r\n\r\n"},
        // The user's own Host line stands alone: two would be refused.
        {{"--http1.1", "-H", "X-A: 1\\nhost: other.test", "http://e/"},
         "GET http://e/ HTTP/1.1\r\nAccept: */*\r\nX-A: 1\r\nhost: other.test\r\n\r\n"},
    };
    for (const row &c : rows) {
        scripted_cache cache({.reply = ok_reply});
        const client_result r = run_client(with_port(cache, c.arguments));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ok_reply);
        ASSERT_EQ(cache.received().size(), 1u) << c.expected;
        EXPECT_EQ(cache.received()[0], c.expected);
    }
}

TEST(client_http11_test, the_reply_ends_at_its_framing_on_a_connection_left_open) {
    // The cache keeps the connection open: a client reading to the close
    // would wait for ever.
    const std::string body = random_bytes(100'000, 3);
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body;
    scripted_cache cache({.reply = reply, .keep_open = true});
    client_setup setup;
    setup.timeout_s = 20;
    const client_result r = run_client(with_port(cache, {"--http1.1", "http://e/"}), setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == reply) << r.out.size();
}

TEST(client_http11_test, a_pipe_goes_chunked_as_it_is_read) {
    struct row {
        std::string content;
        std::string body;  // exactly, for content written in one go
    };
    const row rows[] = {
        {"hi", "2\r\nhi\r\n0\r\n\r\n"},
        {std::string(26, 'z'), "1a\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n"},
        {"", "0\r\n\r\n"},  // an empty pipe: the last-chunk alone
    };
    for (const row &c : rows) {
        scripted_cache cache({.reply = ok_reply});
        const client_result r = run_with_stdin(
            c.content, with_port(cache, {"--http1.1", "-m", "PUT", "-P", "/dev/stdin", "u"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ok_reply);
        ASSERT_EQ(cache.received().size(), 1u);
        EXPECT_EQ(cache.received()[0],
                  "PUT u HTTP/1.1\r\nHost: \r\nTransfer-Encoding: chunked\r\nAccept: */*\r\n\r\n" +
                      c.body);
    }
}

TEST(client_http11_test, a_large_pipe_arrives_whole_in_chunks_within_the_buffer) {
    const std::string content = random_bytes(std::size_t{3} << 20, 5);
    scripted_cache cache({.reply = ok_reply});
    const client_result r = run_with_stdin(
        content, with_port(cache, {"--http1.1", "-m", "PUT", "-P", "/dev/stdin", "http://e/up"}));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cache.received().size(), 1u);
    const std::string got = cache.received()[0];
    const std::string head =
        "PUT http://e/up HTTP/1.1\r\nHost: e\r\nTransfer-Encoding: chunked\r\nAccept: */*\r\n\r\n";
    ASSERT_EQ(got.substr(0, head.size()), head);
    std::string data;
    std::vector<std::size_t> sizes;
    ASSERT_TRUE(decode_chunked(got.substr(head.size()), data, sizes));
    EXPECT_TRUE(data == content) << data.size() << " of " << content.size() << " bytes";
    // Each chunk is one read into the 256 KiB buffer, less its framing.
    for (const std::size_t size : sizes) EXPECT_LE(size, std::size_t{256} * 1024 - 20);
    EXPECT_GE(sizes.size(), 13u);
}

TEST(client_http11_test, a_file_or_a_series_keeps_its_length) {
    const temp_file file("hello");
    {
        scripted_cache cache({.reply = ok_reply});
        const client_result r =
            run_client(with_port(cache, {"--http1.1", "-m", "PUT", "-P", file.path(), "u"}));
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(cache.received().size(), 1u);
        EXPECT_EQ(cache.received()[0],
                  "PUT u HTTP/1.1\r\nHost: \r\nContent-length: 5\r\nAccept: */*\r\n\r\nhello");
    }
    // Each exchange of a series sends the same bytes: a pipe is spooled.
    scripted_cache cache({.reply = ok_reply});
    const client_result r =
        run_with_stdin("abc", with_port(cache, {"--http1.1", "-g", "2", "-I", "0.001", "-m", "PUT",
                                                "-P", "/dev/stdin", "u"}));
    EXPECT_EQ(r.status, 0) << r.err;
    cache.wait_idle();
    ASSERT_EQ(cache.received().size(), 2u);
    for (const std::string &request : cache.received())
        EXPECT_EQ(request,
                  "PUT u HTTP/1.1\r\nHost: \r\nContent-length: 3\r\nAccept: */*\r\n\r\nabc");
}

TEST(client_http11_test, inside_a_tunnel_the_origin_gets_http_1_1_and_the_chunks) {
    const std::string opened = "HTTP/1.1 200 Connection established\r\n\r\n";
    scripted_cache cache({.reply = ok_reply, .tunnel_reply = opened});
    const client_result r = run_with_stdin(
        "data",
        with_port(cache, {"-C", "--http1.1", "-m", "PUT", "-P", "/dev/stdin", "http://e.test/up"}));
    EXPECT_EQ(r.status, 0) << r.err;
    cache.wait_idle();
    ASSERT_EQ(cache.received().size(), 1u);
    EXPECT_EQ(
        cache.received()[0],
        "CONNECT e.test:80 HTTP/1.1\r\nHost: e.test:80\r\n\r\n"
        "PUT /up HTTP/1.1\r\nHost: e.test\r\nTransfer-Encoding: chunked\r\nAccept: */*\r\n\r\n"
        "4\r\ndata\r\n0\r\n\r\n");
}

}  // namespace
