/*
 * Keeps a ping series going: SIGINT sets a flag, each exchange is printed, added to running totals
 * and followed by a pause, and the totals become the closing line. The sum is not reset, so a
 * process has one series, with indexes rising from 0 and a final count equal to the number of
 * reports.
 */
#include "ping.h"

#include <sys/select.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "clock.h"
#include "exchange.h"
#include "options.h"

namespace {

std::int64_t min_ms = 0;
std::int64_t max_ms = 0;
std::int64_t sum_ms = 0;

// A wait on no descriptors; a signal ends it early.
void pause_for(std::int64_t milliseconds) {
    // tv_usec must stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us.
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    wait.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    select(0, nullptr, nullptr, nullptr, &wait);
}

}  // namespace

void on_interrupt(int) {
    stop_requested = 1;
    constexpr char message[] = "Interrupted.\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    }
}

void ping_setup() {
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0) return;
    // SA_SIGINFO is tested first because sa_handler is meaningful only without it.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked read ends with the interrupt
    sigaction(SIGINT, &action, nullptr);
}

void ping_report_and_wait(std::int64_t index, time_pair start, time_pair end) {
    time_pair now;
    current_time(&now);
    const std::int64_t elapsed = elapsed_ms(start, end);
    const time_t seconds = static_cast<time_t>(now.seconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Bytes per millisecond equal thousands of bytes per second: 50000 in 250 ms gives 200. An
    // exchange under 1 ms prints -1 instead of dividing by zero.
    const double throughput =
        elapsed != 0 ? static_cast<double>(received) / static_cast<double>(elapsed) : -1.0;
    std::fprintf(stderr, "%d-%02d-%02d %02d:%02d:%02d [%lld]: %lld.%03lld secs, %f KB/s\n",
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec, static_cast<long long>(index + 1),
                 static_cast<long long>(elapsed / 1000), static_cast<long long>(elapsed % 1000),
                 throughput);

    // Exchange 0 seeds both extremes; otherwise the initial 0 would remain the minimum.
    if (index == 0 || elapsed < min_ms) min_ms = elapsed;
    if (index == 0 || elapsed > max_ms) max_ms = elapsed;
    sum_ms += elapsed;

    // With a count of 3, index 2 is the last, so the series ends without a pause.
    const bool another_follows = options.ping_count == 0 || index + 1 < options.ping_count;
    if (another_follows && elapsed < options.ping_interval_ms)
        pause_for(options.ping_interval_ms - elapsed);
}

void ping_summary(std::int64_t count) {
    // Also guards the division below, which drops fractions of a millisecond.
    if (count <= 0) return;
    const std::int64_t average = sum_ms / count;
    std::fprintf(
        stderr,
        "%lld requests, round-trip (secs) min/avg/max = %lld.%03lld/%lld.%03lld/%lld.%03lld\n",
        static_cast<long long>(count), static_cast<long long>(min_ms / 1000),
        static_cast<long long>(min_ms % 1000), static_cast<long long>(average / 1000),
        static_cast<long long>(average % 1000), static_cast<long long>(max_ms / 1000),
        static_cast<long long>(max_ms % 1000));
}
