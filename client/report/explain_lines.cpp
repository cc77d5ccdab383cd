#include "explain_lines.h"

#include "chars.h"
#include "decimal_text.h"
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

void append_seconds(text_sink &out, std::int64_t seconds) {
    append_integer(out, seconds);
    out += " s";
}

// The name of the first header line that `matches` picks, as received;
// false when none does.
template <typename picks>
bool first_name(std::string_view fields, picks matches, std::string_view &name) {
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
            value = field.value;
            return true;
        }
    }
    return false;
}

void append_status(text_sink &out, const exchange_record &record, const final_head &head) {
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

void append_cache(text_sink &out, const exchange_record &record, bool only_if_cached) {
    if (only_if_cached && record.status == 504) {
        out += "cache: not stored (504 to only-if-cached)\n";
        return;
    }
    out += "cache: ";
    const char *verdict = cache_verdict_text(record.verdict);
    out += verdict != nullptr ? verdict : "unknown";
    if (record.facts.answered_by.length > 0) {
        out += ", answered by ";
        append_value(out, record.facts.answered_by.text());
    }
    out += '\n';
}

void append_chain(text_sink &out, const exchange_record &record, std::string_view fields) {
    const auto of_verdict = [&](std::string_view name) {
        return is_verdict_header(record.verdict_from, name);
    };
    std::string_view name;
    if (!first_name(fields, of_verdict, name)) return;
    out += "chain: ";
    append_value(out, name);
    out += ": ";
    append_joined(out, fields, of_verdict);
    out += '\n';
}

void append_freshness(text_sink &out, const cache_facts &facts) {
    const char *source = lifetime_source_text(facts.source);
    if (source == nullptr) return;
    out += "freshness: ";
    if (facts.lifetime) {
        append_seconds(out, *facts.lifetime);
        out += " from ";
        out += source;
    } else {
        out += "none (";
        out += source;
        out += ')';
    }
    out += '\n';
}

void append_ttl(text_sink &out, const cache_facts &facts) {
    out += "ttl: ";
    if (facts.ttl) {
        append_seconds(out, *facts.ttl);
        out += facts.stale == true ? ", stale" : ", fresh";
    } else {
        out += '-';
    }
    out += '\n';
}

void append_validators(text_sink &out, std::string_view fields) {
    std::string_view etag;
    std::string_view modified;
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
    if (!first_name(fields, is_vary, name)) return;
    out += "vary: ";
    append_joined(out, fields, is_vary);
    out += '\n';
}

}  // namespace

void format_explain_lines(text_sink &out, const exchange_record &record, bool only_if_cached) {
    const final_head head = find_final_head(record.head);
    const std::string_view fields = head.after_status;
    const cache_facts &facts = record.facts;
    append_status(out, record, head);
    append_cache(out, record, only_if_cached);
    append_chain(out, record, fields);
    if (facts.age) {
        out += "age: ";
        append_seconds(out, *facts.age);
        out += '\n';
    }
    append_freshness(out, facts);
    append_ttl(out, facts);
    if (facts.cache_ttl) {
        out += "cache ttl: ";
        append_seconds(out, *facts.cache_ttl);
        out += '\n';
    }
    append_validators(out, fields);
    append_vary(out, fields);
}
