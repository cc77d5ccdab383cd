// A file replaced whole (the metrics file): the bytes go to a new file in
// the same folder, which then takes the file's name by a rename, so that a
// reader (a scrape) finds the old text or the new one, never a part. The
// new file is made with mode 0666 less the umask, whatever the old one had.
// Nothing is synced: the file is rewritten often, and a text lost to a
// crash is written again by the next run.
//
// The new file's name is ".NAME.PID.N.tmp" beside NAME: hidden, and not
// ending in ".prom", so node_exporter's textfile collector never reads it.
#pragma once

#include <span>

/// The step that failed.
enum class replace_step {
    none,
    name,    // the new file's name would be too long
    create,  // the new file could not be made
    write,   // its bytes could not be written (or closed)
    rename,  // it could not take the file's name
};

struct replace_outcome {
    replace_step failed = replace_step::none;
    int error = 0;  // the error number of the failed step
};

/// Writes `bytes` as the whole of the file at `path`. On a failure the new
/// file is removed again and the old one is as it was.
replace_outcome replace_file(const char *path, std::span<const char> bytes);
