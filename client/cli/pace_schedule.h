// When the exchanges of a ping series start: exchange i after the schedule's
// origin is due at the origin plus i intervals on the monotonic clock, so the
// time spent reporting and pausing never adds up. An exchange that takes
// longer than the interval is followed at once by the next, which becomes the
// new origin when it is late; so does any start more than an interval late:
// the series goes on at its pace from there, with no burst to catch up.
#pragma once

#include <cstdint>

/// How far past its due time an exchange may start and still count on time.
inline constexpr std::int64_t late_margin_us = 1000;

struct pace_schedule {
    std::int64_t interval_us = 0;
    std::int64_t origin_us = -1;       // monotonic start the schedule counts from; -1: none yet
    std::int64_t steps = 0;            // intervals from the origin to the latest start
    std::int64_t latest_start_us = 0;  // the latest exchange's start
};

/// The monotonic microseconds at which the next exchange is due; the schedule
/// must have a start.
std::int64_t next_due_us(const pace_schedule &schedule);

/// Notes an exchange starting at `now_us`, the first setting the origin.
/// `paused`: a pause led up to it. True when it is late, more than
/// late_margin_us after it was due. It restarts the schedule when it is late
/// because the exchange before took longer than the interval (no pause came
/// between), or when it is more than an interval late for any reason. A pause
/// that ended late by less, or an exchange that started late and so ran into
/// the next one's time, keeps the schedule: their lateness does not carry
/// over to the exchanges after.
bool note_start(pace_schedule &schedule, std::int64_t now_us, bool paused);
