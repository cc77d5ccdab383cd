// TLS with the origin inside the cache's tunnel, by OpenSSL: TLS 1.2 or
// newer; the system's trust store or the user's CA file; the certificate
// checked against the URL's host name, or its address for an IP literal;
// SNI for names only; ALPN http/1.1. Each call of the session waits under
// the time limit, as the plain connection's calls do, and a peer that has
// gone is an error, never the broken-pipe signal.
//
// The library is loaded when a run first needs it (tls_library.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "detail_text.h"

struct connection;
struct ssl_st;
struct ssl_ctx_st;
struct tls_entry_points;

/// What every TLS session of a run shares: made once, before anything is sent.
struct tls_context {
    const tls_entry_points *library = nullptr;  // the library's functions, once loaded
    ssl_ctx_st *ctx = nullptr;
    bool verify = true;
};

struct tls_settings {
    const char *ca_file = nullptr;  // PEM certificates to trust instead of the system's
    bool verify = true;             // check the certificate and the name
    // Many sessions at once (load mode): each session's buffers are the
    // library's own size and freed while it waits, not one large read buffer.
    bool many_sessions = false;
};

/// Loads the library and makes `context`; false with the reason in
/// `problem` (for a CA file that cannot be read: the system's error text,
/// or the library's reason).
bool tls_context_make(tls_context &context, const tls_settings &settings, detail_text &problem);

/// A session over `fd` with `host` (bare: no brackets), readied as every
/// session is (the name checked, SNI for names only, ALPN http/1.1), its
/// handshake not begun; none, with the reason in `problem`, when it cannot
/// be made.
ssl_st *tls_session_new(const tls_context &context, int fd, std::string_view host,
                        detail_text &problem);

enum class tls_start_result {
    ok,
    failed,       // the handshake failed: the reason is in `problem`
    socket_error  // a socket call failed (an interrupt or the time limit among them): errno
};

/// Runs the handshake over `link`'s socket with `host` (bare: no brackets);
/// on success `link` reads and writes through TLS from now on.
tls_start_result tls_start(connection &link, const tls_context &context, std::string_view host,
                           detail_text &problem);

/// The seconds from now until the peer's certificate of `link`'s session
/// expires (negative once it has); none when there is no certificate or
/// its date cannot be read.
std::optional<std::int64_t> tls_certificate_seconds_left(const connection &link);

ssize_t tls_read(connection &link, std::span<char> buffer);
bool tls_has_pending(const connection &link);
int tls_write_all(connection &link, std::span<const char> bytes);
/// Sends TLS's close and frees the session; the socket is left open.
void tls_end(connection &link);
