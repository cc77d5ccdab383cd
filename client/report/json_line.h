// Ping mode's JSON Lines (-J), as text: an object per exchange and a closing
// summary object, each with its line feed.
#pragma once

#include "exchange_record.h"
#include "series.h"
#include "text_sink.h"

/// Room for the longest line: a failure text of a report line's length,
/// six bytes for each of its bytes once escaped.
inline constexpr std::size_t json_line_limit = std::size_t{64} * 1024;

/// The object of one exchange, failed or not; `success` says whether its
/// error is null.
void format_json_exchange(text_sink &out, const exchange_record &record, bool success);

/// The summary object over the series' exchanges.
void format_json_summary(text_sink &out, const series &s);
