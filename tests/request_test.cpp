#include "request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

// A command line parsed in the process, its words kept alive with the
// settings that point into them.
struct parsed {
    std::vector<std::string> words;
    std::vector<char *> argv;
    client_options settings;
    usage_note note;
    parse_problem problem = parse_problem::none;

    explicit parsed(std::vector<std::string> arguments) : words(std::move(arguments)) {
        words.insert(words.begin(), "client");
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        problem = parse_command_line(static_cast<int>(words.size()), argv.data(), settings, note);
    }
};

TEST(request_test, an_interval_of_half_a_second_however_written) {
    const std::pair<const char *, std::int64_t> rows[] = {
        {"+.5", 500'000},   {".5", 500'000},
        {"0.5", 500'000},   {"0.5009", 500'000},
        {"2", 2'000'000},   {"1.2345", 1'234'000},
        {"0.001", 1'000},   {" 1.", 1'000'000},
        {"+0.25", 250'000}, {"2147483.647", 2'147'483'647'000},
    };
    for (const auto &[text, microseconds] : rows) {
        const parsed p({"-g", "1", "-I", text, "u"});
        ASSERT_EQ(p.problem, parse_problem::none) << text << p.note.line();
        EXPECT_EQ(p.settings.ping_interval_us, microseconds) << text;
    }
}

// A -H text gets its last line end only where it fits with the text's end,
// and nothing past the text's room changes.
TEST(request_test, a_header_text_gets_its_line_end_where_it_fits) {
    const struct {
        std::size_t typed;
        std::size_t kept;
    } rows[] = {{1, 3}, {5117, 5119}, {5118, 5118}, {5119, 5119}};
    for (const auto &r : rows) {
        const parsed p({"-i", "784111777", "-H", std::string(r.typed, 'h'), "u"});
        ASSERT_EQ(p.problem, parse_problem::none) << r.typed;
        const std::string_view text(p.settings.extra_headers.data());
        EXPECT_EQ(text.size(), r.kept) << r.typed;
        EXPECT_EQ(text.substr(r.typed), r.kept > r.typed ? "\r\n" : "") << r.typed;
        EXPECT_EQ(p.settings.if_modified_since, 784111777) << r.typed;
    }
}

std::string head_of(const parsed &p) {
    EXPECT_EQ(p.problem, parse_problem::none) << p.note.line();
    return compose(p.settings);
}

// The options that shape the request, each by its letter and by its long
// name in both forms, make the same head.
TEST(request_test, long_names_make_the_same_head) {
    struct row {
        std::string letter;
        std::string name;
        std::vector<std::string> value;
        std::vector<std::string> with = {};  // in every form, and in the head without it
    };
    const row rows[] = {
        {"-a", "no-accept", {}},
        {"-r", "reload", {}},
        {"-k", "keep-alive", {}},
        {"-O", "only-if-cached", {}},
        {"-i", "if-modified-since", {"784111777"}},
        {"-m", "method", {"HEAD"}},
        {"-t", "trace-hops", {"3"}},
        {"-H", "header", {"X-A: 1\\nX-B: 2"}},
        {"-p", "port", {"80"}, {"-k"}},  // the port shows in the keep-alive line
    };
    for (const row &r : rows) {
        std::vector<std::string> letter = r.with;
        std::vector<std::string> apart = r.with;
        std::vector<std::string> joined = r.with;
        letter.push_back(r.letter);
        apart.push_back("--" + r.name);
        joined.push_back("--" + r.name);
        for (const std::string &value : r.value) {
            letter.push_back(value);
            apart.push_back(value);
            joined.back() += "=" + value;
        }
        for (std::vector<std::string> *form : {&letter, &apart, &joined}) form->push_back("u");
        const std::string expected = head_of(parsed(letter));
        std::vector<std::string> without = r.with;
        without.push_back("u");
        EXPECT_NE(expected, head_of(parsed(without))) << r.letter;
        EXPECT_EQ(head_of(parsed(apart)), expected) << r.name;
        EXPECT_EQ(head_of(parsed(joined)), expected) << r.name;
    }
}

}  // namespace
