// Reading -h lists: each entry's host as typed and its port, and every bad form.
#include "cache_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using entries = std::vector<std::pair<std::string, int>>;

// The entries read from `text`, or none when it is refused.
std::pair<bool, entries> read(const std::string &text) {
    cache_list list;
    const bool ok = read_cache_list(text, list);
    entries got;
    for (std::size_t i = 0; ok && i < list.count; ++i)
        got.emplace_back(std::string(list.entries[i].host), list.entries[i].port);
    return {ok, got};
}

TEST(cache_list_test, entries_are_read_in_order_with_their_ports) {
    const std::pair<std::string, entries> rows[] = {
        {"localhost", {{"localhost", 0}}},
        {"cache1.example", {{"cache1.example", 0}}},
        {"cache1:8080", {{"cache1", 8080}}},
        {"10.0.0.1", {{"10.0.0.1", 0}}},
        {"10.0.0.1:3128", {{"10.0.0.1", 3128}}},
        {"[::1]", {{"[::1]", 0}}},
        {"[::1]:39128", {{"[::1]", 39128}}},
        {"[fe80::1%eth0]:1", {{"[fe80::1%eth0]", 1}}},
        // Bare IPv6: two colons or more, and the last group is no port.
        {"::1", {{"::1", 0}}},
        {"2001:db8::3128", {{"2001:db8::3128", 0}}},
        {"fe80::1%eth0", {{"fe80::1%eth0", 0}}},
        // Ports at both ends of their range, and leading zeros.
        {"a:1,b:65535,c:08080", {{"a", 1}, {"b", 65535}, {"c", 8080}}},
        {"127.0.0.1:39128,127.0.0.1:39129", {{"127.0.0.1", 39128}, {"127.0.0.1", 39129}}},
        {"edge,[::1]:81,::2,10.1.1.1", {{"edge", 0}, {"[::1]", 81}, {"::2", 0}, {"10.1.1.1", 0}}},
    };
    for (const auto &[text, expected] : rows) {
        const auto [ok, got] = read(text);
        EXPECT_TRUE(ok) << text;
        EXPECT_EQ(got, expected) << text;
    }
}

TEST(cache_list_test, bad_entries_refuse_the_whole_list) {
    const char *const rows[] = {
        "",            // no entry
        ",",           // two empty ones
        "a,",          // an empty last one
        ",a",          // an empty first one
        "a,,b",        // an empty one inside
        "a:",          // a colon and no port
        ":80",         // a port and no host
        "a:0",         // below the range
        "a:65536",     // above it
        "a:99999999",  // far above it
        "a:8o",        // not a number
        "a:+80",       // a sign is no digit
        "a:-1",        //
        "a: 80",       // nor a blank
        "[::1",        // an unclosed bracket
        "[::1:80",     //
        "[]",          // empty brackets
        "[]:80",       //
        "[::1]80",     // no colon before the port
        "[::1]:",      // a colon and no port
        "[::1]:0",     //
        "[::1]:x",     //
        "[::1]]",      // text after the bracket
        "ok,[::1",     // a bad entry after a good one
        "ok:1,bad:0",  //
    };
    for (const char *text : rows) EXPECT_FALSE(read(text).first) << '"' << text << '"';
}

TEST(cache_list_test, at_most_the_largest_list_is_read) {
    std::string largest = "c0";
    for (std::size_t i = 1; i < max_caches; ++i) largest += ",c" + std::to_string(i);
    const auto [ok, got] = read(largest);
    EXPECT_TRUE(ok);
    ASSERT_EQ(got.size(), max_caches);
    EXPECT_EQ(got.back().first, "c" + std::to_string(max_caches - 1));
    EXPECT_FALSE(read(largest + ",one-more").first);
}

TEST(cache_list_test, only_one_entry_without_a_port_is_a_plain_host) {
    const std::pair<std::string, bool> rows[] = {
        {"cache1", true},       {"::1", true},  {"[::1]", true},
        {"cache1:3128", false}, {"a,b", false}, {"[::1]:3128", false},
    };
    for (const auto &[text, plain] : rows) {
        cache_list list;
        ASSERT_TRUE(read_cache_list(text, list)) << text;
        EXPECT_EQ(is_plain_host(list), plain) << text;
    }
}

// A refused list says what is wrong first, and where: the entry's place
// from 1, and the port as typed.
TEST(cache_list_test, a_refused_list_names_its_first_fault) {
    struct row {
        std::string text;
        list_fault fault;
        std::size_t entry;
        std::string port;
    };
    std::string too_many = "c0";
    for (std::size_t i = 1; i <= max_caches; ++i) too_many += ",c" + std::to_string(i);
    const row rows[] = {
        {"", list_fault::empty_entry, 1, ""},
        {"a,,b", list_fault::empty_entry, 2, ""},
        {"a,", list_fault::empty_entry, 2, ""},
        {"[]", list_fault::empty_brackets, 1, ""},
        {"ok,[::1", list_fault::unclosed_bracket, 2, ""},
        {"[::1]80", list_fault::after_bracket, 1, ""},
        {":80", list_fault::no_host, 1, ""},
        {"a:", list_fault::no_port, 1, ""},
        {"[::1]:", list_fault::no_port, 1, ""},
        {"a:0", list_fault::bad_port, 1, "0"},
        {"ok:1,bad:65536,c:0", list_fault::bad_port, 2, "65536"},
        {"a:8o", list_fault::bad_port, 1, "8o"},
        {"[::1]:x", list_fault::bad_port, 1, "x"},
        {too_many, list_fault::too_many, max_caches + 1, ""},
        {"a," + std::string(max_listed_host + 1, 'h'), list_fault::host_too_long, 2, ""},
        {std::string(max_listed_host + 1, 'h') + ":80", list_fault::host_too_long, 1, ""},
    };
    for (const row &r : rows) {
        cache_list list;
        list_problem problem;
        EXPECT_FALSE(read_cache_list(r.text, list, problem)) << r.text;
        EXPECT_EQ(problem.fault, r.fault) << r.text;
        EXPECT_EQ(problem.entry, r.entry) << r.text;
        EXPECT_EQ(problem.port, r.port) << r.text;
        EXPECT_FALSE(list_fault_words(problem.fault).empty()) << r.text;
    }
    // The host the resolver takes as typed may be as long as it likes; the
    // longest listed one is still read.
    cache_list list;
    list_problem problem;
    EXPECT_TRUE(read_cache_list(std::string(max_listed_host + 1, 'h'), list, problem));
    EXPECT_EQ(problem.fault, list_fault::none);
    EXPECT_TRUE(read_cache_list("a," + std::string(max_listed_host, 'h'), list, problem));
}

}  // namespace
