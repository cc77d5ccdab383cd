// The measured fields, listed once: the phases of an exchange and the
// statistics of a series, each with its JSON name and its words in the
// human report. Both -D and -J read these tables, so a new field is one row.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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
constexpr bool kept(const exchange_record &r) { return r.keeps_connection; }
constexpr bool reused(const exchange_record &r) { return r.reused; }
constexpr bool opened(const exchange_record &r) { return !r.reused; }
constexpr bool tunnelled(const exchange_record &r) { return r.through_tunnel; }
constexpr bool tunnel_opened(const exchange_record &r) { return r.through_tunnel && !r.reused; }
constexpr bool tls_opened(const exchange_record &r) { return r.over_tls && !r.reused; }
}  // namespace field_rule

// A reused connection has no connection, tunnel or TLS time of its own:
// "reused" stands in their place on the -D line.
inline constexpr std::array<phase_field, 6> phase_fields = {{
    {"reused", "reused", field_kind::flag,
     [](const exchange_record &r) { return std::int64_t{r.reused ? 1 : 0}; }, field_rule::kept,
     field_rule::reused},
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
