// The tallies a series keeps for the metrics and the check: counts by
// verdict and failure, the phase sums, and the last exchange's facts.
#include <gtest/gtest.h>

#include <cerrno>

#include "sample_records.h"
#include "series.h"

namespace {

constexpr std::size_t index_of(cache_verdict v) { return static_cast<std::size_t>(v); }
constexpr std::size_t index_of(exchange_failure f) { return static_cast<std::size_t>(f); }

std::size_t phase(std::string_view name) {
    for (std::size_t i = 0; i < phase_fields.size(); ++i)
        if (phase_fields[i].json_name == name) return i;
    return phase_fields.size();
}

TEST(series_tallies_test, counts_verdicts_of_successes_and_failures_by_kind) {
    series s;
    s.timed = true;
    add_sample(s, {.verdict = cache_verdict::hit});
    add_sample(s, {.verdict = cache_verdict::miss});
    add_sample(s, {.verdict = cache_verdict::hit});
    add_sample(s, {.verdict = cache_verdict::stale});
    add_sample(s, {.verdict = cache_verdict::unknown});
    // A failed exchange counts as unknown, whatever its head said.
    add_sample(s,
               {.status = -1, .verdict = cache_verdict::hit, .failure = exchange_failure::connect});
    add_sample(s, {.verdict = cache_verdict::miss, .failure = exchange_failure::timed_out});
    add_sample(s, {.verdict = cache_verdict::hit, .failure = exchange_failure::connect});
    EXPECT_EQ(s.by_verdict[index_of(cache_verdict::hit)], 2);
    EXPECT_EQ(s.by_verdict[index_of(cache_verdict::miss)], 1);
    EXPECT_EQ(s.by_verdict[index_of(cache_verdict::stale)], 1);
    EXPECT_EQ(s.by_verdict[index_of(cache_verdict::unknown)], 4);
    EXPECT_EQ(s.by_failure[index_of(exchange_failure::connect)], 2);
    EXPECT_EQ(s.by_failure[index_of(exchange_failure::timed_out)], 1);
    EXPECT_EQ(s.by_failure[index_of(exchange_failure::none)], 0);
    EXPECT_EQ(s.exchanges, 8);
    EXPECT_EQ(s.unsuccessful, 3);
}

TEST(series_tallies_test, sums_the_phases_of_the_reported_exchanges_that_measured_them) {
    series s;
    s.timed = true;
    add_sample(s, {.total_us = 900, .connect_us = 100, .first_byte_us = 500});
    add_sample(s, {.total_us = 2000, .connect_us = 300, .first_byte_us = 1200});
    // A reused connection measures no connect of its own.
    add_sample(s, {.total_us = 700, .first_byte_us = 400});
    // A refused connection gets a failure line under -c: not reported.
    add_sample(s, {.total_us = 50, .connect_us = 40, .failure = exchange_failure::connect});
    // A cut reply keeps its report line without -c: reported, and summed.
    add_sample(s,
               {.total_us = 5000,
                .connect_us = 20,
                .first_byte_us = 60,
                .failure = exchange_failure::reply_read},
               false);
    EXPECT_EQ(s.phase_sum_us[phase("connect")], 100 + 300 + 20);
    EXPECT_EQ(s.phase_count[phase("connect")], 3);
    EXPECT_EQ(s.phase_sum_us[phase("first_byte")], 500 + 1200 + 400 + 60);
    EXPECT_EQ(s.phase_count[phase("first_byte")], 4);
    EXPECT_EQ(s.phase_sum_us[phase("total")], 900 + 2000 + 700 + 5000);
    EXPECT_EQ(s.phase_count[phase("tunnel")], 0);
    EXPECT_FALSE(s.tunnelled);
    add_sample(s, {.total_us = 3000,
                   .connect_us = 10,
                   .first_byte_us = 2500,
                   .tunnel_us = 400,
                   .tls_us = 1500});
    EXPECT_TRUE(s.tunnelled);
    EXPECT_EQ(s.phase_sum_us[phase("tunnel")], 400);
    EXPECT_EQ(s.phase_sum_us[phase("tls")], 1500);
    EXPECT_EQ(s.phase_count[phase("tls")], 1);
}

TEST(series_tallies_test, untimed_tallies_sum_no_phase) {
    series s;
    add_sample(s, {.total_us = 900, .connect_us = 100, .first_byte_us = 500});
    EXPECT_EQ(s.phase_count[phase("connect")], 0);
    EXPECT_EQ(s.phase_sum_us[phase("connect")], 0);
    EXPECT_EQ(s.by_verdict[index_of(cache_verdict::hit)], 1);
}

TEST(series_tallies_test, keeps_the_last_exchange_and_the_end_of_the_last_success) {
    series s;
    EXPECT_FALSE(s.last_success_us.has_value());
    add_sample(s, {.total_us = 1'800'000,
                   .status = 200,
                   .verdict = cache_verdict::hit,
                   .age = 12,
                   .ttl = 3588,
                   .layer = "edge"});
    EXPECT_EQ(s.last_status, 200);
    EXPECT_EQ(s.last_verdict, cache_verdict::hit);
    EXPECT_EQ(s.last_facts.age, 12);
    EXPECT_EQ(s.last_facts.ttl, 3588);
    EXPECT_EQ(s.last_facts.answered_by.text(), "edge");
    // Exchange 1 began at the sample wall clock and 0.25 s, and took 1.8 s.
    ASSERT_TRUE(s.last_success_us.has_value());
    EXPECT_EQ(*s.last_success_us, sample_wall_seconds * 1'000'000 + 250'000 + 1'800'000);
    // A failed exchange keeps its status, and leaves the last success's
    // verdict and facts where they were.
    add_sample(s, {.total_us = 10,
                   .status = 502,
                   .verdict = cache_verdict::miss,
                   .failure = exchange_failure::timed_out,
                   .age = 1,
                   .layer = "parent"});
    EXPECT_EQ(s.last_status, 502);
    EXPECT_EQ(s.last_verdict, cache_verdict::hit);
    EXPECT_EQ(s.last_facts.age, 12);
    EXPECT_EQ(s.last_facts.answered_by.text(), "edge");
    EXPECT_EQ(*s.last_success_us, sample_wall_seconds * 1'000'000 + 250'000 + 1'800'000);
    add_sample(s, {.total_us = 3, .status = 304, .verdict = cache_verdict::stale});
    EXPECT_EQ(s.last_status, 304);
    EXPECT_EQ(s.last_verdict, cache_verdict::stale);
    EXPECT_FALSE(s.last_facts.age.has_value());
    EXPECT_EQ(s.last_facts.answered_by.text(), "");
    EXPECT_EQ(*s.last_success_us, (sample_wall_seconds + 2) * 1'000'000 + 250'000 + 3);
}

}  // namespace
