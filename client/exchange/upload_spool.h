// Uploads that are not regular files (pipes, FIFOs, devices): read whole at
// start into an unlinked temporary file, so the head can declare their true
// size and every exchange can send the same bytes again.
#pragma once

#include <cstdint>
#include <span>

#include "upload_problem.h"

struct spool_outcome {
    upload_problem problem = upload_problem::none;  // too_large or spool, or none
    int error = 0;                                  // for spool
    int fd = -1;                                    // the spool, positioned anywhere
    std::int64_t size = 0;                          // its byte count
};

/// Copies everything `source` gives into a new unlinked file in TMPDIR (else
/// /tmp), refusing a source of more than `limit` bytes: a pipe by splice in
/// the kernel, anything else (or a pipe the kernel cannot splice from)
/// through `buffer`.
spool_outcome spool_upload(int source, std::int64_t limit, std::span<char> buffer);
