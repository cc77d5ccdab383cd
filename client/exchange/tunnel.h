// Asking the cache for a tunnel: the CONNECT request goes out, and the
// cache's reply head is read to its end and not one byte further, so what
// follows it on the socket is the origin's, whichever form the connection
// then takes.
#pragma once

#include <span>

#include "connection.h"
#include "detail_text.h"
#include "exchange_failure.h"

struct tunnel_outcome {
    exchange_failure failure = exchange_failure::none;
    int error = 0;  // for a failed write or read
};

/// Sends `request` on the plain `link` and reads the reply head through
/// `buffer` (its size bounds the head); a refusal's "CODE REASON" goes to `detail`.
tunnel_outcome open_tunnel(connection &link, std::span<const char> request, std::span<char> buffer,
                           detail_text &detail);
