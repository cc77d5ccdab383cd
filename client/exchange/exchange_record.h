// What one exchange with the cache did: filled by the exchange, read by the
// run's decision and by the reports.
#pragma once

#include <cstdint>
#include <string_view>

#include "cache_facts.h"
#include "cache_verdict.h"
#include "exchange_failure.h"
#include "time_pair.h"

struct exchange_record {
    std::int64_t sequence = 0;  // from 1
    time_pair wall_start{};     // the wall clock at the start
    time_pair start{};          // monotonic: just before the first connection attempt
    time_pair connected{};      // the connection established
    time_pair first_byte{};     // the first reply byte arrived
    time_pair end{};            // the socket closed
    bool has_started = false;   // a connection attempt was made
    bool has_connected = false;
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
    bool interrupted = false;    // an interrupt in ping mode cut the exchange short
    bool upload_failed = false;  // the upload could not be sent whole
};
