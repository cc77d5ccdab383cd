// The hint after a 400 to a URL a cache cannot take, and when it is due.
#include "url_note.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_client.h"
#include "scripted_cache.h"

namespace {

TEST(url_note_test, which_urls_get_which_hint) {
    struct row {
        const char *url;
        bool tunnel;
        url_note note;
    };
    const row rows[] = {
        {"127.0.0.1:80/x", false, url_note::no_scheme},
        {"example.com/x", false, url_note::no_scheme},
        {"/x", false, url_note::no_scheme},
        {"", false, url_note::no_scheme},
        {"://x/", false, url_note::no_scheme},
        {"1http://x/", false, url_note::no_scheme},
        {"http:/x", false, url_note::no_scheme},
        {"http://example.com/", false, url_note::none},
        {"HTTP://example.com/", false, url_note::none},
        {"cache_object://localhost/info", false, url_note::none},
        {"svn+ssh.x-y://h/", false, url_note::none},
        {"https://example.com/", false, url_note::https_without_tunnel},
        {"HTTPS://example.com/", false, url_note::https_without_tunnel},
        {"https://example.com/", true, url_note::none},
        {"127.0.0.1:80/x", true, url_note::no_scheme},
    };
    for (const row &r : rows)
        EXPECT_EQ(url_note_for(r.url, r.tunnel), r.note) << r.url << " tunnel " << r.tunnel;
    EXPECT_TRUE(url_note_due(url_note::no_scheme, 400));
    EXPECT_FALSE(url_note_due(url_note::no_scheme, 401));
    EXPECT_FALSE(url_note_due(url_note::no_scheme, 399));
    EXPECT_FALSE(url_note_due(url_note::none, 400));
    EXPECT_EQ(url_note_text(url_note::none), "");
}

const std::string bad_request =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\nConnection: close\r\n\r\nbad";
const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string absolute_note =
    "client: note: caches need an absolute URL such as http://HOST/PATH\n";
const std::string tunnel_note = "client: note: https:// through a cache needs -C\n";

// The reply and the status stay; the hint follows on standard error, once.
TEST(url_note_test, a_400_to_a_url_a_cache_cannot_take_is_followed_by_its_hint) {
    struct row {
        const char *name;
        std::string url;
        std::string reply;
        std::vector<std::string> extra;
        std::string err;
        std::size_t piece_size = 0;
    };
    const row rows[] = {
        {"no scheme", "127.0.0.1:80/x", bad_request, {}, absolute_note},
        {"https without -C", "https://example.com/", bad_request, {}, tunnel_note},
        {"no scheme, silent", "example.com/x", bad_request, {"-s"}, absolute_note},
        {"absolute URL", "http://example.com/", bad_request, {}, ""},
        {"no scheme, 200", "127.0.0.1:80/x", ok, {}, ""},
        {"a 400 in pieces", "/x", bad_request, {}, absolute_note, 5},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        scripted_cache cache({.reply = c.reply, .piece_size = c.piece_size});
        std::vector<std::string> args = c.extra;
        args.insert(args.end(), {"-p", std::to_string(cache.port()), c.url});
        const client_result r = run_client(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const bool silent = !c.extra.empty();
        EXPECT_EQ(r.out, silent ? "" : c.reply);
        EXPECT_EQ(r.err, c.err);
    }
}

// In ping mode the hint comes once, after the first 400's report line.
TEST(url_note_test, ping_mode_tells_the_hint_once) {
    scripted_cache cache({.reply = bad_request});
    const client_result r =
        run_client({"-g", "3", "-I", "0.001", "-p", std::to_string(cache.port()), "e.test/x"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t count = 0;
    for (std::size_t at = r.err.find(absolute_note); at != std::string::npos;
         at = r.err.find(absolute_note, at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << r.err;
    const std::size_t first_line_end = r.err.find('\n');
    EXPECT_EQ(r.err.find(absolute_note), first_line_end + 1) << r.err;
}

}  // namespace
