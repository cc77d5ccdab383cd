// Where a reply ends when the connection may stay open: after its
// Content-Length body, after the last chunk of a chunked body, or right after
// its head for a HEAD request or a 204 or 304 status. A reply without such
// framing runs to the end of the connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

enum class framing_state {
    status_line,
    headers,
    counted_body,
    chunk_size,
    chunk_data,
    chunk_data_end,
    trailers,
    until_close,
    complete,
};

struct reply_framing {
    framing_state state = framing_state::status_line;
    bool head_request = false;
    int status = 0;
    std::int64_t content_length = -1;  // -1: no Content-Length header
    bool chunked = false;
    bool unframed = false;         // the head says nothing reliable about the length
    bool http10 = false;           // the status line says HTTP/1.0
    bool says_close = false;       // a Connection (or Proxy-Connection) header names "close"
    bool says_keep_alive = false;  // one names "keep-alive"
    std::int64_t remaining = 0;    // bytes left of a counted body or of a chunk
    std::array<char, 1024> line{};
    std::size_t line_length = 0;
    bool line_overflow = false;
};

/// A framing at the start of a reply; `head_request` says the reply has no body.
reply_framing framing_start(bool head_request);

/// Follows `data`, the next bytes of the reply, and returns how many of them
/// belong to the reply: all of them, unless the reply ends inside `data`.
std::size_t framing_feed(reply_framing &framing, std::span<const char> data);

/// Whether the connection stays open after the reply: the reply is complete,
/// and its head keeps the connection (HTTP/1.1 unless it says "close";
/// HTTP/1.0 only when it says "keep-alive").
bool framing_keeps_connection(const reply_framing &framing);
