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

/// What every exchange of a run sends and where its reply goes.
struct exchange_setup {
    std::span<const char> request;        // the composed head
    const upload_body *upload = nullptr;  // the body after it, or none
    cache_target *cache = nullptr;
    std::string_view cache_name;  // "HOST:PORT" as the user named the cache
    output_plan *output = nullptr;
    bool keep_alive = false;    // the reply ends at its framing, not at the close
    bool head_request = false;  // the reply to HEAD has no body
    bool phases = false;        // time the connection and the first byte; read the head
    bool head_facts = false;    // read the head and its cache facts even without phases
    // Through the cache's tunnel: the CONNECT head (empty: no tunnel, the
    // request goes to the cache), the origin it asks for, and TLS with it.
    std::span<const char> connect_request;
    std::string_view origin;           // "HOST:PORT", as the CONNECT names it
    std::string_view tls_host;         // the name or address TLS checks, without brackets
    bool tunnel_tls = false;           // the origin speaks TLS (https://)
    const tls_context *tls = nullptr;  // TLS inside the tunnel, or none: plain HTTP
    bool keep_connection = false;      // one connection serves the exchanges while it lasts
    connection link;                   // the connection kept from the exchange before, or none
};

/// Connects (through the tunnel, with TLS, as the setup says), sends the
/// request and the upload, copies the reply and closes, filling `record`.
/// With `keep_connection` an open connection that is still idle serves the
/// exchange instead, and one whose reply kept it open stays for the next;
/// an exchange whose kept connection turns out closed before any reply byte
/// runs again on a new one. With `phases`, each step (connection, tunnel,
/// TLS, first reply byte) is timed. With `phases` or `head_facts`, once the
/// reply is over its head and its cache facts are read into the record. A
/// failure is left in the record for the caller to settle; nothing is
/// printed here.
void run_exchange(exchange_setup &setup, exchange_record &record);

/// Closes the kept connection, if any, once the run's exchanges are over.
void end_exchanges(exchange_setup &setup);
