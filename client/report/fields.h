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

struct phase_field {
    std::string_view json_name;
    std::string_view label;  // in the -D line
    // The microseconds from the exchange's start, or -1 when unknown.
    std::int64_t (*microseconds)(const exchange_record &);
};

inline constexpr std::array<phase_field, 3> phase_fields = {{
    {"connect", "connect",
     [](const exchange_record &r) {
         return r.has_connected ? span_us(r.start, r.connected) : std::int64_t{-1};
     }},
    {"first_byte", "first byte",
     [](const exchange_record &r) {
         return r.has_first_byte ? span_us(r.start, r.first_byte) : std::int64_t{-1};
     }},
    {"total", "total",
     [](const exchange_record &r) {
         return r.has_started ? span_us(r.start, r.end) : std::int64_t{-1};
     }},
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
