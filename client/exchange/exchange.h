// One request/reply exchange with the cache, or through the cache's tunnel
// with an origin.
#pragma once

#include <span>

#include "cache_connection.h"
#include "connection.h"
#include "exchange_record.h"
#include "reply_output.h"
#include "tls_session.h"
#include "upload.h"

/// What every exchange of a run shares: built once when the run is made
/// ready, and read only after.
struct exchange_settings {
    const upload_body *upload = nullptr;  // the body after the head, or none
    output_plan *output = nullptr;        // where reply bytes go, through its buffers
    bool keep_alive = false;              // the reply ends at its framing, not at the close
    bool phases = false;                  // time the connection and the first byte; read the head
    bool head_facts = false;              // read the head and its cache facts even without phases
    // Through the cache's tunnel: the CONNECT head (empty: no tunnel, the
    // request goes to the cache), the origin it asks for, and TLS with it.
    std::span<const char> connect_request;
    std::string_view origin;           // "HOST:PORT", as the CONNECT names it
    std::string_view tls_host;         // the name or address TLS checks, without brackets
    bool tunnel_tls = false;           // the origin speaks TLS (https://)
    const tls_context *tls = nullptr;  // TLS inside the tunnel, or none: plain HTTP
    bool keep_connection = false;      // one connection serves a cache's exchanges while it lasts
    // An exchange that got no reply byte is failed (-D, -J, -c and purges),
    // not a reply of no bytes.
    bool empty_reply_fails = false;
    // Read the origin's certificate's end after each handshake (a check's
    // --certificate-days): only then, as it is work no other report needs.
    bool read_certificate = false;
};

/// What one exchange is about: the cache it goes to, the head it sends, and
/// the connection that cache keeps from one of its exchanges to the next.
struct exchange_call {
    cache_target &cache;
    std::string_view cache_name;  // "HOST:PORT" as the user named the cache
    std::span<const char> request;
    bool head_request;  // the reply to HEAD has no body
    connection &link;   // open when kept from the cache's exchange before
};

/// Connects (through the tunnel, with TLS, as the settings say), sends the
/// request and the upload, copies the reply and closes, filling `record`.
/// With `keep_connection` the call's open connection, if still idle, serves
/// the exchange instead, and one whose reply kept it open stays in the call's
/// `link` for the cache's next exchange. An exchange whose kept connection
/// turns out closed (or reset) before any reply byte runs again, once, on a
/// new one when its request may be sent twice (an idempotent method and no
/// upload), and is otherwise failed as `kept_closed`. With
/// `phases`, each step (connection, tunnel, TLS, first reply byte) is timed.
/// With `phases` or `head_facts`, the wall clock is read once at the start
/// into the record's `wall_start`, and once the reply is over its head and
/// its cache facts (dated from that reading) are read into the record. A
/// failure is left in the record for the caller to settle; nothing is
/// printed here.
void run_exchange(const exchange_settings &settings, const exchange_call &call,
                  exchange_record &record);
