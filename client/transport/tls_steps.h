// TLS on a non-blocking socket, one step at a time, for an event loop that
// keeps many sessions (load mode): each call does what the socket allows
// now and says what it waits for. The sessions are made by
// tls_session_new (tls_session.h); nothing here waits or arms a timer.
// A write to a peer that has gone may raise the broken-pipe signal: the
// caller holds it back for as long as it runs sessions.
#pragma once

#include <cstddef>
#include <span>

struct ssl_st;
struct tls_context;

enum class tls_step {
    done,        // the step is complete (or has bytes to give)
    want_read,   // call again once the socket is readable
    want_write,  // call again once the socket is writable
    closed,      // the peer ended the session (its TLS close, or TCP's without it)
    failed,      // the session failed: it cannot go on
};

/// Takes the handshake as far as the socket allows.
tls_step tls_handshake_step(const tls_context &context, ssl_st *ssl);

/// Reads decrypted bytes into `buffer`: done with `got` set, else why not.
tls_step tls_read_step(const tls_context &context, ssl_st *ssl, std::span<char> buffer,
                       std::size_t &got);

/// Writes `bytes` whole: done, or what to wait for before calling again with
/// the same bytes.
tls_step tls_write_step(const tls_context &context, ssl_st *ssl, std::span<const char> bytes);

/// Whether decrypted bytes wait in the session, which no socket event tells.
bool tls_step_pending(const tls_context &context, ssl_st *ssl);

/// Frees the session; the socket is left to the caller. `say_close`: send
/// TLS's close first, without waiting for it to go.
void tls_step_free(const tls_context &context, ssl_st *ssl, bool say_close);
