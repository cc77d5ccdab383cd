// The words of a failed exchange, from its row of the failure table.
#pragma once

#include "exchange_record.h"
#include "text_sink.h"

/// Appends the failure's text as a failure line and JSON carry it
/// ("Cannot connect to cache1:3128: Connection refused").
void append_failure_text(text_sink &out, const exchange_record &record);

/// Appends the message that ends a run for the failure, with its line feed
/// ("client: ERROR: Cannot connect to cache1:3128: Connection refused\n").
void append_failure_message(text_sink &out, const exchange_record &record);
