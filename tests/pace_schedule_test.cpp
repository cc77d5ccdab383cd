// The schedule of a ping series' starts, step by step: when each exchange is
// due, which starts are late, and which of them start the schedule again.
#include "pace_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::int64_t interval = 10'000;  // 10 ms
constexpr std::int64_t t0 = 5'000'000;     // the first start

struct start {
    std::int64_t now_us;
    bool paused;
    bool late;              // expected
    std::int64_t next_due;  // expected after it
};

struct schedule_case {
    std::string name;
    std::vector<start> starts;
};

TEST(pace_schedule_test, due_times_and_late_starts) {
    const schedule_case cases[] = {
        {"on time after each pause; a wake-up's few microseconds do not add up",
         {{t0, false, false, t0 + interval},
          {t0 + interval + 80, true, false, t0 + 2 * interval},
          {t0 + 2 * interval + 60, true, false, t0 + 3 * interval},
          {t0 + 3 * interval + 90, true, false, t0 + 4 * interval}}},
        {"exactly the margin late is on time, a microsecond more is late",
         {{t0, false, false, t0 + interval},
          {t0 + interval + late_margin_us, true, false, t0 + 2 * interval},
          {t0 + 2 * interval + late_margin_us + 1, true, true, t0 + 3 * interval}}},
        {"a pause that ends late counts late and keeps the schedule",
         {{t0, false, false, t0 + interval},
          {t0 + interval + 4'000, true, true, t0 + 2 * interval},
          {t0 + 2 * interval + 30, true, false, t0 + 3 * interval}}},
        {"an exchange longer than the interval: the next starts the schedule again",
         {{t0, false, false, t0 + interval},
          // 35 ms after the start before: the schedule goes on from here.
          {t0 + interval + 25'000, false, true, t0 + 2 * interval + 25'000},
          {t0 + 2 * interval + 25'000 + 40, true, false, t0 + 3 * interval + 25'000}}},
        {"a late start that runs into the next one's time keeps the schedule",
         {{t0, false, false, t0 + interval},
          {t0 + interval + 4'000, true, true, t0 + 2 * interval},
          // 8 ms after the late start, within the interval: no restart.
          {t0 + interval + 12'000, false, true, t0 + 3 * interval}}},
        {"running past by less than the margin keeps the schedule",
         {{t0, false, false, t0 + interval},
          {t0 + interval + 500, false, false, t0 + 2 * interval},
          {t0 + 2 * interval + 10, true, false, t0 + 3 * interval}}},
        {"a stop during the pause: more than an interval late starts the schedule again",
         {{t0, false, false, t0 + interval},
          // Stopped for a second: the ten starts due meanwhile are not made up.
          {t0 + interval + 1'000'000, true, true, t0 + 2 * interval + 1'000'000},
          {t0 + 2 * interval + 1'000'000 + 30, true, false, t0 + 3 * interval + 1'000'000}}},
        {"a late wake-up past the next start's time restarts, even after a pause",
         {{t0, false, false, t0 + interval},
          {t0 + 2 * interval + 1, true, true, t0 + 3 * interval + 1}}},
        {"exactly one interval late after a pause keeps the schedule",
         {{t0, false, false, t0 + interval},
          {t0 + 2 * interval, true, true, t0 + 2 * interval},
          // Due at once: a start right after it, within the margin, is on time.
          {t0 + 2 * interval + 50, false, false, t0 + 3 * interval}}},
        {"an interrupted pause starts early, on time",
         {{t0, false, false, t0 + interval}, {t0 + 3'000, true, false, t0 + 2 * interval}}},
    };
    for (const schedule_case &c : cases) {
        SCOPED_TRACE(c.name);
        pace_schedule schedule{interval};
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            const start &s = c.starts[i];
            EXPECT_EQ(note_start(schedule, s.now_us, s.paused), s.late) << "start " << i;
            EXPECT_EQ(next_due_us(schedule), s.next_due) << "start " << i;
        }
    }
}

// A thousand starts, each woken 90 us after it was due: the last is still
// 90 us after its place on the schedule, not a thousand times that.
TEST(pace_schedule_test, wake_up_latency_does_not_drift) {
    pace_schedule schedule{interval};
    note_start(schedule, t0, false);
    for (int i = 1; i < 1000; ++i) {
        const std::int64_t due = next_due_us(schedule);
        EXPECT_EQ(due, t0 + i * interval);
        EXPECT_FALSE(note_start(schedule, due + 90, true));
    }
    EXPECT_EQ(next_due_us(schedule), t0 + 1000 * interval);
}

}  // namespace
