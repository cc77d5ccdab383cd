// The fields other than Cache-Status in which caches say what they did:
// X-Cache (and X-Cache-Status), X-Served-By and Via, each a comma-separated
// list with one element per cache, from the origin's side to the client's.
#pragma once

#include <string_view>

#include "cache_verdict.h"

/// Takes the next non-empty element of a comma-separated list off `rest`,
/// trimmed of SP and HTAB; false when none is left.
bool next_list_element(std::string_view &rest, std::string_view &element);

/// What an X-Cache element says, from its start without regard to case:
/// HIT -> hit, MISS -> miss, STALE, EXPIRED, UPDATING or REVALIDATED ->
/// stale, anything else -> unknown.
cache_verdict x_cache_element_verdict(std::string_view element);

/// The verdict of a Traffic Server code (the text between the brackets of a
/// Via comment, e.g. "cHs f "), or false when the text is not such a code.
/// Its first group (before any ':') is pairs of a lower-case key and an
/// upper-case or blank value; key 'c' (the cache lookup) gives H or R ->
/// hit, M or A -> miss, S -> stale, anything else -> unknown.
bool via_code_verdict(std::string_view code, cache_verdict &verdict);

/// Takes the next element of a Via value off `rest`, trimmed: a comma
/// inside a comment (parentheses, which nest) does not end it. False when
/// none is left.
bool next_via_element(std::string_view &rest, std::string_view &element);

/// The received-by part of a Via element ("1.1 edge.example (comment)" ->
/// "edge.example"), or empty when it has none.
std::string_view via_received_by(std::string_view element);

/// The verdict of the last Traffic Server code in a Via element; false when
/// it carries none.
bool via_element_verdict(std::string_view element, cache_verdict &verdict);

/// The last Traffic Server code in a Via value (what `via_element_verdict`
/// reads its verdict from); false when it carries none.
bool via_last_code(std::string_view value, std::string_view &code);

/// Whether a Traffic Server code says a stale copy the origin confirmed:
/// key 'c' (the cache lookup) S and key 's' (the server) N, not modified.
bool via_code_revalidated(std::string_view code);
