// The one decision about each exchange: which report line it gets, whether
// it counts as a success, and whether it ends the run.
#pragma once

#include "exchange_failure.h"

enum class report_line_kind {
    exchange,  // the classic line: time and throughput (with -D its phases)
    failure,   // "failed: TEXT"
};

struct exchange_outcome {
    report_line_kind line = report_line_kind::exchange;
    bool success = true;    // counted ok in JSON and in the exit status
    bool ends_run = false;  // the run ends with the failure's message
};

/// The outcome of an exchange that ended with `failure` (not interrupted).
/// `series_goes_on`: a ping series that goes on after failures (-c).
constexpr exchange_outcome classify(exchange_failure failure, bool series_goes_on) {
    if (failure == exchange_failure::none) return {};
    const failure_row &row = failure_row_of(failure);
    exchange_outcome outcome;
    outcome.success = false;
    outcome.line = row.keeps_reply_line && !series_goes_on ? report_line_kind::exchange
                                                           : report_line_kind::failure;
    outcome.ends_run = row.ending == failure_ending::always ||
                       (row.ending == failure_ending::unless_series && !series_goes_on);
    return outcome;
}
