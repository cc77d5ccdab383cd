// The first line of a small file, such as a password kept out of the
// command line (which any user can read in the process list).
#pragma once

#include <cstddef>
#include <span>

struct first_line {
    int error = 0;           // the error number when the file cannot be read, else 0
    std::size_t length = 0;  // the line's bytes in the room, without its end
    bool too_long = false;   // the line does not fit the room
};

/// Reads `path` up to its first line end ("\n" or "\r\n") or its end into
/// `room`, and gives the line's length.
first_line read_first_line(const char *path, std::span<char> room);
