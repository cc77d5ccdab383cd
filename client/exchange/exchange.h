// One request/reply exchange with the cache.
#pragma once

#include <span>

#include "cache_connection.h"
#include "exchange_record.h"
#include "reply_output.h"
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
};

/// Connects, sends the request and the upload, copies the reply and closes,
/// filling `record`. With `phases`, the connection and the first reply byte
/// are timed. With `phases` or `head_facts`, once the socket is closed the
/// reply's head and its cache facts are read into the record. A failure is
/// left in the record for the caller to settle; nothing is printed here.
void run_exchange(exchange_setup &setup, exchange_record &record);
