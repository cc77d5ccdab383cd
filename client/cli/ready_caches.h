// Readies each cache the -h list names: where it is, its name in the
// reports, and the request it gets (with -Z, the purge and the check).
#pragma once

#include <cstdint>
#include <optional>

#include "run_context.h"
#include "setup_problem.h"

/// Fills the caches of `run` from its options, the upload's length given;
/// with -v echoes each different request head. The problem of a head or
/// manager URL that does not fit, else none.
setup_problem ready_caches(run_context &run, std::optional<std::int64_t> content_length);
