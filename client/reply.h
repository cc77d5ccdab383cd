// Copying replies to standard output, byte for byte and unparsed.
#pragma once

#include <cstdint>

#include "reply_framing.h"

/// Chooses once per run how reply bytes reach standard output: moved by the
/// kernel into a pipe or a file, discarded in the kernel when nothing is to
/// be printed (or standard output is /dev/null), or through one buffer.
void prepare_reply_output(bool print_body);

/// Copies one reply from `socket` and returns the number of its bytes. With
/// no `framing` the reply runs to the end of the connection; with one, it
/// ends where its framing says. A failed write to standard output ends the
/// process with status 1.
std::int64_t copy_reply(int socket, reply_framing *framing);
