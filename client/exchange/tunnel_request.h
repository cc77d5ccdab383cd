// The requests of a tunnelled exchange: the CONNECT that asks the cache for
// the tunnel, and how the typed extra headers divide between the two
// requests. The cache's credentials (lines whose name begins with
// "Proxy-") go on the CONNECT only; the origin sees every other line.
#pragma once

#include <cstddef>
#include <string_view>

#include "request.h"

struct divided_headers {
    text_buffer for_origin{};  // NUL-ended, lines CRLF-ended as typed
    text_buffer for_cache{};
};

/// Divides `typed` (lines ended by CRLF, the last one as typed, with or
/// without its end) into the lines for the origin and those for the cache.
void divide_extra_headers(std::string_view typed, divided_headers &divided);

/// "CONNECT AUTHORITY HTTP/1.1", "Host: AUTHORITY", then `cache_lines` and
/// the empty line, into `head`; its length, or 0 when it does not fit.
std::size_t compose_connect_request(std::string_view authority, std::string_view cache_lines,
                                    text_buffer &head);
