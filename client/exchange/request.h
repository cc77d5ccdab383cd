// The request head, composed once and sent unchanged by every exchange.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

/// Size of every text buffer of the client (URL, extra headers, request head).
inline constexpr std::size_t text_buffer_size = 5120;

using text_buffer = std::array<char, text_buffer_size>;

/// Which line asks the peer to keep the connection open.
enum class keep_alive_line { none, connection, proxy_connection };

/// What the head says, in the order its lines go out.
struct request_settings {
    const char *method = "GET";
    const char *url = "";
    const char *host = nullptr;                       // a Host line's value, or none
    bool force_reload = false;                        // Pragma: no-cache
    std::optional<std::int64_t> content_length = {};  // an upload's size
    bool omit_accept = false;                         // no Accept: */*
    std::int64_t if_modified_since = 0;               // 0: no If-Modified-Since line
    int max_forwards = -1;                            // below 0: no Max-Forwards line
    keep_alive_line keep_alive = keep_alive_line::none;
    bool only_if_cached = false;     // Cache-Control: only-if-cached
    const char *extra_headers = "";  // lines as typed, CRLF-ended
    // A Proxy-Authorization line's value ("Basic ..."), or none; before
    // the extra headers.
    const char *proxy_authorization = nullptr;
    // HTTP/1.1 (--http1.1): the version on the request line, a Host line
    // (without `host`: the URL's authority, or empty when it has none), and
    // a body of unknown length as Transfer-Encoding: chunked where
    // Content-length goes.
    bool http11 = false;
    bool chunked_body = false;
};

/// Composes the head into `head`: request line, header lines, the extra
/// headers and the empty line. Returns the head's length, or 0 when it does
/// not fit the buffer with its terminator.
std::size_t compose_request(const request_settings &settings, text_buffer &head);
