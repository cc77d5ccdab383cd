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
    host_unknown,   // the cache's name has no usable address
    socket,         // no socket could be made
    bind,           // the local address could not be bound
    connect,        // no address of the cache accepted the connection
    request_write,  // writing the request head failed
    reply_read,     // reading the reply ended with an error (a reset, say)
    timed_out,      // a read or write waited past the time limit
    output_write,   // standard output took no more bytes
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
    bool names_cache;        // the cache's HOST:PORT follows the words
    bool error_follows;      // then ": " and the error number's text
    std::string_view tail;   // then this
    bool marked_error;       // the final message says "ERROR: " after "client: "
    failure_ending ending;
    // A reply cut by this failure keeps its report line in the human
    // report, unless -c counts it failed (JSON always counts it failed).
    bool keeps_reply_line;
};

inline constexpr std::array<failure_row, 9> failure_rows = {{
    {exchange_failure::none, "", false, false, "", false, failure_ending::never, false},
    {exchange_failure::host_unknown, "Cannot connect to ", true, false, ": Host unknown.", true,
     failure_ending::always, false},
    {exchange_failure::socket, "socket", false, true, "", false, failure_ending::always, false},
    {exchange_failure::bind, "bind", false, true, "", false, failure_ending::always, false},
    {exchange_failure::connect, "Cannot connect to ", true, true, "", true,
     failure_ending::unless_series, false},
    {exchange_failure::request_write, "write", false, true, "", true, failure_ending::unless_series,
     false},
    {exchange_failure::reply_read, "read", false, true, "", true, failure_ending::never, true},
    {exchange_failure::timed_out, "", false, true, "", true, failure_ending::unless_series, false},
    {exchange_failure::output_write, "write to standard output", false, true, "", true,
     failure_ending::always, false},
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
