// -Z: at each cache in turn, the purge of the URL and then a check that asks
// for it from storage only; a line per cache and the exit status they come to.
#pragma once

#include "run_context.h"

/// Purges and checks at each cache of `run`; 0 when every cache ended
/// purged, else 1.
int run_purges(run_context &run);
