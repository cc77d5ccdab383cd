// The metrics file (--metrics): the caches' tallies as Prometheus text,
// replacing the file whole at the run's end and, in ping mode, after an
// exchange once --metrics-every has passed since the last writing (no
// thread and no timer of its own: a scrape between two writings reads the
// older text).
#pragma once

#include <cstdint>
#include <span>

#include "setup_problem.h"

/// What the writings share: the room for the text, sized once for the
/// run's caches, and when the next writing is due.
struct metrics_state {
    std::span<char> text;     // a block made once, at setup, for the run
    std::int64_t due_us = 0;  // monotonic microseconds
    bool failing = false;     // the last writing failed, and was told
};

struct replace_outcome;

/// After a writing during the run or at its end: a failure is told on
/// standard error ("client: cannot write metrics to FILE: REASON") once
/// until a writing succeeds again; the run goes on, its exit status as it
/// would be. `failing` keeps the streak.
void note_metrics_writing(bool &failing, const char *path, const replace_outcome &outcome);

struct run_context;

/// Sizes the room and writes the file once, before any exchange, so that a
/// file that cannot be written stops the run: "cannot write metrics to FILE:
/// REASON".
setup_failure ready_metrics(run_context &run);

/// In ping mode, after an exchange: writes the file when it is due.
void metrics_after_exchange(run_context &run);

/// At the run's end: writes the file with the final tallies.
void write_metrics(run_context &run);
