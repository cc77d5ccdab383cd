#include "explain_lines.h"

#include <array>

#include "cache_chain_fields.h"
#include "chars.h"
#include "decimal_text.h"
#include "fields.h"
#include "head_lines.h"
#include "reply_head.h"

namespace {

// Peer bytes, with the controls that would break the line or steer the
// terminal (chars.h's shown_char_at) shown as '?'; a tab stays.
void append_value(text_sink &out, std::string_view value) {
    for (std::size_t at = 0; at < value.size();) {
        const shown_char c = shown_char_at(value, at);
        if (c.control && value[at] != '\t')
            out += '?';
        else
            out.append(value.data() + at, c.length);
        at += c.length;
    }
}

// A fact's value with its unit: "12 s".
void append_fact_value(text_sink &out, const fact_field &field, const fact_value &value) {
    if (field.kind == fact_kind::name) {
        append_value(out, value.name);
        return;
    }
    append_integer(out, value.number);
    if (!field.unit.empty()) {
        out += ' ';
        out += field.unit;
    }
}

// The name of the first header line that `matches` picks, as received;
// false when none does.
template <typename picks>
bool first_name(std::string_view fields, picks matches, std::string_view &name) {
    // The loop consumes `fields`, which is this function's own copy of the view, so a caller can
    // search the same headers again from the start.
    header_field field;
    while (next_header(fields, field)) {
        if (matches(field.name)) {
            name = field.name;
            return true;
        }
    }
    return false;
}

// The values of the header lines that `matches` picks, joined by ", ".
template <typename picks>
void append_joined(text_sink &out, std::string_view fields, picks matches) {
    // A flag rather than a look at the text written so far: an empty first value still gets its
    // separator, so "" and "a" give ", a".
    bool first = true;
    header_field field;
    while (next_header(fields, field)) {
        if (!matches(field.name)) continue;
        if (!first) out += ", ";
        append_value(out, field.value);
        first = false;
    }
}

// The value of the first line named `lowercase`, or none.
bool first_value(std::string_view fields, std::string_view lowercase, std::string_view &value) {
    header_field field;
    while (next_header(fields, field)) {
        if (equals_lower(field.name, lowercase)) {
            // A header with an empty value counts as found, which is why the result is separate
            // from `value`.
            value = field.value;
            return true;
        }
    }
    return false;
}

void append_status(text_sink &out, const exchange_record &record, const final_head &head) {
    // A negative status means that none is known; the JSON object tests it the same way.
    if (record.status < 0) return;
    out += "status: ";
    append_integer(out, record.status);
    const std::string_view reason = status_line_reason(head.status_line);
    if (!reason.empty()) {
        out += ' ';
        append_value(out, reason);
    }
    out += '\n';
}

// A stale verdict from Via whose deciding code (the last one, as the
// verdict's) says the origin confirmed the copy.
bool revalidated(const exchange_record &record, std::string_view fields) {
    if (record.verdict != cache_verdict::stale || record.verdict_from != verdict_source::via)
        return false;
    std::string_view code;
    bool found = false;
    header_field field;
    while (next_header(fields, field)) {
        std::string_view line_code;
        if (is_verdict_header(verdict_source::via, field.name) &&
            via_last_code(field.value, line_code)) {
            code = line_code;
            found = true;
        }
    }
    return found && via_code_revalidated(code);
}

// The row of the layer that answered.
constexpr std::string_view answered_by_row = "answered_by";

// A miss at the cache nearest the client that a cache behind it answered
// from its storage; Cache-Status names "origin" when none did.
bool hit_behind(const exchange_record &record) {
    if (record.verdict != cache_verdict::miss) return false;
    const std::string_view name = record.facts.answered_by.text();
    return !name.empty() &&
           !(record.verdict_from == verdict_source::cache_status && name == "origin");
}

void append_cache(text_sink &out, const exchange_record &record, std::string_view fields,
                  bool only_if_cached) {
    if (only_if_cached && record.status == 504) {
        out += "cache: not stored (504 to only-if-cached)\n";
        return;
    }
    out += "cache: ";
    const bool behind = hit_behind(record);
    if (behind) {
        out += "miss at the edge, hit at ";
        append_value(out, record.facts.answered_by.text());
    } else if (revalidated(record, fields)) {
        out += "stale, revalidated (the origin said not modified)";
    } else {
        const char *verdict = cache_verdict_text(record.verdict);
        out += verdict != nullptr ? verdict : "unknown";
    }
    for (const fact_field &field : fact_fields) {
        if (field.line != fact_line::cache_line) continue;
        if (behind && field.json_name == answered_by_row) continue;
        const fact_value value = field.value(record.facts);
        if (!value.known) continue;
        out += ", ";
        out += field.label;
        out += ' ';
        append_fact_value(out, field, value);
    }
    out += '\n';
}

void append_chain(text_sink &out, const exchange_record &record, std::string_view fields) {
    const auto of_verdict = [&](std::string_view name) {
        return is_verdict_header(record.verdict_from, name);
    };
    std::string_view name;
    // Looked up before the label is written; the name found is also the one shown for all the
    // joined values.
    if (!first_name(fields, of_verdict, name)) return;
    out += "chain: ";
    append_value(out, name);
    out += ": ";
    append_joined(out, fields, of_verdict);
    out += '\n';
}

// The line of a fact told on a line of its own, with the row after it
// when that qualifies it; nothing when the line has nothing to tell.
void append_fact_line(text_sink &out, const fact_field &field, const fact_field *next,
                      const cache_facts &facts) {
    const fact_value value = field.value(facts);
    const fact_value qualifier = next != nullptr ? next->value(facts) : fact_value{};
    const auto start = [&] {
        out += field.label;
        out += ": ";
    };
    switch (field.line) {
        case fact_line::own:
            if (!value.known) return;
            start();
            append_fact_value(out, field, value);
            break;
        case fact_line::with_source:
            if (!qualifier.known) return;
            start();
            if (value.known && facts.source == lifetime_source::heuristic) {
                // A cache reckons its own heuristic, often within bounds of its own.
                append_fact_value(out, field, value);
                out += " (heuristic: a cache may cap it)";
            } else if (value.known) {
                append_fact_value(out, field, value);
                out += " from ";
                out += qualifier.name;
            } else {
                out += "none (";
                out += qualifier.name;
                out += ')';
            }
            break;
        case fact_line::with_state:
            start();
            if (value.known) {
                append_fact_value(out, field, value);
                out += qualifier.known && qualifier.number != 0 ? ", stale" : ", fresh";
            } else {
                out += '-';
            }
            break;
        case fact_line::qualifier:
        case fact_line::cache_line:
            return;
    }
    out += '\n';
}

void append_fact_lines(text_sink &out, const cache_facts &facts) {
    for (std::size_t i = 0; i < fact_fields.size(); ++i)
        append_fact_line(out, fact_fields[i],
                         i + 1 < fact_fields.size() ? &fact_fields[i + 1] : nullptr, facts);
}

void append_validators(text_sink &out, std::string_view fields) {
    std::string_view etag;
    std::string_view modified;
    // Both headers are looked up before any output, since the label needs at least one of them and
    // the "; " needs both.
    const bool has_etag = first_value(fields, "etag", etag);
    const bool has_modified = first_value(fields, "last-modified", modified);
    if (!has_etag && !has_modified) return;
    out += "validators: ";
    if (has_etag) {
        out += "ETag ";
        append_value(out, etag);
    }
    if (has_etag && has_modified) out += "; ";
    if (has_modified) {
        out += "Last-Modified ";
        append_value(out, modified);
    }
    out += '\n';
}

void append_vary(text_sink &out, std::string_view fields) {
    const auto is_vary = [](std::string_view name) { return equals_lower(name, "vary"); };
    std::string_view name;
    // Only a test for presence: the name found is not shown, and append_joined then walks the
    // headers again for the values.
    if (!first_name(fields, is_vary, name)) return;
    out += "vary: ";
    append_joined(out, fields, is_vary);
    out += '\n';
}

// The resolver's time, on the exchange that looked the cache's name up.
void append_resolve(text_sink &out, const exchange_record &record) {
    for (const phase_field &field : late_phase_fields) {
        const std::int64_t microseconds = field.value(record);
        if (field.kind != field_kind::time || microseconds < 0) continue;
        std::array<char, 32> space{};
        out += field.label;
        out += ": ";
        out += milliseconds_text(microseconds, space);
        out += " ms\n";
    }
}

}  // namespace

void format_explain_lines(text_sink &out, const exchange_record &record, bool only_if_cached) {
    const final_head head = find_final_head(record.head);
    const std::string_view fields = head.after_status;
    append_status(out, record, head);
    append_cache(out, record, fields, only_if_cached);
    append_chain(out, record, fields);
    append_fact_lines(out, record.facts);
    append_validators(out, fields);
    append_vary(out, fields);
    append_resolve(out, record);
}
