// The cache's reply to a CONNECT request: how far its head runs and what it
// says. Read as head_lines.h reads every head: interim heads (1xx other than
// 101) are passed over, and the final head ends at its empty line. Nothing
// after that line belongs to the cache: it is the tunnel's first bytes.
#pragma once

#include <cstddef>
#include <string_view>

enum class tunnel_reply_state {
    incomplete,  // the final head has not ended within the bytes at hand
    complete,    // the final head ended: `length` bytes, through its empty line
    not_http,    // a head opens with something other than a status line
};

struct tunnel_reply {
    tunnel_reply_state state = tunnel_reply_state::incomplete;
    std::size_t length = 0;        // the bytes of every head read, through the final one's end
    int status = -1;               // the final status code, once complete
    std::string_view status_line;  // the final status line without its line end, once complete
};

/// Reads the first bytes the cache sent after a CONNECT request. Reads
/// nothing outside `bytes`; the views it returns point into them.
tunnel_reply read_tunnel_reply(std::string_view bytes);

/// Whether the cache opened the tunnel: a 2xx final status.
constexpr bool tunnel_opened(const tunnel_reply &reply) {
    return reply.state == tunnel_reply_state::complete && reply.status >= 200 && reply.status < 300;
}

/// The status line's "CODE REASON" as received (the text after "HTTP/x.y ").
std::string_view tunnel_reply_words(const tunnel_reply &reply);
