// Uploads that are not regular files (pipes, FIFOs, devices): read whole at
// start into an unlinked temporary file, so the head can declare their true
// size and every exchange can send the same bytes again.
#pragma once

#include <cstdint>

/// Copies everything `source` gives into a new unlinked file in TMPDIR (else
/// /tmp) and returns that file's descriptor; `size` gets the byte count.
/// Exits with status -1 and a message naming `path` when the source holds
/// more than the spool may (1 GiB), or when the spool cannot be made or
/// written.
int spool_upload(int source, const char *path, std::int64_t &size);
