/*
 * Reads the final status code and a cache verdict out of the first bytes of a reply.
 * read_reply_head passes over interim heads, takes the status and hands the header lines to
 * read_cache_headers, which gives each cache header it knows to a parser of its own and picks one
 * verdict at the end. The text may be cut off at any point: a header line counts only when its LF
 * is present, while the status code needs no line end.
 */
#include "reply_head.h"

#include <array>
#include <cstddef>

#include "cache_status_field.h"
#include "text_slice.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool equals_lower(std::string_view text, std::string_view lowercase) {
    if (text.size() != lowercase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lowercase[i]) return false;
    }
    return true;
}

bool starts_with_lower(std::string_view text, std::string_view lowercase) {
    return text.size() >= lowercase.size() &&
           equals_lower(slice(text, 0, lowercase.size()), lowercase);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Takes the next complete line off `rest` (without its LF and a CR before
// it); false when no complete line is left.
bool next_line(std::string_view &rest, std::string_view &line) {
    const std::size_t lf = rest.find('\n');
    if (lf == npos) return false;
    line = slice(rest, 0, lf);
    rest.remove_prefix(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

// The code of the status line opening `text`, or -1 when there is none.
int status_code(std::string_view text) {
    constexpr std::size_t code_end = 12;  // "HTTP/1.1 200"
    // Checks fixed positions: digit, dot and digit for the version, a space, then the code at 9 to
    // 11, so "HTTP/2 200" gives -1. The size test comes first to keep the indexes in range.
    if (text.size() < code_end || slice(text, 0, 5) != "HTTP/" || !is_digit(text[5]) ||
        text[6] != '.' || !is_digit(text[7]) || text[8] != ' ') {
        return -1;
    }
    int code = 0;
    for (std::size_t i = 9; i < code_end; ++i) {
        if (!is_digit(text[i])) return -1;
        code = code * 10 + (text[i] - '0');
    }
    // A fourth digit or a letter after the code disqualifies it, but text that ends right after
    // the third digit is accepted.
    if (text.size() > code_end && text[code_end] != ' ' && text[code_end] != '\r' &&
        text[code_end] != '\n') {
        return -1;
    }
    return code >= 100 && code <= 599 ? code : -1;
}

// ---- X-Cache and X-Cache-Status ----

cache_verdict x_cache_verdict(std::string_view element) {
    // Compares only the start, so "HIT from edge" is a hit while "TCP_HIT" stays unknown.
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

// Called for each such header line with the same reading: "MISS, HIT" gives a hit, and elements of
// a later line override earlier ones. An unrecognised element overrides too, with unknown.
void read_x_cache(x_cache_reading &reading, std::string_view value) {
    reading.present = true;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view element = trim(slice(value, 0, comma));
        if (!element.empty()) reading.last = x_cache_verdict(element);
        // Needed before the removal: npos + 1 wraps to 0, which would remove nothing and loop
        // forever.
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
        // Must stop here: the step of 2 would jump over the colon and read the text behind it as
        // more pairs.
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
        // No "]" follows this "[", so none follows a later one either; what was read so far
        // stands.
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
        // Text other than numbers and blanks makes the whole value unknown: "12a" yields 12, then
        // stops at the letter.
        if (digits == 0) return cache_verdict::unknown;
        ++numbers;
        value = trim(slice(value, digits));
    }
    // Varnish sends the number of the current request and, on a hit, also that of the request that
    // stored the object: "32770" is a miss, "32770 3" a hit.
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
    // Ends at the empty line, so body text is not taken for headers, or where the complete lines
    // run out; what was read until then still counts.
    while (next_line(rest, line) && !line.empty()) {
        const std::size_t colon = line.find(':');
        if (colon == npos) continue;
        const std::string_view name = slice(line, 0, colon);
        const std::string_view value = trim(slice(line, colon + 1));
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
    // This order, not the order in the head, ranks the headers. One that was present decides even
    // when its verdict is unknown; those ranked below it are then not consulted.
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
        const int status = status_code(rest);
        if (status < 0) return facts;
        const bool interim = status < 200 && status != 101;
        // Stored before the line end is looked for, so a status line cut short after its code
        // still yields the status.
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

// Returns null for unknown, so callers must test the result before printing it, as append_details
// does.
const char *cache_verdict_text(cache_verdict verdict) {
    switch (verdict) {
        case cache_verdict::hit:
            return "hit";
        case cache_verdict::miss:
            return "miss";
        case cache_verdict::stale:
            return "stale";
        case cache_verdict::unknown:
            break;
    }
    return nullptr;
}
