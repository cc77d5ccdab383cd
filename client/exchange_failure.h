// The one place that decides what a failed exchange does to the run, and the
// words that describe it.
#pragma once

#include "exchange_record.h"
#include "options.h"

/// The failure in the words today's message carries after "client: ERROR: "
/// ("Cannot connect to cache1:3128: Connection refused"), into `text`.
void failure_text(const exchange_record &record, text_buffer &text);

/// Whether the failure ends the run: always outside ping mode and without
/// -c; with -c only a failure no later exchange could mend (an unknown name,
/// no socket, no local address). A reply cut short by an error never does.
bool failure_ends_run(const exchange_record &record);

/// Ends the process with the failure's message and status.
[[noreturn]] void end_run_for(const exchange_record &record);
