// The ways an exchange can fail, and for each, one row saying how it is told
// and what it does to the run. The failure line, the JSON error, the final
// message and the run's decision all read this table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "table_order.h"

/// The step of an exchange that failed.
enum class exchange_failure {
    none,
    host_unknown,          // the cache's name has no usable address
    socket,                // no socket could be made
    bind,                  // the local address could not be bound
    connect,               // no address of the cache accepted the connection
    request_write,         // writing the request head failed
    reply_read,            // reading the reply ended with an error (a reset, say)
    timed_out,             // a read or write waited past the time limit
    output_write,          // standard output took no more bytes
    tunnel_refused,        // the cache answered the CONNECT with a status other than 2xx
    tunnel_closed,         // the cache closed the connection before its reply head ended
    tunnel_not_http,       // the cache's reply to the CONNECT is no HTTP head
    tunnel_read,           // reading the cache's reply to the CONNECT ended with an error
    tls_failed,            // the TLS handshake with the origin failed
    kept_closed,           // the kept connection closed before the reply, which may not be retried
    empty_reply,           // the cache closed the connection without a reply byte (-D, -J, -c, -Z)
    reply_silent,          // no reply byte came within the time limit
    reply_stalled,         // the reply stopped for the time limit once bytes came
    tunnel_head_too_long,  // the cache's reply to the CONNECT fills its room without ending
    http_status,           // the reply's status is one the run refuses (--fail, --expect-status)
    run_deadline,          // the run's deadline (--max-time) passed
    no_family,             // the cache's name has no address of the family asked for (-4, -6)
    no_local_family,       // no address of the cache has the family of the local one (-l)
};

/// Whose name a failure's text gives after its first words.
enum class failure_names {
    nothing,
    cache,   // the cache as the user named it, "HOST:PORT"
    origin,  // the origin the tunnel leads to, "HOST:PORT"
};

/// Whether a failure ends a run.
enum class failure_ending {
    never,          // the exchange still counts as a reply
    unless_series,  // ends it, unless a ping series goes on after failures (-c)
    always,         // no later exchange could do better
};

// Rows name their fields (in this order, or they do not build); a field left
// out is the default below.
struct failure_row {
    exchange_failure kind = exchange_failure::none;
    std::string_view words = {};                   // the text's start
    failure_names names = failure_names::nothing;  // then the cache's or the origin's HOST:PORT
    bool error_follows = false;                    // then ": " and the error number's text
    std::string_view tail = {};                    // then this
    bool detail_follows = false;                   // then the record's detail text
    bool seconds_follow = false;                   // then the record's waited seconds and " s"
    bool marked_error = false;  // the final message says "ERROR: " after "client: "
    failure_ending ending = failure_ending::never;
    // A reply cut by this failure keeps its report line in the human
    // report, unless -c counts it failed (JSON always counts it failed).
    bool keeps_reply_line = false;
};

inline constexpr std::array<failure_row, 23> failure_rows = {{
    {.kind = exchange_failure::none},
    {.kind = exchange_failure::host_unknown,
     .words = "Cannot connect to ",
     .names = failure_names::cache,
     .tail = ": Host unknown.",
     .marked_error = true,
     .ending = failure_ending::always},
    {.kind = exchange_failure::socket,
     .words = "socket",
     .error_follows = true,
     .ending = failure_ending::always},
    {.kind = exchange_failure::bind,
     .words = "bind",
     .error_follows = true,
     .ending = failure_ending::always},
    {.kind = exchange_failure::connect,
     .words = "Cannot connect to ",
     .names = failure_names::cache,
     .error_follows = true,
     .marked_error = true,
     .ending = failure_ending::unless_series},
    {.kind = exchange_failure::request_write,
     .words = "write",
     .error_follows = true,
     .marked_error = true,
     .ending = failure_ending::unless_series},
    {.kind = exchange_failure::reply_read,
     .words = "read",
     .error_follows = true,
     .marked_error = true,
     .ending = failure_ending::never,
     .keeps_reply_line = true},
    {.kind = exchange_failure::timed_out,
     .error_follows = true,
     .marked_error = true,
     .ending = failure_ending::unless_series},
    {.kind = exchange_failure::output_write,
     .words = "write to standard output",
     .error_follows = true,
     .marked_error = true,
     .ending = failure_ending::always},
    {.kind = exchange_failure::tunnel_refused,
     .words = "Cannot tunnel to ",
     .names = failure_names::origin,
     .tail = ": the cache answered ",
     .detail_follows = true,
     .marked_error = true,
     .ending = failure_ending::unless_series},
    {.kind = exchange_failure::tunnel_closed,
     .words = "Cannot tunnel to ",
     .names = failure_names::origin,
     .tail = ": the cache closed the connection",
     .marked_error = true,
     .ending = failure_ending::unless_series},
    {.kind = exchange_failure::tunnel_not_http,
     .words = "Cannot tunnel to ",
     .names = failure_names::origin,
     .tail = ": the cache's reply is not HTTP",
     .marked_error = true,
     .ending = failure_ending::unless_series},
    {.kind = exchange_failure::tunnel_read,
     .words = "Cannot tunnel to ",
     .names = failure_names::origin,
     .error_follows = true,
     .marked_error = true,
     .ending = failure_ending::unless_series},
    {.kind = exchange_failure::tls_failed,
     .words = "TLS with ",
     .names = failure_names::origin,
     .tail = " failed: ",
     .detail_follows = true,
     .marked_error = true,
     .ending = failure_ending::unless_series},
    // The request may have been acted on: it is not sent again by itself.
    {.kind = exchange_failure::kept_closed,
     .words = "the kept connection closed before the reply",
     .marked_error = true},
    {.kind = exchange_failure::empty_reply,
     .words = "the cache closed the connection without a reply",
     .marked_error = true},
    // Not "Connection timed out": the connection was made, the cache went quiet.
    {.kind = exchange_failure::reply_silent,
     .words = "no reply byte for ",
     .seconds_follow = true,
     .marked_error = true,
     .ending = failure_ending::unless_series},
    {.kind = exchange_failure::reply_stalled,
     .words = "the reply stalled for ",
     .seconds_follow = true,
     .marked_error = true,
     .ending = failure_ending::unless_series},
    {.kind = exchange_failure::tunnel_head_too_long,
     .words = "Cannot tunnel to ",
     .names = failure_names::origin,
     .tail = ": the cache's reply head is over 64 KiB",
     .marked_error = true,
     .ending = failure_ending::unless_series},
    // The detail is the status line's code and reason as received, "502 Bad Gateway".
    {.kind = exchange_failure::http_status,
     .words = "the cache answered ",
     .detail_follows = true,
     .marked_error = true,
     .ending = failure_ending::unless_series},
    // The detail is the deadline and the end of the text, "2.5 s passed".
    {.kind = exchange_failure::run_deadline,
     .words = "the run's deadline of ",
     .detail_follows = true,
     .marked_error = true,
     .ending = failure_ending::always},
    // The detail: "localhost has no IPv6 address".
    {.kind = exchange_failure::no_family,
     .words = "Cannot connect to ",
     .names = failure_names::cache,
     .tail = ": ",
     .detail_follows = true,
     .marked_error = true,
     .ending = failure_ending::always},
    // The detail: "no IPv4 local address for -l ::1". It ends a run as a
    // refused connection does, as it did when told by its error number.
    {.kind = exchange_failure::no_local_family,
     .words = "Cannot connect to ",
     .names = failure_names::cache,
     .tail = ": ",
     .detail_follows = true,
     .marked_error = true,
     .ending = failure_ending::unless_series},
}};

/// The row of `kind`.
constexpr const failure_row &failure_row_of(exchange_failure kind) {
    return failure_rows[static_cast<std::size_t>(kind)];
}

// Each row sits at its kind's index.
static_assert(rows_in_key_order(failure_rows, &failure_row::kind));
