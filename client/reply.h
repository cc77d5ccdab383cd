// Copying replies to standard output, byte for byte and unparsed.
#pragma once

#include <cstdint>
#include <string_view>

#include "reply_framing.h"
#include "time_pair.h"

/// Chooses once per run how reply bytes reach standard output: moved by the
/// kernel into a pipe or a file, discarded in the kernel when nothing is to
/// be printed (or standard output is /dev/null), or through one buffer.
/// With `keep_start`, each reply's first bytes (up to kept_limit) are kept
/// for reading its head after the exchange.
void prepare_reply_output(bool print_body, bool keep_start = false);

/// The most reply bytes kept for reading a head.
inline constexpr std::size_t kept_limit = 64 * 1024;

struct reply_copy {
    std::int64_t bytes = 0;  // reply bytes received
    int error = 0;           // the error that ended the reply, 0 at its end
};

/// Copies one reply from `socket`. With no `framing` the reply runs to the
/// end of the connection; with one, it ends where its framing says. When
/// `first_byte` is given it gets the monotonic time the first byte arrived.
/// A failed write to standard output ends the process with status 1.
reply_copy copy_reply(int socket, reply_framing *framing, time_pair *first_byte = nullptr);

/// The first bytes of the last reply, when prepare_reply_output kept them;
/// none once forget_kept_reply was called.
std::string_view kept_reply_start();

/// Forgets the last reply's bytes, so an exchange that never reaches its
/// reply shows none.
void forget_kept_reply();
