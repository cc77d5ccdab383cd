// The progress meter's text: a line redrawn in place on standard error
// while a long reply is read, and the one line that sums it up at the end.
#pragma once

#include <cstdint>

#include "progress_tick.h"
#include "text_sink.h"

/// --progress and --no-progress, or neither (automatic).
enum class progress_when { automatic, always, never };

/// Whether the meter runs: asked for, refused, or by default only for a
/// single request (not a ping series, nor purges) whose standard error is a terminal and
/// whose standard output is not.
bool progress_on(progress_when when, bool series, bool error_terminal, bool output_terminal);

/// Bytes in binary units with one decimal: "512 B", "1.5 KiB", "12.0 MiB".
void append_byte_size(text_sink &out, std::int64_t bytes);

/// Whole seconds as "M:SS", or "H:MM:SS" from an hour on.
void append_clock(text_sink &out, std::int64_t seconds);

/// The meter at `view`, to overwrite the one before on the same line:
/// "\r12.0 MiB of 100.0 MiB (12%), 4.0 MiB/s, 0:03, 0:22 left\x1b[K"; with
/// the length unknown, "\r12.0 MiB, 4.0 MiB/s, 0:03\x1b[K".
void format_progress_line(text_sink &out, const progress_view &view);

/// Clears the meter and sums the reply up on a line of its own:
/// "\r\x1b[Kclient: 104857600 bytes in 25.0 s (4.0 MiB/s)\n".
void format_progress_summary(text_sink &out, const progress_view &view);
