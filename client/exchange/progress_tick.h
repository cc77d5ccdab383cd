// The clock of the progress meter on a long reply: it counts the reply's
// bytes and says when the meter is due, but draws nothing itself. The one
// who sets `draw` (the command line's layer) turns each view into text.
#pragma once

#include <cstdint>

#include "head_capture.h"

/// A fetch shorter than this shows no meter.
inline constexpr std::int64_t progress_delay_us = 1'000'000;
/// The meter is redrawn at most this often.
inline constexpr std::int64_t progress_period_us = 250'000;

/// What the meter shows at one moment.
struct progress_view {
    std::int64_t bytes = 0;       // reply bytes so far, head included
    std::int64_t elapsed_us = 0;  // since the reply began to be read
    std::int64_t expected = -1;   // the whole reply's bytes, -1: not known
    bool final = false;           // the reply is over: clear the meter, sum it up
};

struct progress_tick {
    // Called for each redraw, and once at the end of a reply that showed
    // the meter. Never called for a reply shorter than progress_delay_us.
    void (*draw)(void *context, const progress_view &view) = nullptr;
    void *context = nullptr;
    bool head_request = false;  // the reply has no body: its length says nothing
    std::int64_t start_us = 0;
    std::int64_t read_us = 0;  // the clock's last reading
    std::int64_t due_us = 0;   // the monotonic instant of the next redraw
    std::int64_t bytes = 0;
    std::int64_t expected = -1;
    bool shown = false;
};

/// Starts counting a reply now.
void progress_begin(progress_tick &tick, bool head_request);

/// Counts `count` more bytes; redraws when due. `capture`, the reply's first
/// bytes, gives the length its head announces.
void progress_step(progress_tick &tick, std::int64_t count, const head_capture *capture);

/// Waits, under the time limit, until `socket` has bytes (or its end or an
/// error) to read, redrawing the meter while it stalls. False, with errno
/// set (EINTR), when a signal ended the wait as it would have ended the read.
bool progress_wait(progress_tick &tick, int socket, const head_capture *capture);

/// The end of the reply: the last view, when the meter was shown.
void progress_end(progress_tick &tick);
