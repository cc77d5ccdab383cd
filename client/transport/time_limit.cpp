#include "time_limit.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>

volatile std::sig_atomic_t transfer_timed_out = 0;
volatile std::sig_atomic_t limit_ended_series = 0;

namespace {

unsigned limit_seconds = default_transfer_limit;
// Read by the alarm's handler.
volatile std::sig_atomic_t survive_timer = 0;
volatile std::sig_atomic_t timer_ends_series = 0;

// The timer fires this long after the limit: more than the re-arming step
// plus the coarse clock's tick, so no wait is ended before the limit.
constexpr suseconds_t slack_us = 200'000;
constexpr std::int64_t rearm_step_ns = 100'000'000;

// Nanoseconds of the coarse monotonic clock at the last arming, or -1 when
// the timer is not running for the current wait; past_deadline when it
// fires every millisecond after the run's deadline.
std::int64_t armed_at_ns = -1;
constexpr std::int64_t past_deadline = -2;

// The run's deadline in nanoseconds of the monotonic clock; -1: none.
std::int64_t deadline_at_ns = -1;

volatile std::sig_atomic_t in_output_wait = 0;
volatile std::sig_atomic_t alarm_put_off = 0;

// The coarse clock cannot fail on the clocks Linux has; a zero reading would
// only re-arm the timer more often.
std::int64_t coarse_ns() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Once setup has set the timer with these very values, it cannot fail
// (setitimer fails only on values it refuses).
bool set_timer(unsigned seconds, suseconds_t microseconds) {
    itimerval value{};
    value.it_value.tv_sec = static_cast<time_t>(seconds);
    value.it_value.tv_usec = microseconds;
    return setitimer(ITIMER_REAL, &value, nullptr) == 0;
}

void on_alarm(int) {
    if (in_output_wait) {
        alarm_put_off = 1;
        return;
    }
    if (survive_timer) {
        if (timer_ends_series) limit_ended_series = 1;
        transfer_timed_out = 1;
        return;
    }
    // End the process the way the signal's default action does.
    signal(SIGALRM, SIG_DFL);
    raise(SIGALRM);
}

}  // namespace

bool setup_transfer_alarm(unsigned seconds, on_timeout action) {
    limit_seconds = seconds;
    survive_timer = action != on_timeout::end_process ? 1 : 0;
    timer_ends_series = action == on_timeout::end_after_summary ? 1 : 0;
    struct sigaction current {};
    if (sigaction(SIGALRM, nullptr, &current) != 0) return false;
    if (current.sa_handler == SIG_IGN) return true;
    struct sigaction handler {};
    handler.sa_handler = on_alarm;
    sigemptyset(&handler.sa_mask);
    // Surviving the timer needs the waiting call to fail rather than restart.
    handler.sa_flags = survive_timer ? 0 : SA_RESTART;
    if (sigaction(SIGALRM, &handler, nullptr) != 0) return false;
    // The values every later arming uses: set once here, so a refusal shows now.
    return set_timer(limit_seconds, slack_us) && set_timer(0, 0);
}

unsigned transfer_limit() { return limit_seconds; }

void arm_transfer_alarm() {
    const std::int64_t now = coarse_ns();
    if (deadline_at_ns >= 0 && now >= deadline_at_ns) {
        // Past the run's deadline: a timer that fires every millisecond cuts
        // the next wait short however the last signal fell (between two
        // waits it interrupts nothing), until the exchange disarms it.
        if (armed_at_ns != past_deadline) {
            itimerval every{};
            every.it_value.tv_usec = 1000;
            every.it_interval.tv_usec = 1000;
            setitimer(ITIMER_REAL, &every, nullptr);
            armed_at_ns = past_deadline;
        }
        transfer_timed_out = 1;
        return;
    }
    if (alarm_put_off) {
        alarm_put_off = 0;
        armed_at_ns = -1;
    }
    if (armed_at_ns >= 0 && now - armed_at_ns < rearm_step_ns) return;
    transfer_timed_out = 0;
    armed_at_ns = now;
    if (deadline_at_ns >= 0) {
        // The coarse clock lags the fine one by less than a tick: the timer
        // may end the wait a tick after the deadline, never before it.
        const std::int64_t left_us = (deadline_at_ns - now) / 1000;
        const std::int64_t limit_us = std::int64_t{limit_seconds} * 1'000'000 + slack_us;
        if (left_us < limit_us) {
            const std::int64_t wait_us = left_us > 0 ? left_us : 1;
            set_timer(static_cast<unsigned>(wait_us / 1'000'000),
                      static_cast<suseconds_t>(wait_us % 1'000'000));
            return;
        }
    }
    set_timer(limit_seconds, slack_us);
}

void set_run_deadline(std::int64_t deadline_ns) { deadline_at_ns = deadline_ns; }

namespace {

// Nanoseconds left until the run's deadline, 0 or less once it has passed;
// INT64_MAX without one (or without a clock to read).
std::int64_t deadline_left_ns() {
    if (deadline_at_ns < 0) return INT64_MAX;
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return INT64_MAX;
    return deadline_at_ns - (static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
}

}  // namespace

bool run_deadline_passed() { return deadline_left_ns() <= 0; }

int wait_bound_ms(unsigned seconds) {
    // poll takes an int: a limit past it (some 24 days) waits that long.
    const std::int64_t limit_ms = std::min<std::int64_t>(std::int64_t{seconds} * 1000, INT_MAX);
    const std::int64_t left_ns = deadline_left_ns();
    if (left_ns <= 0) return 0;
    // Rounded up: the wait ends at the deadline, never before it.
    const std::int64_t left_ms = (left_ns - 1) / 1'000'000 + 1;
    return static_cast<int>(left_ms < limit_ms ? left_ms : limit_ms);
}

void disarm_transfer_alarm() {
    set_timer(0, 0);
    armed_at_ns = -1;
    alarm_put_off = 0;
}

void begin_output_wait() { in_output_wait = 1; }

void end_output_wait() { in_output_wait = 0; }

ssize_t timed_read(int fd, void *buffer, std::size_t length) {
    arm_transfer_alarm();
    return read(fd, buffer, length);
}
