// The run's exchanges: one, or in ping mode the paced series with its
// reports, and the exit status they come to.
#pragma once

#include "run_context.h"

/// Runs the exchanges of the ready `run`, its signals armed; the exit
/// status.
int run_series(run_context &run);
