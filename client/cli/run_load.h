// Load mode (--rate): readies the run from the options (the URLs, the
// request's lines, the cache's address, the machine's limits), runs it, and
// reports it: a status line a second on a terminal, an object a second with
// -J, then the summary. The exit status: 0 when any request got its reply.
#pragma once

#include "options.h"

/// Runs load mode for `options`; the exit status.
int run_load(const client_options &options);
