// The reported fields, listed once: the phases of an exchange, the
// statistics of a series and the cache facts of a reply, each with its JSON
// name and its words in the human report. -D, -E and -J read these tables,
// so a new field is one row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cache_facts.h"
#include "clock.h"
#include "exchange_record.h"
#include "series_statistics.h"

/// What a phase field holds: a time, or a yes or no.
enum class field_kind { time, flag };

struct phase_field {
    std::string_view json_name;
    std::string_view label;  // in the -D line
    field_kind kind;
    // For a time: the microseconds from the exchange's start, or -1 when
    // unknown. For a flag: 1 or 0.
    std::int64_t (*value)(const exchange_record &);
    bool (*in_json)(const exchange_record &);  // whether the JSON object has the key
    bool (*in_line)(const exchange_record &);  // whether the -D line shows the field
};

namespace field_rule {
constexpr bool always(const exchange_record &) { return true; }
constexpr bool never(const exchange_record &) { return false; }
constexpr bool kept(const exchange_record &r) { return r.keeps_connection; }
constexpr bool reused(const exchange_record &r) { return r.reused; }
constexpr bool retried(const exchange_record &r) { return r.retried; }
constexpr bool opened(const exchange_record &r) { return !r.reused; }
constexpr bool tunnelled(const exchange_record &r) { return r.through_tunnel; }
constexpr bool tunnel_opened(const exchange_record &r) { return r.through_tunnel && !r.reused; }
constexpr bool tls_opened(const exchange_record &r) { return r.over_tls && !r.reused; }
}  // namespace field_rule

// A reused connection has no connection, tunnel or TLS time of its own:
// "reused" stands in their place on the -D line. A retried exchange says
// "retried" there instead; its JSON key comes after the cache facts (the
// keys before them were set first), from retry_field.
inline constexpr std::array<phase_field, 7> phase_fields = {{
    {"reused", "reused", field_kind::flag,
     [](const exchange_record &r) { return std::int64_t{r.reused ? 1 : 0}; }, field_rule::kept,
     field_rule::reused},
    {"retried", "retried", field_kind::flag,
     [](const exchange_record &r) { return std::int64_t{r.retried ? 1 : 0}; }, field_rule::never,
     field_rule::retried},
    {"connect", "connect", field_kind::time,
     [](const exchange_record &r) {
         return r.has_connected ? span_us(r.start, r.connected) : std::int64_t{-1};
     },
     field_rule::always, field_rule::opened},
    {"tunnel", "tunnel", field_kind::time,
     [](const exchange_record &r) {
         return r.has_tunnel_open ? span_us(r.start, r.tunnel_open) : std::int64_t{-1};
     },
     field_rule::tunnelled, field_rule::tunnel_opened},
    {"tls", "tls", field_kind::time,
     [](const exchange_record &r) {
         return r.has_tls_done ? span_us(r.start, r.tls_done) : std::int64_t{-1};
     },
     field_rule::tunnelled, field_rule::tls_opened},
    {"first_byte", "first byte", field_kind::time,
     [](const exchange_record &r) {
         return r.has_first_byte ? span_us(r.start, r.first_byte) : std::int64_t{-1};
     },
     field_rule::always, field_rule::always},
    {"total", "total", field_kind::time,
     [](const exchange_record &r) {
         return r.has_started ? span_us(r.start, r.end) : std::int64_t{-1};
     },
     field_rule::always, field_rule::always},
}};

/// The "retried" key at the end of an exchange's JSON object: under -Q only.
inline constexpr const phase_field &retry_field = phase_fields[1];
static_assert(retry_field.json_name == "retried");
// Phases the -J object gained later, after its cache facts, so that the
// keys before them keep their places; not on the -D line.
inline constexpr std::array<phase_field, 1> late_phase_fields = {{
    // The resolver's time for the cache's name, on the exchange that asked.
    {"resolve", "resolve", field_kind::time, [](const exchange_record &r) { return r.resolve_us; },
     field_rule::always, [](const exchange_record &) { return false; }},
}};

/// A statistic's value: whole microseconds, or a fraction of them.
struct statistic_value {
    bool whole = true;
    std::int64_t microseconds = 0;
    double fraction = 0;
};

struct statistic_field {
    std::string_view name;  // in JSON and in the -D statistics line
    int group;              // the -D line lists its groups apart: "min/avg/max/mdev = ..."
    statistic_value (*value)(const statistics_summary &);
};

inline constexpr std::array<statistic_field, 7> statistic_fields = {{
    {"min", 0,
     [](const statistics_summary &s) {
         return statistic_value{true, s.min_us, 0};
     }},
    {"avg", 0,
     [](const statistics_summary &s) {
         return statistic_value{false, 0, s.avg_us};
     }},
    {"max", 0,
     [](const statistics_summary &s) {
         return statistic_value{true, s.max_us, 0};
     }},
    {"mdev", 0,
     [](const statistics_summary &s) {
         return statistic_value{false, 0, s.mdev_us};
     }},
    {"p50", 1,
     [](const statistics_summary &s) {
         return statistic_value{true, s.p50_us, 0};
     }},
    {"p90", 1,
     [](const statistics_summary &s) {
         return statistic_value{true, s.p90_us, 0};
     }},
    {"p99", 1,
     [](const statistics_summary &s) {
         return statistic_value{true, s.p99_us, 0};
     }},
}};

/// How a cache fact's value reads: whole seconds, a name, or a yes or no.
enum class fact_kind { seconds, name, flag };

/// A cache fact's value; one not known is null in -J.
struct fact_value {
    bool known = false;
    std::int64_t number = 0;  // the seconds, or 1 and 0 for a flag
    std::string_view name;    // into the facts it was read from
};

/// Where the -E lines tell a fact.
enum class fact_line {
    own,          // "LABEL: N UNIT", when known
    with_source,  // "LABEL: N UNIT from SOURCE", or "LABEL: none (SOURCE)" without
                  // a value; no line without the source (the next row)
    with_state,   // "LABEL: N UNIT, stale" or ", fresh" (the next row), or "LABEL: -"
    qualifier,    // on the line of the row before it
    cache_line,   // on the "cache:" line after the verdict: ", LABEL NAME", when known
};

struct fact_field {
    std::string_view json_name;
    fact_kind kind;
    fact_value (*value)(const cache_facts &);
    std::string_view label;  // in the -E lines
    std::string_view unit;   // after a number in the -E lines
    fact_line line;
};

namespace fact_rule {
constexpr fact_value seconds(const std::optional<std::int64_t> &value) {
    return value ? fact_value{true, *value, {}} : fact_value{};
}
constexpr fact_value name(const char *text) {
    return text != nullptr ? fact_value{true, 0, text} : fact_value{};
}
}  // namespace fact_rule

// In the -J object's order, which the -E lines keep too.
inline constexpr std::array<fact_field, 7> fact_fields = {{
    {"age", fact_kind::seconds, [](const cache_facts &f) { return fact_rule::seconds(f.age); },
     "age", "s", fact_line::own},
    {"lifetime", fact_kind::seconds,
     [](const cache_facts &f) { return fact_rule::seconds(f.lifetime); }, "freshness", "s",
     fact_line::with_source},
    {"lifetime_source", fact_kind::name,
     [](const cache_facts &f) { return fact_rule::name(lifetime_source_text(f.source)); }, "", "",
     fact_line::qualifier},
    {"ttl", fact_kind::seconds, [](const cache_facts &f) { return fact_rule::seconds(f.ttl); },
     "ttl", "s", fact_line::with_state},
    {"stale", fact_kind::flag,
     [](const cache_facts &f) {
         return f.stale ? fact_value{true, *f.stale ? 1 : 0, {}} : fact_value{};
     },
     "", "", fact_line::qualifier},
    {"answered_by", fact_kind::name,
     [](const cache_facts &f) {
         return f.answered_by.length > 0 ? fact_value{true, 0, f.answered_by.text()} : fact_value{};
     },
     "answered by", "", fact_line::cache_line},
    {"cache_ttl", fact_kind::seconds,
     [](const cache_facts &f) { return fact_rule::seconds(f.cache_ttl); }, "cache ttl", "s",
     fact_line::own},
}};

// A row told with the next one has it, as a qualifier; a qualifier follows
// such a row.
constexpr bool qualifiers_follow_their_rows() {
    for (std::size_t i = 0; i < fact_fields.size(); ++i) {
        const bool qualified = fact_fields[i].line == fact_line::with_source ||
                               fact_fields[i].line == fact_line::with_state;
        const bool next_qualifies =
            i + 1 < fact_fields.size() && fact_fields[i + 1].line == fact_line::qualifier;
        const bool after_qualified = i > 0 && (fact_fields[i - 1].line == fact_line::with_source ||
                                               fact_fields[i - 1].line == fact_line::with_state);
        if (qualified != next_qualifies) return false;
        if (fact_fields[i].line == fact_line::qualifier && !after_qualified) return false;
    }
    return true;
}
static_assert(qualifiers_follow_their_rows());
