// Ping mode's JSON Lines (-J), as text: an object per exchange and a closing
// summary object, each with its line feed.
#pragma once

#include <string_view>

#include "exchange_record.h"
#include "series.h"
#include "text_sink.h"

/// Room for the longest line: a failure text of a report line's length,
/// six bytes for each of its bytes once escaped.
inline constexpr std::size_t json_line_limit = std::size_t{64} * 1024;

/// The object of one exchange, failed or not; `success` says whether its
/// error is null. A `target` (one of several caches) goes in after "address".
void format_json_exchange(text_sink &out, const exchange_record &record, bool success,
                          std::string_view target = {});

/// The summary object over the series' exchanges; a `target` goes in after
/// "type", and a `url` (the URL the series asked for) at the end.
void format_json_summary(text_sink &out, const series &s, std::string_view target = {},
                         std::string_view url = {});
