// What ping mode reports about a reply from its first bytes: the status code
// and whether the cache nearest the client served it from storage.
//
// The status line (read as head_lines.h says) opens the reply or follows
// right after an interim head. Interim heads (1xx other than 101) are
// skipped: the facts come from the final head after them. 101 Switching
// Protocols is final, since no HTTP head follows it. Lines end with CRLF or a
// bare LF. A reply cut inside an interim head, or right after one, has no
// final status (-1).
//
// Headers are those of the final head up to its empty line or, when the kept
// bytes end first, its complete lines. A header line is name ":" value, the
// name matched without regard to case and taken only when the colon follows
// it directly; values are trimmed of SP and HTAB. Folded continuation lines
// are ignored.
//
// The cache verdict comes from the first of these headers that is present,
// whatever their order in the reply; the one present decides even when its
// value says nothing known:
//  1. Cache-Status: a structured-field List (all its lines, in order). Its
//     last member is the cache nearest the client: "hit" true -> hit, else
//     fwd=stale -> stale, else any other fwd -> miss, else unknown. A List
//     that does not parse says unknown (a quoted string cannot run on from
//     one line into the next; an empty line among others is an empty member).
//  2. X-Cache and X-Cache-Status, read as one comma-separated list across all
//     their lines; the last element is the cache nearest the client. Its
//     start, without regard to case: HIT -> hit, MISS -> miss, STALE, EXPIRED,
//     UPDATING or REVALIDATED -> stale, anything else -> unknown.
//  3. Via, present only when one of its elements carries a Traffic Server
//     code in brackets, e.g. "(ApacheTrafficServer/9.2.0 [cMsSfW])": the last
//     such element decides. Its code's first group (before any ':') is pairs
//     of a lower-case key and an upper-case or blank value; the value of key
//     'c' (cache lookup) gives H or R -> hit, M or A -> miss, S -> stale,
//     anything else -> unknown.
//  4. X-Varnish (its last line): two numbers (this request and the one the
//     object was stored for) -> hit, one number -> miss, anything else ->
//     unknown.
#pragma once

#include <string_view>

#include "cache_verdict.h"

struct head_facts {
    int status = -1;  // code of the final status line; -1: none well-formed
    cache_verdict cache = cache_verdict::unknown;
    verdict_source source = verdict_source::none;  // the header that decided
};

/// Whether a header named `name` (any case) is one the verdict of `source`
/// is read from (X-Cache and X-Cache-Status both for x_cache).
bool is_verdict_header(verdict_source source, std::string_view name);

/// Reads the head of the reply whose first bytes are `kept` (at most 64 KiB;
/// may be cut anywhere). Allocates nothing and reads nothing outside `kept`.
head_facts read_reply_head(std::string_view kept);
