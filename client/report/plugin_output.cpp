#include "plugin_output.h"

#include <array>
#include <optional>

#include "chars.h"
#include "decimal_text.h"
#include "text_slice.h"

namespace {

constexpr bool breaks_output(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '|';
}

// Text from names and peers, with what would break the output as "_".
void append_safe(text_sink &out, std::string_view text) {
    for (const char c : text) out += breaks_output(c) ? '_' : c;
}

constexpr bool plain_label_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '_' || c == '.' || c == ':' || c == '-';
}

void append_milliseconds(text_sink &out, double microseconds) {
    std::array<char, 32> space{};
    out += milliseconds_text(microseconds, space);
}

// A share in percent with one decimal.
void append_percent(text_sink &out, double percent) {
    append_fixed(out, rounded_integer(percent * 10).value_or(0), 1);
}

std::string_view unit_of(check_measure measure) {
    switch (measure) {
        case check_measure::time:
            return " ms";
        case check_measure::loss:
        case check_measure::hits:
            return " %";
        case check_measure::age:
        case check_measure::ttl:
            return " s";
        case check_measure::certificate:
            break;
    }
    return " days";
}

void append_measure_value(text_sink &out, check_measure measure, double value) {
    switch (measure) {
        case check_measure::time:
            append_milliseconds(out, value * 1000);
            return;
        case check_measure::loss:
        case check_measure::hits:
            append_percent(out, value);
            return;
        case check_measure::age:
        case check_measure::ttl:
            append_integer(out, rounded_integer(value).value_or(0));
            return;
        case check_measure::certificate:
            break;
    }
    append_fixed(out, rounded_integer(value * 10).value_or(0), 1);
}

void append_measure_name(text_sink &out, const check_figures &figures,
                         const check_thresholds &thresholds, check_measure measure) {
    switch (measure) {
        case check_measure::time:
            out += figures.series ? time_statistic_name(thresholds.statistic) : "time";
            return;
        case check_measure::loss:
            out += "loss";
            return;
        case check_measure::hits:
            out += "hits";
            return;
        case check_measure::age:
            out += "age";
            return;
        case check_measure::ttl:
            out += "ttl";
            return;
        case check_measure::certificate:
            break;
    }
    out += "certificate";
}

// "< 10 ms", "> 50 ms" or "in @10:20 ms": where the value lies against the range.
void append_comparison(text_sink &out, const check_reason &reason) {
    const threshold_range &range = reason.range;
    if (range.inside) {
        out += "in ";
        append_range(out, range);
    } else if (!range.start_unbounded && reason.value < range.start) {
        out += "< ";
        append_range_number(out, range.start);
    } else {
        out += "> ";
        append_range_number(out, range.end);
    }
    out += unit_of(reason.measure);
}

void append_verdict(text_sink &out, cache_verdict verdict) {
    const char *text = cache_verdict_text(verdict);
    out += text != nullptr ? text : "no verdict";
}

// A count of a ping series' exchanges, or of a load run's requests.
void append_exchanges(text_sink &out, const check_figures &figures) {
    append_integer(out, figures.count);
    if (figures.load)
        out += figures.count == 1 ? " request" : " requests";
    else
        out += figures.count == 1 ? " exchange" : " exchanges";
}

void append_reason(text_sink &out, const check_figures &figures, const check_thresholds &t,
                   const check_reason &reason) {
    switch (reason.kind) {
        case reason_kind::none:
            return;
        case reason_kind::no_exchange:
            out += figures.load ? "no request ran" : "no exchange ran";
            return;
        case reason_kind::failure:
            append_safe(out, figures.failure);
            return;
        case reason_kind::deadline:
            out += "the run's deadline passed";
            return;
        case reason_kind::none_succeeded:
            out += "none of ";
            append_exchanges(out, figures);
            out += " succeeded";
            return;
        case reason_kind::crossed:
            append_measure_name(out, figures, t, reason.measure);
            out += ' ';
            append_measure_value(out, reason.measure, reason.value);
            out += unit_of(reason.measure);
            out += ' ';
            append_comparison(out, reason);
            return;
        case reason_kind::stale:
        case reason_kind::no_ttl:
            out += reason.kind == reason_kind::stale ? "ttl stale " : "ttl unknown ";
            append_comparison(out, reason);
            return;
        case reason_kind::verdict:
            append_verdict(out, figures.last_verdict);
            out += ", expected ";
            append_verdict(out, t.expect_cache.value_or(cache_verdict::unknown));
            return;
        case reason_kind::layer:
            out += "answered by ";
            if (figures.last_layer.empty())
                out += "an unknown layer";
            else
                append_safe(out, figures.last_layer);
            out += ", expected ";
            append_safe(out, t.expect_layer);
            return;
    }
}

// Joins the parts of the figures with ", ".
struct parts {
    text_sink &out;
    bool any = false;

    text_sink &next() {
        if (any) out += ", ";
        any = true;
        return out;
    }
};

void append_figures(parts &list, const check_figures &figures, const check_thresholds &t) {
    const std::optional<double> time_us = checked_time_us(figures, t.statistic);
    if (figures.series) {
        append_exchanges(list.next(), figures);
        append_integer(list.next(), figures.failed);
        list.out += " failed";
        if (time_us) {
            list.next() += time_statistic_name(t.statistic);
            list.out += ' ';
            append_milliseconds(list.out, *time_us);
            list.out += " ms";
        }
        if (const std::optional<double> hits = hit_percent(figures)) {
            list.next() += "hits ";
            append_percent(list.out, *hits);
            list.out += " %";
        }
        return;
    }
    if (figures.last_status >= 0) {
        list.next() += "HTTP ";
        append_integer(list.out, figures.last_status);
    }
    if (const char *verdict = cache_verdict_text(figures.last_verdict)) list.next() += verdict;
    if (time_us) {
        append_milliseconds(list.next(), *time_us);
        list.out += " ms";
    }
    if (figures.last_age_s) {
        list.next() += "age ";
        append_integer(list.out, *figures.last_age_s);
        list.out += " s";
    }
    if (figures.last_ttl_s) {
        list.next() += "ttl ";
        append_integer(list.out, *figures.last_ttl_s);
        list.out += " s";
    }
}

}  // namespace

void append_check_text(text_sink &out, const check_figures &figures,
                       const check_judgement &judgement, const check_thresholds &t) {
    if (judgement.reason.kind == reason_kind::none) {
        parts list{out};
        append_figures(list, figures, t);
        return;
    }
    append_reason(out, figures, t, judgement.reason);
    // Whether there are figures to tell: written apart, then copied.
    std::array<char, 512> space{};
    text_sink figure_text{space};
    parts list{figure_text};
    append_figures(list, figures, t);
    if (!list.any) return;
    out += " (";
    out += figure_text.text();
    out += ')';
}

namespace {

void append_perf_number(text_sink &out, double value, int places) {
    if (places == 0) {
        append_integer(out, rounded_integer(value).value_or(0));
        return;
    }
    std::int64_t scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;
    append_fixed(out, rounded_integer(value * static_cast<double>(scale)).value_or(0), places);
}

}  // namespace

void append_perf(perf_list &list, std::string_view prefix, std::string_view label, perf_value v,
                 const threshold_pair *pair, std::string_view min, std::string_view max) {
    text_sink &out = list.out;
    if (list.any) out += ' ';
    list.any = true;
    append_perfdata_label(out, prefix, label);
    out += '=';
    if (v.value) {
        append_perf_number(out, *v.value, v.places);
        out += v.unit;
    } else {
        out += 'U';
    }
    // The fields after the value, the empty ones at the end left out.
    std::array<char, 1024> space{};
    text_sink fields{space};
    std::size_t kept = 0;
    const auto field = [&](auto write) {
        fields += ';';
        write();
        if (fields.length > 0 && fields.text().back() != ';') kept = fields.length;
    };
    field([&] {
        if (pair != nullptr && pair->warning) append_range(fields, *pair->warning);
    });
    field([&] {
        if (pair != nullptr && pair->critical) append_range(fields, *pair->critical);
    });
    field([&] { fields += min; });
    field([&] { fields += max; });
    out += slice(fields.text(), 0, kept);
}

namespace {

std::optional<double> phase_ms(std::int64_t microseconds) {
    if (microseconds < 0) return std::nullopt;
    return static_cast<double>(microseconds) / 1000;
}

void append_perfdata(perf_list &out, const check_figures &f, const check_thresholds &t,
                     std::string_view prefix) {
    const std::optional<double> time_us = checked_time_us(f, t.statistic);
    const std::optional<double> time_ms = time_us ? std::optional(*time_us / 1000) : std::nullopt;
    append_perf(out, prefix, "time", {time_ms, 3, "ms"}, &t.time_ms, "0", "");
    append_perf(out, prefix, "connect", {phase_ms(f.connect_us), 3, "ms"}, nullptr, "0", "");
    append_perf(out, prefix, "first_byte", {phase_ms(f.first_byte_us), 3, "ms"}, nullptr, "0", "");
    if (f.tunnelled) {
        append_perf(out, prefix, "tunnel", {phase_ms(f.tunnel_us), 3, "ms"}, nullptr, "0", "");
        append_perf(out, prefix, "tls", {phase_ms(f.tls_us), 3, "ms"}, nullptr, "0", "");
    }
    if (f.series) {
        append_perf(out, prefix, "loss", {loss_percent(f), 1, "%"}, &t.loss_percent, "0", "100");
        append_perf(out, prefix, "hits", {hit_percent(f), 1, "%"}, &t.hits_percent, "0", "100");
    }
    if (f.last_age_s)
        append_perf(out, prefix, "age", {static_cast<double>(*f.last_age_s), 0, "s"}, &t.age_s, "0",
                    "");
    if (f.last_ttl_s)
        append_perf(out, prefix, "ttl", {static_cast<double>(*f.last_ttl_s), 0, "s"}, &t.ttl_s, "",
                    "");
}

}  // namespace

void append_state_line_start(text_sink &out, check_state state) {
    out += "CACHE ";
    out += check_state_name(state);
    out += " - ";
}

void append_perfdata_label(text_sink &out, std::string_view prefix, std::string_view label) {
    bool plain = true;
    for (const std::string_view part : {prefix, label})
        for (const char c : part) plain = plain && plain_label_char(c);
    if (plain) {
        out += prefix;
        out += label;
        return;
    }
    out += '\'';
    for (const std::string_view part : {prefix, label}) {
        for (const char c : part) {
            if (c == '\'') out += '\'';
            out += breaks_output(c) ? '_' : c;
        }
    }
    out += '\'';
}

void format_plugin_output(text_sink &out, std::span<const check_figures> caches,
                          std::span<const check_judgement> judgements,
                          const check_thresholds &thresholds) {
    const std::size_t count = std::min(caches.size(), judgements.size());
    if (count == 0) {
        format_plugin_unknown(out, "no cache was checked");
        return;
    }
    const std::size_t worst = worst_judgement(judgements.first(count));
    append_state_line_start(out, judgements[worst].state);
    if (count == 1) {
        append_check_text(out, caches[0], judgements[0], thresholds);
    } else if (judgements[worst].state == check_state::ok) {
        append_integer(out, static_cast<std::int64_t>(count));
        out += " caches OK";
    } else {
        append_safe(out, caches[worst].cache);
        out += ": ";
        append_reason(out, caches[worst], thresholds, judgements[worst].reason);
        std::int64_t not_ok = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (judgements[i].state != check_state::ok) ++not_ok;
        out += ", ";
        append_integer(out, not_ok);
        out += " of ";
        append_integer(out, static_cast<std::int64_t>(count));
        out += " caches not OK";
    }
    out += '|';
    perf_list perfdata{out};
    for (std::size_t i = 0; i < count; ++i) {
        std::array<char, 512> prefix_space{};
        text_sink prefix{prefix_space};
        if (count > 1) {
            prefix += caches[i].cache;
            prefix += '_';
        }
        append_perfdata(perfdata, caches[i], thresholds, prefix.text());
    }
    out += '\n';
    if (count == 1) return;
    for (std::size_t i = 0; i < count; ++i) {
        append_safe(out, caches[i].cache);
        out += ": ";
        out += check_state_name(judgements[i].state);
        out += " - ";
        append_check_text(out, caches[i], judgements[i], thresholds);
        out += '\n';
    }
}

void format_plugin_unknown(text_sink &out, std::string_view reason) {
    append_state_line_start(out, check_state::unknown);
    append_safe(out, reason);
    out += '\n';
}
