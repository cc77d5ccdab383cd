// The ways a run can fail before its exchanges, or outside them, and for
// each one row saying how it is told and the exit status it makes. Getting
// the run ready returns a problem; run_command tells it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "detail_text.h"
#include "exchange_failure.h"
#include "table_order.h"

enum class setup_problem {
    none,
    usage,                 // the command line is not understood: the usage text
    url_too_long,          // the URL, or a cache's manager URL, does not fit
    headers_too_long,      // the -H text does not fit
    head_too_long,         // a request head or the CONNECT head does not fit
    standard_descriptors,  // the standard descriptors cannot be kept open
    output_write,          // standard output took no more bytes
    pipe_signal,           // the broken-pipe notice cannot be set
    upload_unopened,       // the upload file cannot be opened
    upload_too_large,      // the upload's source holds more than the spool takes
    upload_spool,          // the upload's spool cannot be made or written
    tunnel_url,            // -C with a URL that names no http:// or https:// origin
    purge_through_tunnel,  // -Z with -C
    ca_file,               // the CA file cannot be read
    tls_setup,             // TLS's context cannot be made
    signals_blocked,       // the signals the run relies on stay blocked
    interrupt_unhandled,   // the interrupt signal cannot be handled
    time_limit_unset,      // the transfer timer cannot be set
    metrics_file,          // the metrics file (--metrics) cannot be written
    load_thread,           // load mode cannot start one of its threads
    load_event_loop,       // load mode cannot make an event loop
    password_file,         // the --proxy-password-file cannot be read
};

/// A problem with what its message names.
struct setup_failure {
    setup_problem kind = setup_problem::none;
    int error = 0;                // the error number, for the kinds whose message gives it
    std::string_view names = {};  // the program, the file or the URL the message names
    detail_text detail = {};      // what TLS's library said
};

/// What a message gives after its words and the name.
enum class setup_value {
    nothing,
    error_message,  // the platform's message for the error number
    error_text,     // "(N) message", the error number with its message
    detail,         // the failure's detail text
    spool_limit,    // the largest upload the spool takes, in bytes
    text_limit,     // the most characters a URL or a head may have
    text_size,      // the size of the buffer the -H text must fit
    usage,          // the usage text of the named program, and nothing else
};

/// One message: the lead, the words, the name (when `names`), the middle,
/// the value and the tail.
struct setup_row {
    setup_problem kind;
    std::string_view lead = "client: ERROR: ";
    std::string_view words = {};
    bool names = false;
    std::string_view middle = {};
    setup_value value = setup_value::nothing;
    std::string_view tail = "\n";
    int status = 1;
};

// An upload that cannot be made ready has always ended the process with 255.
inline constexpr int upload_status = 255;

inline constexpr std::array<setup_row, 22> setup_rows = {{
    {.kind = setup_problem::none, .lead = "", .tail = "", .status = 0},
    {.kind = setup_problem::usage, .lead = "", .value = setup_value::usage, .tail = ""},
    {.kind = setup_problem::url_too_long,
     .words = "URL too long (more than ",
     .value = setup_value::text_limit,
     .tail = " characters).\n"},
    {.kind = setup_problem::headers_too_long,
     .words = "-H text too long (",
     .value = setup_value::text_size,
     .tail = " characters or more).\n"},
    {.kind = setup_problem::head_too_long,
     .words = "request head too long (more than ",
     .value = setup_value::text_limit,
     .tail = " characters).\n"},
    {.kind = setup_problem::standard_descriptors,
     .words = "cannot keep the standard descriptors",
     .middle = ": ",
     .value = setup_value::error_message},
    // The same words as an exchange's failure to write its reply.
    {.kind = setup_problem::output_write,
     .words = failure_row_of(exchange_failure::output_write).words,
     .middle = ": ",
     .value = setup_value::error_message},
    {.kind = setup_problem::pipe_signal,
     .lead = "",
     .words = "Cannot set PIPE signal.",
     .status = upload_status},
    {.kind = setup_problem::upload_unopened,
     .lead = "",
     .names = true,
     .middle = ": can't open file (",
     .value = setup_value::error_text,
     .tail = ")\n",
     .status = upload_status},
    {.kind = setup_problem::upload_too_large,
     .words = "upload file ",
     .names = true,
     .middle = " is larger than ",
     .value = setup_value::spool_limit,
     .tail = " bytes.\n",
     .status = upload_status},
    {.kind = setup_problem::upload_spool,
     .words = "cannot spool upload file ",
     .names = true,
     .middle = ": ",
     .value = setup_value::error_message,
     .status = upload_status},
    {.kind = setup_problem::tunnel_url,
     .words = "-C needs an http:// or https:// URL with a host, not ",
     .names = true},
    {.kind = setup_problem::purge_through_tunnel,
     .words = "-Z purges at the caches, not through a tunnel (-C)"},
    {.kind = setup_problem::ca_file,
     .words = "cannot read CA file ",
     .names = true,
     .middle = ": ",
     .value = setup_value::detail},
    {.kind = setup_problem::tls_setup,
     .words = "cannot set up TLS: ",
     .value = setup_value::detail},
    {.kind = setup_problem::signals_blocked,
     .words = "cannot unblock the signals it needs",
     .middle = ": ",
     .value = setup_value::error_message},
    {.kind = setup_problem::interrupt_unhandled,
     .words = "cannot handle the interrupt signal",
     .middle = ": ",
     .value = setup_value::error_message},
    {.kind = setup_problem::time_limit_unset,
     .words = "cannot set the time limit",
     .middle = ": ",
     .value = setup_value::error_message},
    {.kind = setup_problem::metrics_file,
     .words = "cannot write metrics to ",
     .names = true,
     .middle = ": ",
     .value = setup_value::error_message},
    {.kind = setup_problem::load_thread,
     .words = "cannot start a thread",
     .middle = ": ",
     .value = setup_value::error_message},
    {.kind = setup_problem::load_event_loop,
     .words = "cannot make an event loop",
     .middle = ": ",
     .value = setup_value::error_message},
    {.kind = setup_problem::password_file,
     .words = "cannot read password file ",
     .names = true,
     .middle = ": ",
     .value = setup_value::error_message},
}};

/// The row of `kind`.
constexpr const setup_row &setup_row_of(setup_problem kind) {
    return setup_rows[static_cast<std::size_t>(kind)];
}

// Each row sits at its kind's index.
static_assert(rows_in_key_order(setup_rows, &setup_row::kind));

struct text_sink;

/// Appends the message of `failure` (none for the usage text).
void append_setup_message(text_sink &out, const setup_failure &failure);

/// Writes the message of `failure` to standard error; the exit status it
/// makes (0 for none).
int tell_setup_failure(const setup_failure &failure);
