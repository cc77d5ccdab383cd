/*
 * Polls a condition against a monotonic clock, so setting the system's time can't stretch or cut a
 * wait.
 */
#include "wait.h"

#include <chrono>
#include <thread>

long now_ms() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
}

bool wait_until(const std::function<bool()> &condition, long timeout_ms) {
    for (const long end = now_ms() + timeout_ms;;) {
        // Tested before the deadline, so a timeout of 0 still checks once.
        if (condition()) return true;
        if (now_ms() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
