// The explain view (-E) of an exchange's reply: one "NAME: VALUE" line per
// fact of its head, in a fixed order, for a person reading standard error.
#pragma once

#include <cstddef>

#include "exchange_record.h"
#include "head_capture.h"
#include "text_sink.h"

/// Room for every line: the header values they quote all come from the
/// kept head, each at most once.
inline constexpr std::size_t explain_lines_limit = head_capture_limit + 4096;

/// The lines of `record`, each ending with a line feed:
///   status: CODE REASON
///   cache: VERDICT[, answered by NAME]   (always)
///   chain: HEADER: VALUE                 (the header the verdict came from)
///   age: N s
///   freshness: N s from SOURCE | freshness: none (no-store|private)
///   ttl: N s, fresh|stale | ttl: -       (always)
///   cache ttl: N s
///   validators: ETag VALUE; Last-Modified VALUE   (either alone)
///   vary: VALUE
///   resolve: X ms                        (the exchange that looked the cache up)
/// A line whose fact is not known is left out. A header given on several
/// lines shows their values joined by ", ", under the name of the first as
/// received. With `only_if_cached` (the request asked for it) a 504 says
/// "cache: not stored (504 to only-if-cached)" instead of its verdict. Control
/// characters of header values show as '?', so each fact stays one line.
/// They are those of chars.h's shown_char_at but the tab: C0, DEL, C1 (as
/// UTF-8 or as a byte outside any UTF-8 character) and the bidirectional
/// controls, so no value steers the terminal.
void format_explain_lines(text_sink &out, const exchange_record &record, bool only_if_cached);
