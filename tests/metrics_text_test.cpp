// The metrics text: each family's samples read back from the text and
// compared with what the fixture's exchanges add up to, the histogram
// against the -G rows of the same series, the label values' escapes, and
// promtool's check of every kind of file (single, series, several caches,
// failures, hostile names).
#include "metrics_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "histogram.h"
#include "promtool.h"
#include "run_client.h"
#include "sample_records.h"
#include "temp_path.h"

namespace {

std::string text_of(std::span<const metrics_source> caches) {
    std::vector<char> space(metrics_text_bound(caches));
    text_sink out{space};
    format_metrics(out, caches);
    EXPECT_FALSE(out.overflowed);
    return std::string(out.text());
}

// The samples, "NAME{LABELS}" to the value's text; and the families' HELP
// and TYPE lines in order.
struct exposition {
    std::map<std::string, std::string> samples;
    std::vector<std::string> comments;
};

exposition read_exposition(const std::string &text) {
    exposition e;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "the text ends in a line feed";
        if (end == std::string::npos) break;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("#")) {
            e.comments.push_back(line);
            continue;
        }
        const std::size_t space = line.rfind(' ');
        EXPECT_TRUE(e.samples.emplace(line.substr(0, space), line.substr(space + 1)).second)
            << "twice: " << line;
    }
    return e;
}

std::string key(const std::string &name, const std::string &labels, const std::string &extra = {}) {
    return "cache_probe_" + name + "{" + labels + extra + "}";
}

const std::string labels = "cache=\"127.0.0.1:3128\",url=\"http://origin/x\"";

// A timed series of exchanges whose totals are in `totals_us`.
struct fixture {
    series s;
    std::vector<std::int64_t> totals_us;

    fixture() { s.timed = true; }
    void add(const sample_exchange &e, bool goes_on = true) {
        add_sample(s, e, goes_on);
        if (e.failure == exchange_failure::none || !goes_on) totals_us.push_back(e.total_us);
    }
};

// Nine exchanges: hits, misses, a stale one, one without a verdict, a
// refused connection and a time-out (both under -c), totals from 15 us to
// over an hour, powers of two among them.
fixture mixed() {
    fixture f;
    f.add({.total_us = 15, .connect_us = 5, .first_byte_us = 10, .verdict = cache_verdict::hit});
    f.add({.total_us = 16, .connect_us = 6, .first_byte_us = 11, .verdict = cache_verdict::hit});
    f.add({.total_us = 1023,
           .connect_us = 100,
           .first_byte_us = 800,
           .verdict = cache_verdict::miss});
    f.add({.total_us = 1024,
           .connect_us = 200,
           .first_byte_us = 900,
           .verdict = cache_verdict::stale});
    f.add({.total_us = 65'000,
           .connect_us = 300,
           .first_byte_us = 60'000,
           .verdict = cache_verdict::unknown});
    f.add({.total_us = 4'000'000'000,
           .connect_us = 400,
           .first_byte_us = 1'000'000,
           .verdict = cache_verdict::miss,
           .age = 30,
           .ttl = -5,
           .stale = true});
    f.add({.total_us = 80, .status = -1, .failure = exchange_failure::connect});
    f.add({.total_us = 90, .status = -1, .failure = exchange_failure::timed_out});
    f.add({.total_us = 700,
           .connect_us = 50,
           .first_byte_us = 600,
           .status = 304,
           .verdict = cache_verdict::hit,
           .age = 12,
           .ttl = 3588});
    return f;
}

TEST(metrics_text_test, counts_exchanges_by_verdict_and_failures_by_kind) {
    const fixture f = mixed();
    const metrics_source source{"127.0.0.1:3128", "http://origin/x", &f.s};
    const exposition e = read_exposition(text_of(std::span(&source, 1)));
    EXPECT_EQ(e.samples.at(key("exchanges_total", labels, ",verdict=\"hit\"")), "3");
    EXPECT_EQ(e.samples.at(key("exchanges_total", labels, ",verdict=\"miss\"")), "2");
    EXPECT_EQ(e.samples.at(key("exchanges_total", labels, ",verdict=\"stale\"")), "1");
    // One without a verdict and the two that failed.
    EXPECT_EQ(e.samples.at(key("exchanges_total", labels, ",verdict=\"unknown\"")), "3");
    EXPECT_EQ(e.samples.at(key("failures_total", labels, ",kind=\"connect\"")), "1");
    EXPECT_EQ(e.samples.at(key("failures_total", labels, ",kind=\"timed_out\"")), "1");
    EXPECT_EQ(e.samples.at(key("failures_total", labels, ",kind=\"reply_read\"")), "0");
    // A sample per failure kind, "none" not among them.
    std::size_t kinds = 0;
    for (const auto &[name, value] : e.samples)
        kinds += name.starts_with("cache_probe_failures_total");
    EXPECT_EQ(kinds, failure_rows.size() - 1);
    EXPECT_EQ(e.samples.count(key("failures_total", labels, ",kind=\"none\"")), 0U);
}

std::string seconds_text(std::int64_t microseconds) {
    std::string digits = std::to_string(microseconds);
    if (digits.size() < 7) digits.insert(0, 7 - digits.size(), '0');
    digits.insert(digits.size() - 6, ".");
    return digits;
}

TEST(metrics_text_test, the_histogram_counts_the_totals_under_each_power_of_two) {
    const fixture f = mixed();
    const metrics_source source{"127.0.0.1:3128", "http://origin/x", &f.s};
    const exposition e = read_exposition(text_of(std::span(&source, 1)));
    for (int k = metrics_lowest_edge; k <= metrics_highest_edge; ++k) {
        const std::int64_t edge = std::int64_t{1} << k;
        std::int64_t under = 0;
        for (const std::int64_t total : f.totals_us) under += total < edge ? 1 : 0;
        EXPECT_EQ(e.samples.at(key("exchange_duration_seconds_bucket", labels,
                                   ",le=\"" + seconds_text(edge) + "\"")),
                  std::to_string(under))
            << "le 2^" << k;
    }
    // The totals of the reported exchanges: seven, the failures under -c not among them.
    ASSERT_EQ(f.totals_us.size(), 7U);
    std::int64_t sum = 0;
    for (const std::int64_t total : f.totals_us) sum += total;
    EXPECT_EQ(e.samples.at(key("exchange_duration_seconds_bucket", labels, ",le=\"+Inf\"")), "7");
    EXPECT_EQ(e.samples.at(key("exchange_duration_seconds_count", labels)), "7");
    EXPECT_EQ(e.samples.at(key("exchange_duration_seconds_sum", labels)), seconds_text(sum));
    EXPECT_EQ(e.samples.count(key("exchange_duration_seconds_bucket", labels, ",le=\"0.000008\"")),
              0U);
    EXPECT_EQ(e.samples.count(key("exchange_duration_seconds_bucket", labels, ",le=\"0.000016\"")),
              1U);
    EXPECT_EQ(
        e.samples.count(key("exchange_duration_seconds_bucket", labels, ",le=\"34359.738368\"")),
        1U);
}

TEST(metrics_text_test, the_histogram_gives_the_counts_of_the_text_histogram) {
    // Totals spread over a few octaves, some exactly on an edge.
    fixture f;
    for (const std::int64_t total : {100, 128, 255, 256, 257, 511, 512, 3000, 4096, 4097, 9000})
        f.add({.total_us = total});
    const metrics_source source{"127.0.0.1:3128", "http://origin/x", &f.s};
    const exposition e = read_exposition(text_of(std::span(&source, 1)));
    const auto bucket = [&](int exponent) {
        return std::stoll(
            e.samples.at(key("exchange_duration_seconds_bucket", labels,
                             ",le=\"" + seconds_text(std::int64_t{1} << exponent) + "\"")));
    };
    const histogram h = plan_histogram(statistics_octaves(f.s.totals));
    ASSERT_GT(h.rows, 1U);
    for (std::size_t i = 0; i < h.rows; ++i)
        EXPECT_EQ(bucket(h.row[i].high_exponent) - bucket(h.row[i].low_exponent), h.row[i].count)
            << "the -G row from 2^" << h.row[i].low_exponent;
}

TEST(metrics_text_test, phases_are_summed_and_counted) {
    const fixture f = mixed();
    const metrics_source source{"127.0.0.1:3128", "http://origin/x", &f.s};
    const exposition e = read_exposition(text_of(std::span(&source, 1)));
    // The seven reported exchanges' connects and first bytes.
    EXPECT_EQ(e.samples.at(key("phase_seconds_total", labels, ",phase=\"connect\"")),
              seconds_text(5 + 6 + 100 + 200 + 300 + 400 + 50));
    EXPECT_EQ(e.samples.at(key("phase_measurements_total", labels, ",phase=\"connect\"")), "7");
    EXPECT_EQ(e.samples.at(key("phase_seconds_total", labels, ",phase=\"first_byte\"")),
              seconds_text(10 + 11 + 800 + 900 + 60'000 + 1'000'000 + 600));
    EXPECT_EQ(e.samples.count(key("phase_seconds_total", labels, ",phase=\"tunnel\"")), 0U);
    fixture tunnelled;
    tunnelled.add({.total_us = 5000,
                   .connect_us = 10,
                   .first_byte_us = 4000,
                   .tunnel_us = 900,
                   .tls_us = 3000});
    const metrics_source through{"127.0.0.1:3128", "http://origin/x", &tunnelled.s};
    const exposition t = read_exposition(text_of(std::span(&through, 1)));
    EXPECT_EQ(t.samples.at(key("phase_seconds_total", labels, ",phase=\"tunnel\"")), "0.000900");
    EXPECT_EQ(t.samples.at(key("phase_seconds_total", labels, ",phase=\"tls\"")), "0.003000");
    EXPECT_EQ(t.samples.at(key("phase_measurements_total", labels, ",phase=\"tls\"")), "1");
}

TEST(metrics_text_test, gauges_of_the_last_exchange) {
    const fixture f = mixed();
    const metrics_source source{"127.0.0.1:3128", "http://origin/x", &f.s};
    const exposition e = read_exposition(text_of(std::span(&source, 1)));
    EXPECT_EQ(e.samples.at(key("last_http_status", labels)), "304");
    EXPECT_EQ(e.samples.at(key("last_age_seconds", labels)), "12");
    EXPECT_EQ(e.samples.at(key("last_ttl_seconds", labels)), "3588");
    // Exchange 9 began at the sample wall clock + 8 s + 0.25 s and took 700 us.
    EXPECT_EQ(e.samples.at(key("last_success_timestamp_seconds", labels)),
              std::to_string(sample_wall_seconds + 8) + ".250700");
    // A last exchange that failed: status 0, the facts of the success before it.
    fixture failed = mixed();
    failed.add({.total_us = 80, .status = -1, .failure = exchange_failure::connect});
    const metrics_source after_failure{"127.0.0.1:3128", "http://origin/x", &failed.s};
    const exposition a = read_exposition(text_of(std::span(&after_failure, 1)));
    EXPECT_EQ(a.samples.at(key("last_http_status", labels)), "0");
    EXPECT_EQ(a.samples.at(key("last_age_seconds", labels)), "12");
    EXPECT_EQ(a.samples.at(key("last_success_timestamp_seconds", labels)),
              std::to_string(sample_wall_seconds + 8) + ".250700");
    // A family without a sample is left out whole: no reply had an age.
    fixture ageless;
    ageless.add({.total_us = 80, .status = -1, .failure = exchange_failure::connect});
    ageless.add({.total_us = 700});
    const metrics_source none_known{"127.0.0.1:3128", "http://origin/x", &ageless.s};
    const std::string text = text_of(std::span(&none_known, 1));
    EXPECT_NE(text.find("cache_probe_last_http_status{"), std::string::npos);
    EXPECT_EQ(text.find("last_age_seconds"), std::string::npos);
    EXPECT_EQ(text.find("last_ttl_seconds"), std::string::npos);
}

TEST(metrics_text_test, each_family_has_help_and_type_before_its_samples) {
    const fixture f = mixed();
    const std::array<metrics_source, 2> caches = {
        {{"a:1", "http://origin/x", &f.s}, {"b:2", "http://origin/x", &f.s}}};
    const std::string text = text_of(caches);
    const exposition e = read_exposition(text);
    std::set<std::string> typed;
    std::string current;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("# HELP ")) {
            current = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_TRUE(typed.insert(current).second) << "a family twice: " << current;
            continue;
        }
        if (line.starts_with("# TYPE ")) {
            EXPECT_TRUE(line.starts_with("# TYPE " + current + " ")) << line;
            continue;
        }
        // Samples follow their own family's lines; a histogram's have suffixes.
        EXPECT_TRUE(line.starts_with(current + "{") || line.starts_with(current + "_bucket{") ||
                    line.starts_with(current + "_sum{") || line.starts_with(current + "_count{"))
            << line << " under " << current;
    }
    EXPECT_EQ(typed.size(), 9U);
    for (const std::string &family : typed) EXPECT_TRUE(family.starts_with("cache_probe_"));
    EXPECT_EQ(e.samples.at(key("last_http_status", "cache=\"b:2\",url=\"http://origin/x\"")),
              "304");
}

TEST(metrics_text_test, label_values_are_escaped_and_kept_utf8) {
    const std::array<std::pair<std::string, std::string>, 10> values = {{
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"tab\tand\rreturn", "tab\tand\rreturn"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        // An overlong slash, a surrogate, a character cut short, one past U+10FFFF.
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xe2\x82 \xf4\x90\x80\x80",
         "\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
         "\xef\xbf\xbd"},
    }};
    for (const auto &[value, escaped] : values) {
        std::array<char, 128> space{};
        text_sink out{space};
        append_label_value(out, value);
        EXPECT_EQ(out.text(), escaped) << value;
    }
}

TEST(metrics_text_test, failure_kinds_have_distinct_label_names) {
    std::set<std::string_view> names;
    for (const failure_row &row : failure_rows) {
        const std::string_view name = failure_kind_name(row.kind);
        EXPECT_TRUE(names.insert(name).second) << name;
        for (const char c : name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << name;
    }
}

// ---- promtool ----

// What promtool says of `text`, and its status.
client_result promtool_check(const std::string &text) {
    const temp_file file(text);
    const int fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    client_setup setup;
    setup.binary = promtool_path();
    setup.stdin_fd = fd;
    client_result result = run_client({"check", "metrics"}, setup);
    close(fd);
    return result;
}

TEST(metrics_text_test, promtool_finds_nothing_to_say) {
    if (promtool_path().empty()) GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
    series untimed;
    add_sample(untimed, {.total_us = 900});
    fixture one;
    one.add({.total_us = 512, .connect_us = 100, .first_byte_us = 400, .age = 12, .ttl = 3588});
    const fixture many = mixed();
    fixture failures;
    failures.add({.total_us = 80, .status = -1, .failure = exchange_failure::connect});
    failures.add({.total_us = 5000, .status = 200, .failure = exchange_failure::reply_read}, false);
    fixture tunnelled;
    tunnelled.add({.total_us = 5000,
                   .connect_us = 10,
                   .first_byte_us = 4000,
                   .tunnel_us = 900,
                   .tls_us = 3000});
    const std::string hostile_cache = "evil\"\\\n\xff\xc0\xaf name:1";
    const std::string hostile_url = "http://o/\"}\n# TYPE x counter\nx 1 \\\xed\xa0\x80";
    const std::vector<std::pair<const char *, std::vector<metrics_source>>> files = {
        {"untimed", {{"127.0.0.1:3128", "http://o/", &untimed}}},
        {"single", {{"127.0.0.1:3128", "http://o/", &one.s}}},
        {"series", {{"127.0.0.1:3128", "http://o/", &many.s}}},
        {"several caches",
         {{"127.0.0.1:3128", "http://o/", &many.s},
          {"[::1]:3128", "http://o/", &one.s},
          {"edge:8080", "http://o/", &tunnelled.s}}},
        {"failures", {{"127.0.0.1:1", "http://o/", &failures.s}}},
        {"hostile names", {{hostile_cache, hostile_url, &many.s}, {"x:1", hostile_url, &one.s}}},
    };
    for (const auto &[name, caches] : files) {
        const std::string text = text_of(caches);
        const client_result checked = promtool_check(text);
        EXPECT_EQ(checked.status, 0) << name << "\n" << checked.out << checked.err << text;
        EXPECT_EQ(checked.out + checked.err, "") << name;
    }
    // promtool does say something of a broken file.
    const client_result broken = promtool_check("cache_probe_x{cache=\"\xff\"} 1\n");
    EXPECT_NE(broken.status, 0);
}

}  // namespace
