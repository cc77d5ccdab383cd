// Ending the process by a signal the run caught: a ping series that a
// termination request or the time limit ended writes its summary first, and
// then ends as it would have without the handler, so its parent sees the
// same signal.
#pragma once

/// Restores the default action of `signal_number`, unblocks it and raises
/// it; returns only if the signal does not end the process after all.
void end_by_signal(int signal_number);
