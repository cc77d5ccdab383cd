// A connection to the cache, or through the cache's tunnel to an origin:
// plain bytes on a socket, or TLS over that socket. The exchange reads and
// writes through it without knowing which; what it may ask is whether the
// kernel can move the bytes itself (splice, sendfile, a discarding receive).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>

struct ssl_st;
struct tls_context;

struct connection {
    int fd = -1;
    ssl_st *tls = nullptr;                 // the TLS session over `fd`, or none
    const tls_context *context = nullptr;  // the session's library and settings
    bool unclean_end = false;              // the peer ended TCP without ending TLS first
    bool tls_failed = false;               // the TLS session failed: it cannot be closed cleanly
};

inline bool connection_open(const connection &link) { return link.fd >= 0; }

/// Whether the bytes on the socket are the bytes of the exchange, so the
/// kernel may move them without passing through the tool.
inline bool connection_in_kernel(const connection &link) { return link.tls == nullptr; }

/// One read under the time limit: the count (0 at the end), or -1 with errno
/// set. Over TLS the bytes are the decrypted ones, and an end without TLS's
/// own close also reads as 0, with `unclean_end` set.
ssize_t connection_read(connection &link, std::span<char> buffer);

/// Whether decrypted bytes are waiting, so another read need not wait.
bool connection_has_pending(const connection &link);

/// One look at the bytes waiting on a plain connection, under the time
/// limit, without taking them: the count (0 at the end), or -1 with errno.
ssize_t connection_peek(connection &link, std::span<char> buffer);

/// Writes all of `bytes`, each wait under the time limit; 0 when they went
/// out, else the error number (EPIPE once the peer is gone: never the signal).
int connection_write_all(connection &link, std::span<const char> bytes);

/// Ends the sending side (TCP's, under TLS too): the peer learns at once
/// that nothing more follows.
void connection_end_sending(connection &link);

/// Whether an open connection may carry another exchange: nothing has
/// arrived on it since the last reply and the peer has not closed it.
bool connection_idle(const connection &link);

/// Ends TLS (its close is sent, not waited for) and closes the socket.
void connection_close(connection &link);
