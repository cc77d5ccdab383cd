// The run: one exchange, or in ping mode the paced series with its reports.
#pragma once

/// Runs the exchanges of this run's options. Returns the exit status when
/// the run ends by itself; a failure that ends it exits from inside.
int run_exchange_loop();
