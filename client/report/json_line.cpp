#include "json_line.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "failure_text.h"
#include "fields.h"
#include "json_text.h"
#include "report_line.h"

namespace {

// RFC 3339 in UTC with microseconds: "2026-12-21T00:08:00.123456Z".
void append_time(text_sink &out, time_pair instant) {
    const time_t seconds = static_cast<time_t>(instant.seconds);
    std::tm utc{};
    // The conversion fails when the year does not fit the tm field; a bare null keeps the object
    // valid JSON.
    if (gmtime_r(&seconds, &utc) == nullptr) {
        out += "null";
        return;
    }
    std::array<char, 64> text{};
    // tm_year counts from 1900 and tm_mon from 0. The microseconds are padded to six digits, so 42
    // reads ".000042" and not ".42". The quotes are part of the format, as the text has nothing to
    // escape.
    std::snprintf(text.data(), text.size(), "\"%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ\"",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, static_cast<long long>(instant.microseconds));
    out += text.data();
}

// The cache facts, after the keys that came before them.
void append_cache_facts(text_sink &out, const cache_facts &facts) {
    for (const fact_field &field : fact_fields) {
        out += ",\"";
        out += field.json_name;
        out += "\":";
        const fact_value value = field.value(facts);
        if (!value.known) {
            out += "null";
            continue;
        }
        switch (field.kind) {
            case fact_kind::seconds:
                json_append_integer(out, value.number);
                break;
            case fact_kind::name:
                json_append_string(out, value.name);
                break;
            case fact_kind::flag:
                out += value.number != 0 ? "true" : "false";
                break;
        }
    }
}

template <std::size_t count>
void append_phases(text_sink &out, const exchange_record &record,
                   const std::array<phase_field, count> &fields) {
    for (const phase_field &field : fields) {
        if (!field.in_json(record)) continue;
        out += ",\"";
        out += field.json_name;
        out += "\":";
        if (field.kind == field_kind::flag)
            out += field.value(record) != 0 ? "true" : "false";
        else
            json_append_seconds(out, field.value(record));
    }
}

}  // namespace

void format_json_exchange(text_sink &out, const exchange_record &record, bool success,
                          std::string_view target) {
    out += "{\"type\":\"exchange\",\"seq\":";
    json_append_integer(out, record.sequence);
    out += ",\"time\":";
    append_time(out, record.wall_start);
    out += ",\"address\":";
    json_append_null_or_string(
        out, record.has_connected || record.reused ? record.address : std::string_view());
    if (!target.empty()) {
        out += ",\"target\":";
        json_append_string(out, target);
    }
    append_phases(out, record, phase_fields);
    out += ",\"bytes\":";
    json_append_integer(out, record.bytes);
    out += ",\"status\":";
    json_append_integer(out, record.status, record.status >= 0);
    out += ",\"cache\":";
    const char *verdict = cache_verdict_text(record.verdict);
    json_append_null_or_string(out, verdict != nullptr ? verdict : "");
    out += ",\"error\":";
    if (success) {
        out += "null";
    } else {
        // The text as a failure line carries it.
        std::array<char, report_line_limit> text_space{};
        text_sink text{text_space};
        append_failure_text(text, record);
        json_append_string(out, text.text());
    }
    // A failed exchange states no facts of the reply it did not fully get.
    static const cache_facts unknown_facts;
    append_cache_facts(out, success ? record.facts : unknown_facts);
    append_phases(out, record, late_phase_fields);
    // Last, and only under -Q: whether the kept connection's request went again.
    if (field_rule::kept(record)) {
        out += ",\"";
        out += retry_field.json_name;
        out += "\":";
        out += retry_field.value(record) != 0 ? "true" : "false";
    }
    out += "}\n";
}

void format_json_summary(text_sink &out, const series &s, std::string_view target,
                         std::string_view url) {
    const statistics_summary summary = statistics_summarize(s.totals, samples_of::successes);
    out += "{\"type\":\"summary\"";
    if (!target.empty()) {
        out += ",\"target\":";
        json_append_string(out, target);
    }
    out += ",\"count\":";
    json_append_integer(out, s.exchanges);
    out += ",\"ok\":";
    json_append_integer(out, s.exchanges - s.unsuccessful);
    out += ",\"failed\":";
    json_append_integer(out, s.unsuccessful);
    for (const statistic_field &field : statistic_fields) {
        out += ",\"";
        out += field.name;
        out += "\":";
        const statistic_value value = field.value(summary);
        if (summary.count == 0)
            out += "null";
        else if (value.whole)
            json_append_seconds(out, value.microseconds);
        else
            json_append_seconds(out, value.fraction);
    }
    out += ",\"late\":";
    json_append_integer(out, s.late);
    if (!url.empty()) {
        out += ",\"url\":";
        json_append_string(out, url);
    }
    out += "}\n";
}
