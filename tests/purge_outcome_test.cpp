// The decision about a purge and its check, case by case from the replies.
#include "purge_outcome.h"

#include <gtest/gtest.h>

namespace {

// Leaves the failure field at its default, so a test that needs a failed exchange sets it on the
// returned record.
exchange_record reply(int status, cache_verdict verdict = cache_verdict::unknown) {
    exchange_record r;
    r.status = status;
    r.verdict = verdict;
    return r;
}

TEST(purge_outcome_test, the_check_follows_a_purge_unless_it_failed_or_was_refused) {
    // The false rows run from 400 to 599, with one carve-out: 404 counts as a purge that went
    // through. A status of -1 lies outside that range, so the check still follows.
    const std::pair<int, bool> rows[] = {
        {200, true},  {204, true},  {301, true},  {404, true},  // 404: nothing was stored
        {-1, true},                                             // no status to refuse with
        {400, false}, {403, false}, {405, false}, {499, false},
        {500, false}, {501, false}, {599, false},
    };
    for (const auto &[status, follows] : rows) {
        const exchange_record purge = reply(status);
        EXPECT_EQ(check_follows(purge), follows) << status;
        // The null pointer stands for a check that has not run. For a row whose check follows,
        // only "not refused" is asserted, so the test leaves open which ending a missing check
        // gives.
        EXPECT_EQ(purge_ending_of(purge, nullptr) == purge_ending::refused, !follows) << status;
    }
    // A status of 200 alone would let the check follow, as the first row above shows, so this
    // proves that a failure outweighs the status.
    exchange_record failed = reply(200);
    failed.failure = exchange_failure::reply_read;
    EXPECT_FALSE(check_follows(failed));
    EXPECT_EQ(purge_ending_of(failed, nullptr), purge_ending::failed);
}

TEST(purge_outcome_test, the_check_says_purged_still_cached_or_neither) {
    using v = cache_verdict;
    struct row {
        int status;
        cache_verdict verdict;
        purge_ending ending;
    };
    const row rows[] = {
        // Not stored: 504 to only-if-cached, or a reply that says miss.
        {504, v::unknown, purge_ending::purged},
        {504, v::miss, purge_ending::purged},
        {504, v::hit, purge_ending::purged},
        {200, v::miss, purge_ending::purged},
        {404, v::miss, purge_ending::purged},
        // Answered from storage: a hit or a stale copy, or a success or
        // redirect that names no verdict.
        {200, v::hit, purge_ending::still_cached},
        {200, v::stale, purge_ending::still_cached},
        {403, v::hit, purge_ending::still_cached},
        // A stale copy is still a copy, whatever the status it came with.
        {403, v::stale, purge_ending::still_cached},
        {503, v::stale, purge_ending::still_cached},
        {199, v::stale, purge_ending::still_cached},
        {200, v::unknown, purge_ending::still_cached},
        {206, v::unknown, purge_ending::still_cached},
        {304, v::unknown, purge_ending::still_cached},
        {399, v::unknown, purge_ending::still_cached},
        // Neither.
        {199, v::unknown, purge_ending::not_verified},
        {400, v::unknown, purge_ending::not_verified},
        {403, v::unknown, purge_ending::not_verified},
        {503, v::unknown, purge_ending::not_verified},
        {-1, v::unknown, purge_ending::not_verified},
    };
    const exchange_record purge = reply(200);
    for (const row &c : rows) {
        const exchange_record check = reply(c.status, c.verdict);
        EXPECT_EQ(purge_ending_of(purge, &check), c.ending)
            << c.status << " " << static_cast<int>(c.verdict);
    }
    exchange_record failed = reply(504);
    failed.failure = exchange_failure::timed_out;
    EXPECT_EQ(purge_ending_of(purge, &failed), purge_ending::failed);
}

}  // namespace
