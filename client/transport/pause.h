// The pause between the exchanges of a ping series.
#pragma once

#include "time_pair.h"

/// Sleeps until `deadline` on the monotonic clock, or not at all when it has
/// passed. An interrupt that asks the series to stop ends the sleep early;
/// any other signal does not.
void pause_until(time_pair deadline);
