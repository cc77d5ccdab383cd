// What one exchange with the cache did: filled by the exchange, read by the
// run's decision and by the reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cache_facts.h"
#include "cache_verdict.h"
#include "detail_text.h"
#include "exchange_failure.h"
#include "time_pair.h"

struct exchange_record {
    std::int64_t sequence = 0;  // from 1
    time_pair wall_start{};     // the wall clock at the start
    time_pair start{};          // monotonic: just before the first connection attempt
    time_pair connected{};      // the connection established
    time_pair first_byte{};     // the first reply byte arrived
    time_pair tunnel_open{};    // the cache's reply to the CONNECT ended
    time_pair tls_done{};       // the TLS handshake with the origin finished
    time_pair end{};            // the socket closed
    bool has_started = false;   // a connection attempt was made
    bool has_connected = false;
    bool has_tunnel_open = false;
    bool has_tls_done = false;
    bool has_first_byte = false;
    std::int64_t bytes = 0;    // reply bytes
    std::string_view cache;    // the cache as the user named it, "HOST:PORT"
    std::string_view address;  // the address that connected; empty when none or not timed
    int status = -1;           // the final status code; -1 when none or not timed
    cache_verdict verdict = cache_verdict::unknown;
    verdict_source verdict_from = verdict_source::none;  // the header the verdict came from
    cache_facts facts;      // the head's cache facts; all unknown when not read
    std::string_view head;  // the reply's first bytes as kept, when read; valid until the
                            // next exchange begins
    exchange_failure failure = exchange_failure::none;
    int error = 0;               // the failure's error number
    unsigned waited_s = 0;       // the time limit a silent or stalled reply waited for
    bool interrupted = false;    // an interrupt in ping mode cut the exchange short
    bool upload_failed = false;  // the upload could not be sent whole
    // How the exchange reached the origin, and whether it opened its connection.
    bool through_tunnel = false;    // a CONNECT tunnel through the cache (-C)
    bool over_tls = false;          // TLS with the origin inside the tunnel
    bool keeps_connection = false;  // one connection is kept across the series (-Q)
    bool reused = false;            // this exchange ran on the kept connection: its
                                    // start is when it began writing its request
    // The kept connection closed before any reply byte and the request went
    // again on a new one; the start stays at the first attempt.
    bool retried = false;
    std::string_view origin;  // the tunnel's end "HOST:PORT", when tunnelled
    detail_text detail;       // what a tunnel or TLS failure says beyond an error number
    // The resolver's microseconds for the cache's name, or -1 when this
    // exchange did not ask it (the name is looked up once per run and kept,
    // and an IPv4 literal needs no resolver).
    std::int64_t resolve_us = -1;
    // Seconds until the origin's certificate expires (negative once it has),
    // read after this exchange's handshake when the settings ask; none else.
    std::optional<std::int64_t> certificate_s;
};
