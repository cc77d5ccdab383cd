// Copying one reply to standard output, byte for byte and unparsed.
#pragma once

#include <cstdint>

#include "connection.h"
#include "reply_framing.h"
#include "reply_output.h"
#include "time_pair.h"

struct reply_copy {
    std::int64_t bytes = 0;  // reply bytes received
    int read_error = 0;      // the error that ended the reply, 0 at its end
    int output_error = 0;    // the error of standard output that stopped the copy
    // Bytes past the reply's framing came with it: they answer nothing the
    // client asked, so the connection cannot carry another exchange.
    bool unasked_bytes = false;
};

/// Copies one reply from `link` along `plan`. With `ends_at_framing` the
/// reply ends where `framing` says; else it runs to the end of the
/// connection. Over TLS the framing is followed either way, so that an end
/// without TLS's close inside a framed reply is told from a complete one (a
/// read error, ECONNRESET). When `first_byte` is given it gets the monotonic
/// time the first byte arrived. The plan's capture, when set, keeps the
/// reply's first bytes.
reply_copy copy_reply(output_plan &plan, connection &link, reply_framing &framing,
                      bool ends_at_framing, time_pair *first_byte = nullptr);
