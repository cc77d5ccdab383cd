// Ping mode's human report on standard error: a line per exchange, with -D
// its phases, status and cache result, and the closing summary.
#pragma once

#include "exchange_record.h"
#include "reply_head.h"

/// Reports an exchange that got its reply (perhaps cut short by an error)
/// and adds it to the summary.
void report_exchange(const exchange_record &record, const head_facts &facts);

/// Reports an exchange that failed and was passed over (-c).
void report_failure(const exchange_record &record);

/// The summary of the reported exchanges, the -D round-trip statistics and
/// the count of failed exchanges; nothing when no exchange was reported.
void report_summary();

/// Whether exchanges failed and none succeeded: the run ends with status 1.
bool every_exchange_failed();
