#include "tunnel_reply.h"

#include "head_lines.h"
#include "text_slice.h"

tunnel_reply read_tunnel_reply(std::string_view bytes) {
    tunnel_reply reply;
    std::string_view rest = bytes;
    std::string_view line;
    // Each pass reads one head: its status line, then lines up to an empty one.
    while (next_line(rest, line)) {
        const int status = status_line_code(line);
        if (status < 0) {
            reply.state = tunnel_reply_state::not_http;
            return reply;
        }
        std::string_view header;
        bool ended = false;
        while (!ended && next_line(rest, header)) ended = header.empty();
        if (!ended) return reply;
        if (is_interim_status(status)) continue;
        reply.state = tunnel_reply_state::complete;
        reply.length = bytes.size() - rest.size();
        reply.status = status;
        reply.status_line = line;
        return reply;
    }
    // A first line cut short can already show it is no status line.
    if (!rest.empty() && rest.size() >= 12 && status_line_code(rest) < 0)
        reply.state = tunnel_reply_state::not_http;
    return reply;
}

std::string_view tunnel_reply_words(const tunnel_reply &reply) {
    return slice(reply.status_line, 9);
}
