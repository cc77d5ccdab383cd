// The ways an exchange can fail, and for each, one row saying how it is told
// and what it does to the run. The failure line, the JSON error, the final
// message and the run's decision all read this table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

/// The step of an exchange that failed.
enum class exchange_failure {
    none,
    host_unknown,     // the cache's name has no usable address
    socket,           // no socket could be made
    bind,             // the local address could not be bound
    connect,          // no address of the cache accepted the connection
    request_write,    // writing the request head failed
    reply_read,       // reading the reply ended with an error (a reset, say)
    timed_out,        // a read or write waited past the time limit
    output_write,     // standard output took no more bytes
    tunnel_refused,   // the cache answered the CONNECT with a status other than 2xx
    tunnel_closed,    // the cache closed the connection before its reply head ended
    tunnel_not_http,  // the cache's reply to the CONNECT is no HTTP head (or too long a one)
    tunnel_read,      // reading the cache's reply to the CONNECT ended with an error
    tls_failed,       // the TLS handshake with the origin failed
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

struct failure_row {
    exchange_failure kind;
    std::string_view words;  // the text's start
    failure_names names;     // then the cache's or the origin's HOST:PORT, or nothing
    bool error_follows;      // then ": " and the error number's text
    std::string_view tail;   // then this
    bool detail_follows;     // then the record's detail text
    bool marked_error;       // the final message says "ERROR: " after "client: "
    failure_ending ending;
    // A reply cut by this failure keeps its report line in the human
    // report, unless -c counts it failed (JSON always counts it failed).
    bool keeps_reply_line;
};

inline constexpr std::array<failure_row, 14> failure_rows = {{
    {exchange_failure::none, "", failure_names::nothing, false, "", false, false,
     failure_ending::never, false},
    {exchange_failure::host_unknown, "Cannot connect to ", failure_names::cache, false,
     ": Host unknown.", false, true, failure_ending::always, false},
    {exchange_failure::socket, "socket", failure_names::nothing, true, "", false, false,
     failure_ending::always, false},
    {exchange_failure::bind, "bind", failure_names::nothing, true, "", false, false,
     failure_ending::always, false},
    {exchange_failure::connect, "Cannot connect to ", failure_names::cache, true, "", false, true,
     failure_ending::unless_series, false},
    {exchange_failure::request_write, "write", failure_names::nothing, true, "", false, true,
     failure_ending::unless_series, false},
    {exchange_failure::reply_read, "read", failure_names::nothing, true, "", false, true,
     failure_ending::never, true},
    {exchange_failure::timed_out, "", failure_names::nothing, true, "", false, true,
     failure_ending::unless_series, false},
    {exchange_failure::output_write, "write to standard output", failure_names::nothing, true, "",
     false, true, failure_ending::always, false},
    {exchange_failure::tunnel_refused, "Cannot tunnel to ", failure_names::origin, false,
     ": the cache answered ", true, true, failure_ending::unless_series, false},
    {exchange_failure::tunnel_closed, "Cannot tunnel to ", failure_names::origin, false,
     ": the cache closed the connection", false, true, failure_ending::unless_series, false},
    {exchange_failure::tunnel_not_http, "Cannot tunnel to ", failure_names::origin, false,
     ": the cache's reply is not HTTP", false, true, failure_ending::unless_series, false},
    {exchange_failure::tunnel_read, "Cannot tunnel to ", failure_names::origin, true, "", false,
     true, failure_ending::unless_series, false},
    {exchange_failure::tls_failed, "TLS with ", failure_names::origin, false, " failed: ", true,
     true, failure_ending::unless_series, false},
}};

/// The row of `kind`.
constexpr const failure_row &failure_row_of(exchange_failure kind) {
    return failure_rows[static_cast<std::size_t>(kind)];
}

// Each row sits at its kind's index.
static_assert([] {
    for (std::size_t i = 0; i < failure_rows.size(); ++i)
        if (static_cast<std::size_t>(failure_rows[i].kind) != i) return false;
    return true;
}());
