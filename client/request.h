// The request head, composed once and sent unchanged by every exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "options.h"

/// The composed head.
extern text_buffer request_text;
extern std::size_t request_length;

/// Composes the head for `settings` into `head`: request line, header lines,
/// the extra headers and the empty line. `upload_open` adds a Content-length
/// line with `upload_size`. Returns the head's length, or 0 when it does not
/// fit the buffer with its terminator.
std::size_t compose_request(const client_options &settings, bool upload_open,
                            std::int64_t upload_size, text_buffer &head);
