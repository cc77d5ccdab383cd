// Waiting for a fixture's state rather than for a guessed moment.
#pragma once

#include <functional>

/// Monotonic milliseconds.
long now_ms();

/// Polls `condition` every few milliseconds until it holds or `timeout_ms`
/// passed; whether it held.
bool wait_until(const std::function<bool()> &condition, long timeout_ms = 20000);
