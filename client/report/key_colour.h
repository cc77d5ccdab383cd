// Colour on a terminal: the key word of a ping report line that should
// stand out (a failure, a miss, an HTTP error) in colour, nothing else.
#pragma once

#include <string_view>

#include "exchange_record.h"
#include "text_sink.h"

/// --color: auto (a terminal without NO_COLOR), always or never.
enum class colour_when { automatic, always, never };

/// The escape sequences around a key word.
inline constexpr std::string_view colour_red = "\x1b[31m";
inline constexpr std::string_view colour_yellow = "\x1b[33m";
inline constexpr std::string_view colour_reset = "\x1b[0m";

/// Whether report lines are coloured: `terminal` is whether standard error
/// is one, `no_color` the NO_COLOR variable (nullptr: not set; empty counts
/// as not set).
bool colour_on(colour_when when, bool terminal, const char *no_color);

/// `line` (a report line of `record`, as report_line formats it; with
/// `failure` a failure line) into `out`, with its key words coloured: the
/// word "failed" of a failure line red, and on a -D line a status of 400
/// or more red and a miss yellow. A line without them is copied as it is.
void colour_report_line(text_sink &out, std::string_view line, const exchange_record &record,
                        bool failure);
