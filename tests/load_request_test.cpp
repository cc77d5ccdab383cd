// The requests of a load run: the URL of each object, and the head that
// asks for it.
#include "load_request.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

struct compose_case {
    std::string name;
    std::string url;
    request_form form;
    std::string head;
};

TEST(load_request_test, heads_go_in_http_1_1_with_the_url_in_absolute_form_and_its_host) {
    const request_form plain{"GET", true, "Accept: */*\r\n\r\n"};
    const compose_case cases[] = {
        {"default port", "http://origin.test/a?b", plain,
         "GET http://origin.test/a?b HTTP/1.1\r\nHost: origin.test\r\nAccept: */*\r\n\r\n"},
        {"a port of its own", "http://origin.test:8080/", plain,
         "GET http://origin.test:8080/ HTTP/1.1\r\nHost: origin.test:8080\r\nAccept: */*\r\n\r\n"},
        {"the scheme's own port named", "http://origin.test:80/x", plain,
         "GET http://origin.test:80/x HTTP/1.1\r\nHost: origin.test\r\nAccept: */*\r\n\r\n"},
        {"an IPv6 literal keeps its brackets", "http://[::1]:81/", plain,
         "GET http://[::1]:81/ HTTP/1.1\r\nHost: [::1]:81\r\nAccept: */*\r\n\r\n"},
        {"user information is not the host", "http://u:p@origin.test/", plain,
         "GET http://u:p@origin.test/ HTTP/1.1\r\nHost: origin.test\r\nAccept: */*\r\n\r\n"},
        {"the user's own Host line",
         "http://origin.test/",
         {"HEAD", false, "Host: other.test\r\n\r\n"},
         "HEAD http://origin.test/ HTTP/1.1\r\nHost: other.test\r\n\r\n"},
    };
    for (const compose_case &c : cases) {
        std::array<char, 512> out{};
        const std::size_t length = compose_load_request(c.form, c.url, out);
        EXPECT_EQ(std::string(out.data(), length), c.head) << c.name;
    }
}

// Inside a tunnel the origin is asked for the target alone.
TEST(load_request_test, inside_a_tunnel_heads_carry_the_target_in_origin_form) {
    const request_form inside{"GET", true, "Accept: */*\r\n\r\n", true};
    const compose_case cases[] = {
        {"a path and query", "https://origin.test/a?b", inside,
         "GET /a?b HTTP/1.1\r\nHost: origin.test\r\nAccept: */*\r\n\r\n"},
        {"no path", "https://origin.test:8443", inside,
         "GET / HTTP/1.1\r\nHost: origin.test:8443\r\nAccept: */*\r\n\r\n"},
        {"a query alone gets its path", "http://origin.test?q=1", inside,
         "GET /?q=1 HTTP/1.1\r\nHost: origin.test\r\nAccept: */*\r\n\r\n"},
        {"the fragment stays home", "https://[::1]:443/x#top", inside,
         "GET /x HTTP/1.1\r\nHost: [::1]\r\nAccept: */*\r\n\r\n"},
    };
    for (const compose_case &c : cases) {
        std::array<char, 512> out{};
        const std::size_t length = compose_load_request(c.form, c.url, out);
        EXPECT_EQ(std::string(out.data(), length), c.head) << c.name;
    }
}

TEST(load_request_test, a_head_that_does_not_fit_is_not_composed) {
    const request_form form{"GET", true, "\r\n"};
    const std::string url = "http://o.test/x";
    const std::string whole = "GET " + url + " HTTP/1.1\r\nHost: o.test\r\n\r\n";
    std::vector<char> out(whole.size());
    EXPECT_EQ(compose_load_request(form, url, out), whole.size());
    std::vector<char> short_by_one(whole.size() - 1);
    EXPECT_EQ(compose_load_request(form, url, short_by_one), 0u);
}

TEST(load_request_test, numbered_urls_put_the_object_in_every_mark) {
    url_set set;
    set.source = url_source::numbered;
    set.url = "http://o{n}.test/obj/{n}.bin";
    std::array<char, 64> space{};
    EXPECT_EQ(url_of_object(set, 7, space), "http://o7.test/obj/7.bin");
    EXPECT_EQ(url_of_object(set, 1234567890123, space),
              "http://o1234567890123.test/obj/1234567890123.bin");
    std::array<char, 20> small{};
    EXPECT_EQ(url_of_object(set, 7, small), "") << "does not fit";
    set.source = url_source::single;
    set.url = "http://o.test/{n}";
    EXPECT_EQ(url_of_object(set, 7, space), "http://o.test/{n}");
}

TEST(load_request_test, listed_urls_are_the_lines_of_a_text_without_their_ends) {
    const std::string text = "http://a.test/1\r\n\n  \nhttp://b.test/2\n\t\r\nhttp://c.test/3";
    ASSERT_EQ(count_url_lines(text), 3u);
    std::array<std::uint64_t, 3> starts{};
    std::array<std::uint32_t, 3> lengths{};
    EXPECT_EQ(index_url_lines(text, starts, lengths), 15u);
    url_set set;
    set.source = url_source::listed;
    set.text = text;
    set.starts = starts;
    set.lengths = lengths;
    EXPECT_EQ(listed_count(set), 3);
    EXPECT_EQ(url_of_object(set, 1, {}), "http://a.test/1");
    EXPECT_EQ(url_of_object(set, 2, {}), "http://b.test/2");
    EXPECT_EQ(url_of_object(set, 3, {}), "http://c.test/3");
    EXPECT_EQ(url_of_object(set, 4, {}), "");
    EXPECT_EQ(url_of_object(set, 0, {}), "");
    EXPECT_EQ(count_url_lines(""), 0u);
    EXPECT_EQ(count_url_lines("\n \r\n\t\n"), 0u);
}

TEST(load_request_test, a_host_line_among_the_users_lines_is_found_in_any_case) {
    EXPECT_TRUE(has_host_line("Host: a\r\n"));
    EXPECT_TRUE(has_host_line("X-A: 1\r\nhOsT:b\r\n"));
    EXPECT_FALSE(has_host_line("X-Host: a\r\n"));
    EXPECT_FALSE(has_host_line("Hostile: a\r\n"));
    EXPECT_FALSE(has_host_line(""));
}

}  // namespace
