#include "timed_io.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

volatile std::sig_atomic_t transfer_timed_out = 0;

namespace {

// Seconds one wait for the cache may take unless -T says otherwise. A test
// build shortens it to watch the limit end a stalled transfer.
#ifdef CLIENT_TRANSFER_TIMEOUT
constexpr unsigned default_limit = CLIENT_TRANSFER_TIMEOUT;
#else
constexpr unsigned default_limit = 120;
#endif

unsigned limit_seconds = default_limit;
bool survive_timer = false;

// The timer fires this long after the limit: more than the re-arming step
// plus the coarse clock's tick, so no wait is ended before the limit.
constexpr suseconds_t slack_us = 200'000;
constexpr std::int64_t rearm_step_ns = 100'000'000;

// Nanoseconds of the coarse monotonic clock at the last arming, or -1 when
// the timer is not running for the current wait.
std::int64_t armed_at_ns = -1;

volatile std::sig_atomic_t in_output_wait = 0;
volatile std::sig_atomic_t alarm_put_off = 0;

std::int64_t coarse_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void set_timer(unsigned seconds, suseconds_t microseconds) {
    itimerval value{};
    value.it_value.tv_sec = static_cast<time_t>(seconds);
    value.it_value.tv_usec = microseconds;
    setitimer(ITIMER_REAL, &value, nullptr);
}

void on_alarm(int) {
    if (in_output_wait) {
        alarm_put_off = 1;
        return;
    }
    if (survive_timer) {
        transfer_timed_out = 1;
        return;
    }
    // End the process the way the signal's default action does.
    signal(SIGALRM, SIG_DFL);
    raise(SIGALRM);
}

}  // namespace

void setup_transfer_alarm(unsigned seconds, bool survive) {
    limit_seconds = seconds != 0 ? seconds : default_limit;
    survive_timer = survive;
    struct sigaction current {};
    if (sigaction(SIGALRM, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    // Surviving the timer needs the waiting call to fail rather than restart.
    action.sa_flags = survive ? 0 : SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
}

unsigned transfer_limit() { return limit_seconds; }

void arm_transfer_alarm() {
    const std::int64_t now = coarse_ns();
    if (alarm_put_off) {
        alarm_put_off = 0;
        armed_at_ns = -1;
    }
    if (armed_at_ns >= 0 && now - armed_at_ns < rearm_step_ns) return;
    transfer_timed_out = 0;
    set_timer(limit_seconds, slack_us);
    armed_at_ns = now;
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

ssize_t timed_write(int fd, const void *buffer, std::size_t length) {
    arm_transfer_alarm();
    return write(fd, buffer, length);
}
