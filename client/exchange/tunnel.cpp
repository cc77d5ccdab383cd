#include "tunnel.h"

#include <cerrno>
#include <string_view>

#include "tunnel_reply.h"

tunnel_outcome open_tunnel(connection &link, std::span<const char> request, std::span<char> buffer,
                           detail_text &detail) {
    const int sent = connection_write_all(link, request);
    if (sent != 0) return {exchange_failure::request_write, sent};
    // Each look at the waiting bytes either finds the head's end, and only
    // the bytes through it are taken, or takes all it saw: they are head.
    std::size_t held = 0;
    for (;;) {
        const ssize_t seen = connection_peek(link, buffer.subspan(held));
        if (seen < 0) return {exchange_failure::tunnel_read, errno};
        if (seen == 0) return {exchange_failure::tunnel_closed, 0};
        const tunnel_reply reply =
            read_tunnel_reply({buffer.data(), held + static_cast<std::size_t>(seen)});
        if (reply.state == tunnel_reply_state::not_http)
            return {exchange_failure::tunnel_not_http, 0};
        const std::size_t wanted = reply.state == tunnel_reply_state::complete
                                       ? reply.length - held
                                       : static_cast<std::size_t>(seen);
        for (std::size_t taken = 0; taken < wanted;) {
            const ssize_t count =
                connection_read(link, buffer.subspan(held + taken, wanted - taken));
            if (count < 0) return {exchange_failure::tunnel_read, errno};
            if (count == 0) return {exchange_failure::tunnel_closed, 0};
            taken += static_cast<std::size_t>(count);
        }
        held += wanted;
        if (reply.state == tunnel_reply_state::complete) {
            if (tunnel_opened(reply)) return {};
            detail.assign(tunnel_reply_words(reply));
            return {exchange_failure::tunnel_refused, 0};
        }
        // Full without the head's end: another look would see nothing and
        // read as a close.
        if (held == buffer.size()) return {exchange_failure::tunnel_head_too_long, 0};
    }
}
