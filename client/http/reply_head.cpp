/*
 * Picks out a reply's final head, walks its header lines once and reports the status code with a
 * cache verdict. During the walk each kind of cache header fills its own small reading, and the
 * choice between them is made only after the last line, so header order in the reply cannot change
 * the result. is_verdict_header ties each source to its header names for that walk.
 */
#include "reply_head.h"

#include <cstddef>

#include "cache_chain_fields.h"
#include "cache_status_field.h"
#include "chars.h"
#include "head_lines.h"
#include "text_slice.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

// ---- X-Cache and X-Cache-Status ----

struct x_cache_reading {
    // Set by any such line, even an empty one, so it can be true while the verdict is still
    // unknown.
    bool present = false;
    cache_verdict last = cache_verdict::unknown;  // of the last non-empty element so far
};

// Called once per header line with the same reading, so several lines act as one list: a later
// line's elements override earlier ones, and a line without elements leaves the verdict as it was.
void read_x_cache(x_cache_reading &reading, std::string_view value) {
    reading.present = true;
    std::string_view element;
    while (next_list_element(value, element)) reading.last = x_cache_element_verdict(element);
}

// ---- Via ----

struct via_reading {
    bool present = false;  // some element carried a code
    cache_verdict last = cache_verdict::unknown;
};

// The last bracketed code of the value decides: it belongs to the last
// element that carries one, whatever the commas inside comments.
void read_via(via_reading &reading, std::string_view value) {
    cache_verdict verdict = cache_verdict::unknown;
    // A line without a code changes nothing, so the verdict of an earlier Via line stands.
    if (via_element_verdict(value, verdict)) {
        reading.present = true;
        reading.last = verdict;
    }
}

// ---- X-Varnish ----

cache_verdict x_varnish_verdict(std::string_view value) {
    // Numbers are counted, not converted, so their length cannot overflow anything. "32770 3"
    // takes two passes, giving 2 and a hit; an empty value gives 0 and unknown.
    int numbers = 0;
    while (!value.empty()) {
        std::size_t digits = 0;
        while (digits < value.size() && is_digit(value[digits])) ++digits;
        // Something other than a digit stands where a number should start, as the "a" left over
        // from "12a".
        if (digits == 0) return cache_verdict::unknown;
        ++numbers;
        value = trim_blanks(slice(value, digits));
    }
    if (numbers == 1) return cache_verdict::miss;
    if (numbers == 2) return cache_verdict::hit;
    return cache_verdict::unknown;
}

// ---- The final head ----

struct cache_headers {
    cache_verdict verdict = cache_verdict::unknown;
    verdict_source source = verdict_source::none;
};

cache_headers read_cache_headers(std::string_view rest) {
    cache_status_reading cache_status;
    x_cache_reading x_cache;
    via_reading via;
    bool varnish_present = false;
    cache_verdict varnish = cache_verdict::unknown;
    header_field field;
    while (next_header(rest, field)) {
        const std::string_view name = field.name;
        const std::string_view value = field.value;
        if (is_verdict_header(verdict_source::cache_status, name)) {
            // The reading gathers all lines; its verdict is worked out after the walk.
            cache_status_read_line(cache_status, value);
        } else if (is_verdict_header(verdict_source::x_cache, name)) {
            read_x_cache(x_cache, value);
        } else if (is_verdict_header(verdict_source::via, name)) {
            read_via(via, value);
        } else if (is_verdict_header(verdict_source::x_varnish, name)) {
            varnish_present = true;
            // Assigned rather than merged, so a later line replaces an earlier one.
            varnish = x_varnish_verdict(value);
        }
    }
    // The order of these tests is the precedence. Each asks for presence, not for a known verdict,
    // so an unknown from a higher source still hides a hit from a lower one.
    if (cache_status.present)
        return {cache_status_verdict(cache_status), verdict_source::cache_status};
    if (x_cache.present) return {x_cache.last, verdict_source::x_cache};
    if (via.present) return {via.last, verdict_source::via};
    if (varnish_present) return {varnish, verdict_source::x_varnish};
    return {};
}

}  // namespace

head_facts read_reply_head(std::string_view kept) {
    head_facts facts;
    const final_head head = find_final_head(kept);
    facts.status = head.status;
    // Without a final head there are no headers to read; the defaults already say so.
    if (head.status < 0) return facts;
    const cache_headers headers = read_cache_headers(head.after_status);
    facts.cache = headers.verdict;
    facts.source = headers.source;
    return facts;
}

bool is_verdict_header(verdict_source source, std::string_view name) {
    switch (source) {
        case verdict_source::cache_status:
            return equals_lower(name, "cache-status");
        case verdict_source::x_cache:
            return equals_lower(name, "x-cache") || equals_lower(name, "x-cache-status");
        case verdict_source::via:
            return equals_lower(name, "via");
        case verdict_source::x_varnish:
            return equals_lower(name, "x-varnish");
        case verdict_source::none:
            break;
    }
    return false;
}
