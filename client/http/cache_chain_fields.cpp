#include "cache_chain_fields.h"

#include <array>
#include <cstddef>

#include "chars.h"
#include "head_lines.h"
#include "text_slice.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

}  // namespace

bool next_list_element(std::string_view &rest, std::string_view &element) {
    // Blank elements are skipped, not counted: ", HIT,, MISS" gives "HIT" and then "MISS".
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        element = trim_blanks(slice(rest, 0, comma));
        rest = comma == npos ? std::string_view() : slice(rest, comma + 1);
        if (!element.empty()) return true;
    }
    return false;
}

cache_verdict x_cache_element_verdict(std::string_view element) {
    // Only the start is compared, so "HIT from edge" is a hit, but "TCP_HIT" is unknown.
    if (starts_with_lower(element, "hit")) return cache_verdict::hit;
    if (starts_with_lower(element, "miss")) return cache_verdict::miss;
    constexpr std::array<std::string_view, 4> stale_words = {"stale", "expired", "updating",
                                                             "revalidated"};
    for (std::string_view stale : stale_words) {
        if (starts_with_lower(element, stale)) return cache_verdict::stale;
    }
    return cache_verdict::unknown;
}

// Stops at the first byte that is not part of a code, so that scanning many
// brackets stays linear.
bool via_code_verdict(std::string_view code, cache_verdict &verdict) {
    if (code.empty() || code.front() == ':') return false;
    // A well-formed code without a 'c' pair still returns true, with the verdict unknown.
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
        // A key directly before ':' or at the end has no value. Going on would step over the ':'
        // and read the next group as pairs.
        if (!has_value) break;
    }
    return true;
}

bool next_via_element(std::string_view &rest, std::string_view &element) {
    while (!rest.empty()) {
        std::size_t depth = 0;
        std::size_t end = 0;
        for (; end < rest.size(); ++end) {
            const char c = rest[end];
            if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                // Only an open comment is closed, so a stray ')' cannot take the unsigned depth
                // below zero.
                --depth;
            } else if (c == '\\' && depth > 0) {
                ++end;  // a quoted pair inside a comment
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        element = trim_blanks(slice(rest, 0, end));
        // After a backslash as the last byte, `end` is already past the size, so this relies on
        // slice accepting such positions.
        rest = slice(rest, end + 1);
        if (!element.empty()) return true;
    }
    return false;
}

std::string_view via_received_by(std::string_view element) {
    const std::size_t protocol_end = element.find_first_of(" \t");
    if (protocol_end == npos) return {};
    const std::string_view after = trim_blanks(slice(element, protocol_end));
    const std::string_view name = slice(after, 0, after.find_first_of(" \t("));
    return name;
}

bool via_element_verdict(std::string_view element, cache_verdict &verdict) {
    bool found = false;
    std::size_t close = 0;
    for (std::size_t open = element.find('['); open != npos; open = element.find('[', open + 1)) {
        // The same ']' serves every '[' before it and is looked up again only once `open` has
        // passed it, which spares repeated scans.
        if (close < open) close = element.find(']', open + 1);
        if (close == npos) break;
        cache_verdict code_verdict;
        if (via_code_verdict(slice(element, open + 1, close - open - 1), code_verdict)) {
            found = true;
            // Later codes overwrite earlier ones, even when the later verdict is unknown.
            verdict = code_verdict;
        }
    }
    return found;
}

bool via_last_code(std::string_view value, std::string_view &code) {
    bool found = false;
    std::size_t close = 0;
    for (std::size_t open = value.find('['); open != npos; open = value.find('[', open + 1)) {
        if (close < open) close = value.find(']', open + 1);
        if (close == npos) break;
        const std::string_view inside = slice(value, open + 1, close - open - 1);
        cache_verdict verdict;
        if (via_code_verdict(inside, verdict)) {
            found = true;
            code = inside;
        }
    }
    return found;
}

bool via_code_revalidated(std::string_view code) {
    cache_verdict verdict;
    if (!via_code_verdict(code, verdict) || verdict != cache_verdict::stale) return false;
    // The pairs of the first group, as via_code_verdict reads them.
    for (std::size_t i = 0; i + 1 < code.size() && code[i] != ':' && code[i + 1] != ':'; i += 2)
        if (code[i] == 's') return code[i + 1] == 'N';
    return false;
}
