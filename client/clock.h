// Clock readings as time pairs.
#pragma once

#include "time_pair.h"

/// The wall clock: seconds and microseconds since the epoch.
void current_time(time_pair *slot);

/// A clock that never steps: for measuring spans, not for dates.
void monotonic_time(time_pair *slot);
