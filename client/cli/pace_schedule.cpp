#include "pace_schedule.h"

std::int64_t next_due_us(const pace_schedule &schedule) {
    return schedule.origin_us + (schedule.steps + 1) * schedule.interval_us;
}

bool note_start(pace_schedule &schedule, std::int64_t now_us, bool paused) {
    const bool first = schedule.origin_us < 0;
    const std::int64_t lateness = first ? 0 : now_us - next_due_us(schedule);
    const bool late = lateness > late_margin_us;
    const bool overran = !paused && now_us - schedule.latest_start_us > schedule.interval_us;
    // More than an interval behind, whatever the cause (a stopped process, a
    // late wake-up), the starts due meanwhile are not made up in a burst.
    if (first || (late && (overran || lateness > schedule.interval_us))) {
        schedule.origin_us = now_us;
        schedule.steps = 0;
    } else {
        ++schedule.steps;
    }
    schedule.latest_start_us = now_us;
    return late;
}
