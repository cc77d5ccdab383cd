/*
 * Checks request heads as exact text, so the order of the header lines and each line ending count
 * as much as their content. A test fills in client_options, and compose() passes them through
 * request_settings_for to the tool's compose_request, then returns the written part of the buffer
 * as a string. A length of 0 means that the head was refused.
 */
#include "request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "options.h"

namespace {

// The copy is unchecked: url and its terminator must fit the array.
client_options with_url(const char *url) {
    client_options s;
    std::strcpy(s.url.data(), url);
    return s;
}

// The head the options make, through the same settings the tool composes.
std::size_t compose_request(const client_options &s, bool upload, std::int64_t size,
                            text_buffer &head) {
    // No length and a length of 0 differ: a plain request has no Content-length line, an empty
    // upload sends "Content-length: 0".
    const std::optional<std::int64_t> length = upload ? std::optional(size) : std::nullopt;
    // Two arguments select the tool's overload, so this is no recursion.
    return compose_request(request_settings_for(s, length), head);
}

std::string compose(const client_options &s, bool upload = false, std::int64_t size = 0) {
    text_buffer head{};
    const std::size_t length = compose_request(s, upload, size, head);
    return std::string(head.data(), length);
}

TEST(request_test, heads_for_option_sets) {
    client_options plain = with_url("http://h/");
    EXPECT_EQ(compose(plain), "GET http://h/ HTTP/1.0\r\nAccept: */*\r\n\r\n");

    client_options all = with_url("http://h/");
    all.method = "TRACE";
    all.force_reload = true;
    all.omit_accept = true;
    // Zero is a real value here and must still produce its line.
    all.max_forwards = 0;
    all.keep_alive = true;
    EXPECT_EQ(compose(all),
              "TRACE http://h/ HTTP/1.0\r\nPragma: no-cache\r\nMax-Forwards: 0\r\n"
              "Proxy-Connection: keep-alive\r\n\r\n");

    client_options port80 = with_url("u");
    port80.keep_alive = true;
    // Port 80 turns the keep-alive line from Proxy-Connection into Connection.
    port80.cache_port = 80;
    EXPECT_EQ(compose(port80), "GET u HTTP/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n");

    client_options ims = with_url("u");
    ims.if_modified_since = 784111777;
    std::strcpy(ims.extra_headers.data(), "X-A: 1\r\n");
    EXPECT_EQ(compose(ims, true, 0),
              "GET u HTTP/1.0\r\nContent-length: 0\r\nAccept: */*\r\n"
              "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nX-A: 1\r\n\r\n");
}

TEST(request_test, only_if_cached_follows_the_keep_alive_line_and_precedes_extra_headers) {
    client_options s = with_url("u");
    s.only_if_cached = true;
    EXPECT_EQ(compose(s), "GET u HTTP/1.0\r\nAccept: */*\r\nCache-Control: only-if-cached\r\n\r\n");
    s.keep_alive = true;
    s.max_forwards = 2;
    std::strcpy(s.extra_headers.data(), "X-A: 1\r\n");
    EXPECT_EQ(compose(s),
              "GET u HTTP/1.0\r\nAccept: */*\r\nMax-Forwards: 2\r\n"
              "Proxy-Connection: keep-alive\r\nCache-Control: only-if-cached\r\nX-A: 1\r\n\r\n");
}

// The size is 2^32 + 1, which would read as 1 if cut to 32 bits.
TEST(request_test, content_length_of_large_files_is_exact) {
    EXPECT_EQ(compose(with_url("u"), true, 4294967297LL),
              "GET u HTTP/1.0\r\nContent-length: 4294967297\r\nAccept: */*\r\n\r\n");
}

TEST(request_test, head_that_does_not_fit_is_refused) {
    client_options s = with_url("u");
    // 5119 characters fit with the terminator; one more does not.
    const std::string fixed = "GET u HTTP/1.0\r\nAccept: */*\r\n\r\n";
    // The fixed part is 31 characters, so the filler is 5088. It goes in as it stands, without a
    // line ending of its own.
    const std::string filler(5119 - fixed.size(), 'x');
    std::strcpy(s.extra_headers.data(), filler.c_str());
    EXPECT_EQ(compose(s).size(), 5119u);
    std::strcat(s.extra_headers.data(), "y");
    text_buffer head{};
    // Called directly to see the returned 0, which compose() would turn into an empty string.
    EXPECT_EQ(compose_request(s, false, 0, head), 0u);
}

}  // namespace
