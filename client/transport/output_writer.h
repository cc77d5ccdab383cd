// The one way bytes reach standard output when the kernel does not move them:
// reply bytes through the buffer, JSON lines, the help and version texts.
#pragma once

#include <span>

/// Writes all of `bytes` to standard output; 0 when they went out, else the
/// error number. An interrupted write is retried, and a full pipe (or one its
/// owner made non-blocking) is waited for; the waits do not count against the
/// time limit, which bounds waits for the cache only.
int write_output(std::span<const char> bytes);

/// Waits until standard output takes bytes again, outside the time limit.
void wait_for_output();
