// Waits for the cache bounded by the transfer time limit: a one-shot real-time
// timer whose signal ends the process (or, with -c, just the wait; in a ping
// series the wait, and the process after the summary) when one read or write
// waits longer than the limit.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

/// Seconds one wait for the cache may take unless the user says otherwise.
inline constexpr unsigned default_transfer_limit = 120;

/// What the timer does when a wait outlasts the limit.
enum class on_timeout {
    end_process,  // end the process by SIGALRM, as the signal's default action does
    fail_wait,    // make the waiting call fail with EINTR and set transfer_timed_out
    // as fail_wait, and set limit_ended_series too: the series ends, and then
    // the process by SIGALRM once the summary is out
    end_after_summary,
};

/// Set when the timer ended a wait in the fail_wait mode.
extern volatile std::sig_atomic_t transfer_timed_out;

/// Set when the timer ended a wait in the end_after_summary mode; never reset.
extern volatile std::sig_atomic_t limit_ended_series;

/// Sets the limit in seconds and installs the timer's handler. A SIGALRM
/// ignored at start stays ignored. False, with errno set, when the handler
/// cannot be installed or the timer cannot be set: there would be no limit.
bool setup_transfer_alarm(unsigned seconds, on_timeout action);

/// The limit in seconds.
unsigned transfer_limit();

/// Arms the timer for the next wait on the cache: it fires between the limit
/// and 0.2 seconds after it, never before. Re-arms at most every 0.1 second
/// so a bulk transfer does not double its system calls.
void arm_transfer_alarm();

/// A deadline for the whole run (--max-time) at `deadline_ns` of the
/// monotonic clock (CLOCK_MONOTONIC, in nanoseconds): from now on each arming
/// sets the timer to end the wait by then at the latest, however often a
/// dribbling peer re-arms it. The timer must survive (on_timeout::fail_wait)
/// for the run to tell the ending.
void set_run_deadline(std::int64_t deadline_ns);

/// Whether the run's deadline is set and passed.
bool run_deadline_passed();

/// The milliseconds a wait bounded by `seconds` may take: all of them, or
/// what is left until the run's deadline when that comes first (0 once it
/// has passed).
int wait_bound_ms(unsigned seconds);

/// Disarms the timer once an exchange is over, so no later wait is ended by it.
void disarm_transfer_alarm();

/// Brackets a wait for standard output to take bytes. The limit bounds waits
/// for the cache only: a timer that fires inside is put off, and the next
/// wait for the cache gets the whole limit again.
void begin_output_wait();
void end_output_wait();

/// One read under the time limit; the platform's result.
ssize_t timed_read(int fd, void *buffer, std::size_t length);
