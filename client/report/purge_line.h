// The report of -Z at one cache, as text: its line on standard error and its
// JSON object.
#pragma once

#include <string_view>

#include "exchange_record.h"
#include "purge_outcome.h"
#include "text_sink.h"

struct purge_result {
    std::string_view target;                 // the cache, "HOST:PORT"
    const exchange_record *purge = nullptr;  // the purge exchange
    const exchange_record *check = nullptr;  // the check, or null when none was made
    purge_ending ending = purge_ending::failed;
};

/// "TARGET: purge HTTP P, check HTTP C: purged" (or "still cached", "not
/// verified"), "TARGET: purge HTTP P: refused", or "TARGET: failed: TEXT";
/// an unknown status is "-". Ends with a line feed.
void format_purge_line(text_sink &out, const purge_result &result);

/// {"type":"purge","target":..,"address":..,"purge_status":..,"check_status":..,
/// "check_cache":..,"purged":..,"error":..}, null for what did not happen.
void format_json_purge(text_sink &out, const purge_result &result);
