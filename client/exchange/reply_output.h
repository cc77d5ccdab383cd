// How reply bytes reach standard output, chosen once per run: moved by the
// kernel into a pipe or a file, discarded in the kernel when nothing is to be
// printed (or standard output is /dev/null), or through one buffer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>

#include "head_capture.h"
#include "progress_tick.h"

enum class output_path {
    discard,       // read in the kernel and dropped
    splice_pipe,   // standard output is a pipe: socket to pipe in the kernel
    splice_relay,  // socket to a private pipe to standard output, all in the kernel
    buffered,      // read into the transfer buffer, then written
};

struct output_plan {
    output_path path = output_path::buffered;
    std::size_t splice_chunk = 0;  // bytes one call may move
    int relay[2] = {-1, -1};       // the private pipe of splice_relay
    std::span<char> buffer;        // the transfer buffer
    // What a discarding receive names as its buffer. TCP drops the bytes
    // without writing there, so its pages are never touched; only its size
    // counts: one call may drop this much.
    std::span<char> discard_target;
    // Keeps each reply's first bytes, or none; they are read through the
    // buffer on every path but discard.
    head_capture *capture = nullptr;
    // The progress meter's clock, or none: with none, moving bytes costs
    // nothing more than before the meter existed.
    progress_tick *progress = nullptr;
};

/// What one move did: how many bytes (0 at the end of the reply), or the
/// error of the socket or of standard output that stopped it.
struct move_result {
    ssize_t count = 0;
    int read_error = 0;
    int output_error = 0;
};

/// Chooses the path for this run's standard output into `plan`, whose
/// buffers are set. With nothing to print the bytes are discarded.
void plan_output(output_plan &plan, bool print_body);

/// One move of at most `wanted` bytes from `socket` along the plan's path.
/// Where the kernel refuses a path midway, the plan falls back to the buffer
/// for the rest of the run.
move_result move_once(output_plan &plan, int socket, std::size_t wanted);
