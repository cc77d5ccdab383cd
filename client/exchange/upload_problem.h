// Apart from both, so that opening an upload (upload.h) and spooling one
// (upload_spool.h) give the same answer without including each other.
#pragma once

/// Why an upload could not be made ready.
enum class upload_problem {
    none,
    cannot_open,  // the file cannot be opened or is a directory
    too_large,    // a spooled source holds more than the spool limit
    spool,        // the spool cannot be made or written
};
