#include "cache_facts.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "cache_chain_fields.h"
#include "cache_control_field.h"
#include "cache_status_field.h"
#include "chars.h"
#include "head_lines.h"
#include "http_date_parse.h"
#include "reply_head.h"

namespace {

constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();

// Sums and differences of peer values and clock readings saturate.
std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which end
    // was passed.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? most : least;
    return sum;
}

std::int64_t minus(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    // A difference overflows only when the signs differ: subtracting a negative b runs past the
    // top, a positive one past the bottom.
    if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? most : least;
    return difference;
}

// The statuses a cache may keep without being told it may (RFC 9110).
constexpr std::array<int, 12> cacheable_by_default = {200, 203, 204, 206, 300, 301,
                                                      308, 404, 405, 410, 414, 501};

// A delta-seconds value (Age), greater ones as 2^31; none when not digits.
std::optional<std::int64_t> read_delta(std::string_view text) {
    std::int64_t seconds = 0;
    if (!read_delta_seconds(text, seconds)) return std::nullopt;
    return seconds;
}

// An HTTP date as epoch seconds; the parser takes a terminated text.
std::optional<std::int64_t> read_date(std::string_view value) {
    std::array<char, 64> text{};
    // Refusing 64 bytes or more leaves at least one zero of the array after the copied text as its
    // terminator.
    if (value.size() >= text.size()) return std::nullopt;
    std::copy(value.begin(), value.end(), text.begin());
    const std::time_t seconds = parse_http_date(text.data());
    // Any negative result counts as no date.
    if (seconds < 0) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

// A single-valued header: its first line.
struct first_line {
    bool present = false;
    std::string_view value;

    void take(std::string_view line_value) {
        // The first line wins even if its value later proves unreadable; a good second line does
        // not replace it.
        if (present) return;
        present = true;
        value = line_value;
    }
};

// What one pass over the headers collects. The positions and counts run across all lines of a
// header, since repeated lines form one list.
struct head_reading {
    bool age_seen = false;
    std::string_view age;  // the first element of the first Age line that has one
    first_line date;
    first_line expires;
    first_line last_modified;
    cache_control_reading cache_control;
    cache_status_reading cache_status;
    std::size_t x_cache_elements = 0;  // X-Cache and X-Cache-Status, as one list
    bool x_cache_hit = false;
    std::size_t x_cache_hit_at = 0;  // position of the element nearest the client saying HIT
    bool via_hit = false;
    std::string_view via_hit_name;  // received-by of the element nearest the client saying hit
};

void read_x_cache(head_reading &reading, std::string_view value) {
    std::string_view element;
    while (next_list_element(value, element)) {
        if (x_cache_element_verdict(element) == cache_verdict::hit) {
            reading.x_cache_hit = true;
            // Overwritten by each later hit, so the last one, nearest the client, remains. "MISS,
            // HIT" leaves position 1 and a count of 2.
            reading.x_cache_hit_at = reading.x_cache_elements;
        }
        ++reading.x_cache_elements;
    }
}

void read_via(head_reading &reading, std::string_view value) {
    std::string_view element;
    while (next_via_element(value, element)) {
        cache_verdict verdict = cache_verdict::unknown;
        // An element without a hit changes nothing, so a miss nearer the client does not erase an
        // earlier hit.
        if (via_element_verdict(element, verdict) && verdict == cache_verdict::hit) {
            reading.via_hit = true;
            reading.via_hit_name = via_received_by(element);
        }
    }
}

head_reading read_fields(std::string_view fields) {
    head_reading reading;
    header_field field;
    while (next_header(fields, field)) {
        const std::string_view name = field.name;
        const std::string_view value = field.value;
        if (equals_lower(name, "age")) {
            std::string_view rest = value;
            // An Age line with no element leaves age_seen false, so the next Age line gets its
            // turn.
            if (!reading.age_seen && next_list_element(rest, reading.age)) reading.age_seen = true;
        } else if (equals_lower(name, "date")) {
            reading.date.take(value);
        } else if (equals_lower(name, "expires")) {
            reading.expires.take(value);
        } else if (equals_lower(name, "last-modified")) {
            reading.last_modified.take(value);
        } else if (equals_lower(name, "cache-control")) {
            cache_control_read_line(reading.cache_control, value);
        } else if (is_verdict_header(verdict_source::cache_status, name)) {
            cache_status_read_line(reading.cache_status, value);
        } else if (is_verdict_header(verdict_source::x_cache, name)) {
            read_x_cache(reading, value);
        } else if (is_verdict_header(verdict_source::via, name)) {
            read_via(reading, value);
        }
    }
    return reading;
}

// Picks the first rule that applies, so the order of the branches is the precedence. For no-store
// and private only the source is set; the lifetime stays empty, and the caller then computes no
// ttl or staleness.
void set_lifetime(cache_facts &facts, const head_reading &reading, int status,
                  std::int64_t date_value) {
    const cache_control_reading &directives = reading.cache_control;
    const auto explicit_delta = [&](const delta_directive &directive, lifetime_source source) {
        // An unreadable argument gives 0 instead of falling through to the next rule, so a bad
        // s-maxage still overrides a good max-age.
        facts.lifetime = directive.valid ? directive.seconds : 0;
        facts.source = source;
    };
    if (directives.no_store) {
        facts.source = lifetime_source::no_store;
    } else if (directives.is_private) {
        facts.source = lifetime_source::is_private;
    } else if (directives.s_maxage.present) {
        explicit_delta(directives.s_maxage, lifetime_source::s_maxage);
    } else if (directives.max_age.present) {
        explicit_delta(directives.max_age, lifetime_source::max_age);
    } else if (reading.expires.present) {
        // An Expires that is no date has already passed.
        const std::optional<std::int64_t> expires = read_date(reading.expires.value);
        // An Expires 300 seconds after Date gives 300; one before Date gives 0, not a negative
        // lifetime.
        facts.lifetime = expires ? std::max<std::int64_t>(0, minus(*expires, date_value)) : 0;
        facts.source = lifetime_source::expires;
    } else if (reading.last_modified.present &&
               std::find(cacheable_by_default.begin(), cacheable_by_default.end(), status) !=
                   cacheable_by_default.end()) {
        const std::optional<std::int64_t> modified = read_date(reading.last_modified.value);
        // With an unreadable Last-Modified there is nothing to estimate from, so both lifetime and
        // source stay unset.
        if (!modified) return;
        // A reply modified 1005 seconds before its Date gets 100. A modification time after Date
        // is raised to 0 before the division.
        facts.lifetime = std::max<std::int64_t>(0, minus(date_value, *modified)) / 10;
        facts.source = lifetime_source::heuristic;
    }
}

void name_layer(layer_name &name, std::string_view text) {
    // A name that does not fit is dropped, not cut, and the length stays 0. Exactly 256 bytes fit,
    // because no terminator is stored.
    if (text.size() > name.bytes.size()) return;
    std::copy(text.begin(), text.end(), name.bytes.begin());
    name.length = text.size();
}

// The X-Served-By element at `position`, when that list has `count` elements.
std::string_view served_by_at(std::string_view fields, std::size_t position, std::size_t count) {
    std::string_view found;
    std::size_t elements = 0;
    header_field field;
    while (next_header(fields, field)) {
        if (!equals_lower(field.name, "x-served-by")) continue;
        std::string_view rest = field.value;
        std::string_view element;
        while (next_list_element(rest, element)) {
            if (elements == position) found = element;
            ++elements;
        }
    }
    // With lists of different lengths the positions do not correspond, so no name is given rather
    // than a wrong one.
    return elements == count ? found : std::string_view();
}

// A Cache-Status ttl is seconds as delta-seconds are, and as large ones are
// taken: at most 2^31. A negative one (the time a stale copy is past) stays.
std::int64_t capped_ttl(std::int64_t ttl) { return std::min(ttl, delta_seconds_limit); }

void set_answering_layer(cache_facts &facts, const head_reading &reading, verdict_source source,
                         std::string_view fields) {
    switch (source) {
        case verdict_source::cache_status: {
            const cache_status_reading &list = reading.cache_status;
            if (list.malformed) return;
            if (!list.has_hit) {
                name_layer(facts.answered_by, "origin");
                if (list.has_member && list.last_member.has_ttl)
                    facts.cache_ttl = capped_ttl(list.last_member.ttl);
                return;
            }
            const std::size_t length =
                cache_status_name_copy(list.last_hit, facts.answered_by.bytes);
            if (length != no_cache_status_name) facts.answered_by.length = length;
            if (list.last_hit.has_ttl) facts.cache_ttl = capped_ttl(list.last_hit.ttl);
            return;
        }
        case verdict_source::x_cache:
            if (reading.x_cache_hit) {
                name_layer(facts.answered_by,
                           served_by_at(fields, reading.x_cache_hit_at, reading.x_cache_elements));
            }
            return;
        case verdict_source::via:
            if (reading.via_hit) name_layer(facts.answered_by, reading.via_hit_name);
            return;
        case verdict_source::x_varnish:
        case verdict_source::none:
            return;
    }
}

}  // namespace

cache_facts read_cache_facts(std::string_view kept, std::int64_t request_time,
                             std::int64_t response_time) {
    cache_facts facts;
    const final_head head = find_final_head(kept);
    if (head.status < 0) return facts;
    const head_reading reading = read_fields(head.after_status);
    facts.age = reading.age_seen ? read_delta(reading.age) : std::nullopt;
    const std::optional<std::int64_t> date =
        reading.date.present ? read_date(reading.date.value) : std::nullopt;
    const std::int64_t date_value = date ? *date : response_time;
    set_lifetime(facts, reading, head.status, date_value);
    if (facts.lifetime) {
        const std::int64_t apparent_age =
            std::max<std::int64_t>(0, minus(response_time, date_value));
        const std::int64_t corrected_age =
            plus(facts.age ? *facts.age : 0, minus(response_time, request_time));
        facts.ttl = minus(*facts.lifetime, std::max(apparent_age, corrected_age));
        facts.stale = *facts.ttl <= 0;
    }
    set_answering_layer(facts, reading, read_reply_head(kept).source, head.after_status);
    return facts;
}
