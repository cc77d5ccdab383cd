/*
 * Chooses between the plain socket and the TLS session by whether `tls` is null, leaving limits
 * and errors to the calls below.
 */
#include "connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "time_limit.h"
#include "tls_session.h"
#include "write_all.h"

ssize_t connection_read(connection &link, std::span<char> buffer) {
    if (link.tls == nullptr) return timed_read(link.fd, buffer.data(), buffer.size());
    return tls_read(link, buffer);
}

bool connection_has_pending(const connection &link) {
    return link.tls != nullptr && tls_has_pending(link);
}

ssize_t connection_peek(connection &link, std::span<char> buffer) {
    arm_transfer_alarm();
    return recv(link.fd, buffer.data(), buffer.size(), MSG_PEEK);
}

int connection_write_all(connection &link, std::span<const char> bytes) {
    if (link.tls == nullptr) return write_all(link.fd, bytes, write_target::peer);
    return tls_write_all(link, bytes);
}

void connection_end_sending(connection &link) { shutdown(link.fd, SHUT_WR); }

bool connection_idle(const connection &link) {
    // Bytes the TLS library has already taken off the socket would not show in the poll, so they
    // are asked about first.
    if (link.fd < 0 || connection_has_pending(link)) return false;
    pollfd wait{link.fd, POLLIN, 0};
    // Readable means bytes nobody asked for, the peer's close, or an error.
    return poll(&wait, 1, 0) == 0;
}

void connection_close(connection &link) {
    // TLS ends first, since its close still goes out over the socket.
    if (link.tls != nullptr) tls_end(link);
    if (link.fd >= 0) close(link.fd);
    // Back to fd -1 and no session, so a second close does nothing.
    link = connection{};
}
