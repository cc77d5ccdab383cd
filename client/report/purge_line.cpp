/*
 * Writes the outcome of one purge, and of the check that may follow it, as a line for people and
 * as a JSON object. Both formatters take a purge_result whose exchange pointers may be null, so
 * the helpers turn a null record or a negative status into "-" or null. failed_step picks the
 * exchange to blame, but its text is used only when the ending is purge_ending::failed. Each
 * formatter appends to the caller's sink.
 */
#include "purge_line.h"

#include <array>

#include "decimal_text.h"
#include "failure_text.h"
#include "json_text.h"
#include "report_line.h"

namespace {

// The exchange whose failure ends the steps, or null.
const exchange_record *failed_step(const purge_result &result) {
    // The check comes first: when both exchanges carry a failure, the one of the check is
    // reported.
    if (result.check != nullptr && result.check->failure != exchange_failure::none)
        return result.check;
    if (result.purge != nullptr && result.purge->failure != exchange_failure::none)
        return result.purge;
    return nullptr;
}

void append_status(text_sink &out, const exchange_record *record) {
    if (record != nullptr && record->status >= 0)
        append_integer(out, record->status);
    else
        out += '-';
}

std::string_view ending_words(purge_ending ending) {
    switch (ending) {
        case purge_ending::purged:
            return "purged";
        case purge_ending::still_cached:
            return "still cached";
        case purge_ending::not_verified:
            return "not verified";
        case purge_ending::refused:
            return "refused";
        case purge_ending::failed:
            break;
    }
    return "failed";
}

void append_json_status(text_sink &out, const exchange_record *record) {
    const bool known = record != nullptr && record->status >= 0;
    // The 0 is a filler that is not printed: with `known` false, json_append_integer writes null.
    json_append_integer(out, known ? record->status : 0, known);
}

}  // namespace

void format_purge_line(text_sink &out, const purge_result &result) {
    const std::size_t start = out.length;
    out += result.target;
    out += ": ";
    const exchange_record *failed = failed_step(result);
    // A failed ending without a failed exchange takes the other branch, where the statuses are
    // followed by "failed".
    if (result.ending == purge_ending::failed && failed != nullptr) {
        out += "failed: ";
        append_failure_text(out, *failed);
    } else {
        out += "purge HTTP ";
        append_status(out, result.purge);
        if (result.check != nullptr) {
            out += ", check HTTP ";
            append_status(out, result.check);
        }
        out += ": ";
        out += ending_words(result.ending);
    }
    // As a report line: cut to its limit, always ended.
    if (out.length > start + report_line_limit - 1) out.length = start + report_line_limit - 1;
    // The cut above leaves at most 5118 bytes from `start` on, so the line feed brings the line to
    // 5119 at most; text already in the sink is not counted.
    out.overflowed = false;
    out += '\n';
}

void format_json_purge(text_sink &out, const purge_result &result) {
    out += "{\"type\":\"purge\",\"target\":";
    json_append_string(out, result.target);
    out += ",\"address\":";
    const exchange_record *purge = result.purge;
    json_append_null_or_string(
        out, purge != nullptr && purge->has_connected ? purge->address : std::string_view());
    out += ",\"purge_status\":";
    append_json_status(out, purge);
    out += ",\"check_status\":";
    append_json_status(out, result.check);
    out += ",\"check_cache\":";
    // Kept as a pointer because the verdict may have no text, and a null must not reach a
    // std::string_view.
    const char *verdict =
        result.check != nullptr ? cache_verdict_text(result.check->verdict) : nullptr;
    json_append_null_or_string(out, verdict != nullptr ? verdict : "");
    out += ",\"purged\":";
    out += result.ending == purge_ending::purged ? "true" : "false";
    out += ",\"error\":";
    if (const exchange_record *failed = failed_step(result);
        result.ending == purge_ending::failed && failed != nullptr) {
        // The failure text goes through a buffer of its own so that json_append_string can escape
        // it before it reaches `out`.
        std::array<char, report_line_limit> text_space{};
        text_sink text{text_space};
        append_failure_text(text, *failed);
        json_append_string(out, text.text());
    } else {
        out += "null";
    }
    out += "}\n";
}
