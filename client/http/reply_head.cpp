#include "reply_head.h"

#include <array>
#include <cstddef>

#include "cache_status_field.h"
#include "chars.h"
#include "head_lines.h"
#include "text_slice.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

// ---- X-Cache and X-Cache-Status ----

cache_verdict x_cache_verdict(std::string_view element) {
    if (starts_with_lower(element, "hit")) return cache_verdict::hit;
    if (starts_with_lower(element, "miss")) return cache_verdict::miss;
    constexpr std::array<std::string_view, 4> stale_words = {"stale", "expired", "updating",
                                                             "revalidated"};
    for (std::string_view stale : stale_words) {
        if (starts_with_lower(element, stale)) return cache_verdict::stale;
    }
    return cache_verdict::unknown;
}

struct x_cache_reading {
    bool present = false;
    cache_verdict last = cache_verdict::unknown;  // of the last non-empty element so far
};

void read_x_cache(x_cache_reading &reading, std::string_view value) {
    reading.present = true;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view element = trim_blanks(slice(value, 0, comma));
        if (!element.empty()) reading.last = x_cache_verdict(element);
        if (comma == npos) break;
        value.remove_prefix(comma + 1);
    }
}

// ---- Via ----

// The verdict of a Traffic Server code (the text between the brackets), or
// false when the text is not such a code. Stops at the first byte that is
// not one, so that scanning many brackets stays linear.
bool via_code_verdict(std::string_view code, cache_verdict &verdict) {
    if (code.empty() || code.front() == ':') return false;
    verdict = cache_verdict::unknown;
    for (std::size_t i = 0; i < code.size() && code[i] != ':'; i += 2) {
        const char key = code[i];
        const bool has_value = i + 1 < code.size() && code[i + 1] != ':';
        const char value = has_value ? code[i + 1] : ' ';
        if (!is_lower(key) || !(is_upper(value) || value == ' ')) return false;
        if (key == 'c') {
            switch (value) {
                case 'H':
                case 'R':
                    verdict = cache_verdict::hit;
                    break;
                case 'M':
                case 'A':
                    verdict = cache_verdict::miss;
                    break;
                case 'S':
                    verdict = cache_verdict::stale;
                    break;
                default:
                    verdict = cache_verdict::unknown;
                    break;
            }
        }
        if (!has_value) break;
    }
    return true;
}

struct via_reading {
    bool present = false;  // some element carried a code
    cache_verdict last = cache_verdict::unknown;
};

// The last bracketed code of the value decides: it belongs to the last
// element that carries one, whatever the commas inside comments.
void read_via(via_reading &reading, std::string_view value) {
    std::size_t close = 0;
    for (std::size_t open = value.find('['); open != npos; open = value.find('[', open + 1)) {
        if (close < open) close = value.find(']', open + 1);
        if (close == npos) return;
        cache_verdict verdict;
        if (via_code_verdict(slice(value, open + 1, close - open - 1), verdict)) {
            reading.present = true;
            reading.last = verdict;
        }
    }
}

// ---- X-Varnish ----

cache_verdict x_varnish_verdict(std::string_view value) {
    int numbers = 0;
    while (!value.empty()) {
        std::size_t digits = 0;
        while (digits < value.size() && is_digit(value[digits])) ++digits;
        if (digits == 0) return cache_verdict::unknown;
        ++numbers;
        value = trim_blanks(slice(value, digits));
    }
    if (numbers == 1) return cache_verdict::miss;
    if (numbers == 2) return cache_verdict::hit;
    return cache_verdict::unknown;
}

// ---- The final head ----

cache_verdict read_cache_headers(std::string_view rest) {
    cache_status_reading cache_status;
    x_cache_reading x_cache;
    via_reading via;
    bool varnish_present = false;
    cache_verdict varnish = cache_verdict::unknown;
    std::string_view line;
    while (next_line(rest, line) && !line.empty()) {
        header_field field;
        if (!split_header(line, field)) continue;
        const std::string_view name = field.name;
        const std::string_view value = field.value;
        if (equals_lower(name, "cache-status")) {
            cache_status_read_line(cache_status, value);
        } else if (equals_lower(name, "x-cache") || equals_lower(name, "x-cache-status")) {
            read_x_cache(x_cache, value);
        } else if (equals_lower(name, "via")) {
            read_via(via, value);
        } else if (equals_lower(name, "x-varnish")) {
            varnish_present = true;
            varnish = x_varnish_verdict(value);
        }
    }
    if (cache_status.present) return cache_status_verdict(cache_status);
    if (x_cache.present) return x_cache.last;
    if (via.present) return via.last;
    return varnish_present ? varnish : cache_verdict::unknown;
}

}  // namespace

head_facts read_reply_head(std::string_view kept) {
    head_facts facts;
    std::string_view rest = kept;
    std::string_view line;
    for (;;) {
        const int status = status_line_code(rest);
        if (status < 0) return facts;
        const bool interim = is_interim_status(status);
        if (!interim) facts.status = status;
        if (!next_line(rest, line)) return facts;
        if (!interim) {
            facts.cache = read_cache_headers(rest);
            return facts;
        }
        do {
            if (!next_line(rest, line)) return facts;
        } while (!line.empty());
    }
}
