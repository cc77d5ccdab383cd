// The progress meter on standard error: what the exchange's clock calls to
// draw it, and the one place that decides whether a run has one.
#pragma once

#include "progress_tick.h"

/// Sets `tick` up to draw on standard error.
void ready_progress_meter(progress_tick &tick);
