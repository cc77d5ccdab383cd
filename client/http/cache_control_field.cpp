/*
 * Reads Cache-Control values into a cache_control_reading that the caller keeps across the lines
 * of one head. Each line is cut into directives at commas outside quotes, each directive is split
 * at its first '=', and the name selects the field to set. Flags are only ever switched on, and a
 * delta directive is fixed by its first occurrence, so lines must be passed in head order.
 */
#include "cache_control_field.h"

#include <cstddef>

#include "chars.h"
#include "head_lines.h"
#include "text_slice.h"

namespace {

// Takes the next directive off `rest`: up to a comma outside quotes.
std::string_view next_directive(std::string_view &rest) {
    // With `private="a, b", max-age=60` the comma between a and b is skipped and the first
    // directive is `private="a, b"`. An unclosed quote takes the rest of the line.
    bool quoted = false;
    std::size_t end = 0;
    for (; end < rest.size(); ++end) {
        const char c = rest[end];
        if (quoted && c == '\\') {
            ++end;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            break;
        }
    }
    const std::string_view directive = trim_blanks(slice(rest, 0, end));
    rest = slice(rest, end + 1);
    return directive;
}

// The argument without the quotes of a quoted one (escapes are no digits).
std::string_view unquoted(std::string_view argument) {
    // The size check keeps a lone quote mark from counting as both the opening and the closing
    // one.
    if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"')
        return slice(argument, 1, argument.size() - 2);
    return argument;
}

void read_delta(delta_directive &directive, bool has_argument, std::string_view argument) {
    if (directive.present) return;  // the first occurrence counts
    // Set even when the argument is bad: in "max-age=x, max-age=60" the first stays present but
    // invalid, and the 60 is ignored.
    directive.present = true;
    directive.valid = has_argument && read_delta_seconds(unquoted(argument), directive.seconds);
}

}  // namespace

bool read_delta_seconds(std::string_view text, std::int64_t &seconds) {
    if (text.empty()) return false;
    std::int64_t value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return false;
        // Growth stops at the limit, so the largest step is 2147483647 * 10 + 9, well within 64
        // bits. The loop still runs on, so that a non-digit after a huge number is refused.
        if (value < delta_seconds_limit) value = value * 10 + (c - '0');
    }
    seconds = value < delta_seconds_limit ? value : delta_seconds_limit;
    return true;
}

void cache_control_read_line(cache_control_reading &reading, std::string_view value) {
    while (!value.empty()) {
        const std::string_view directive = next_directive(value);
        const std::size_t equals = directive.find('=');
        const bool has_argument = equals != std::string_view::npos;
        // Blanks around '=' are dropped, so "max-age = 60" reads as 60.
        const std::string_view name = trim_blanks(slice(directive, 0, equals));
        const std::string_view argument =
            has_argument ? trim_blanks(slice(directive, equals + 1)) : std::string_view();
        if (equals_lower(name, "no-store")) {
            reading.no_store = true;
        } else if (equals_lower(name, "private")) {
            // With field names only those fields are private; the reply may be kept.
            if (!has_argument) reading.is_private = true;
        } else if (equals_lower(name, "s-maxage")) {
            read_delta(reading.s_maxage, has_argument, argument);
        } else if (equals_lower(name, "max-age")) {
            read_delta(reading.max_age, has_argument, argument);
        }
    }
}
