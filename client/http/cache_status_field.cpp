#include "cache_status_field.h"

#include <cstddef>

#include "chars.h"
#include "text_slice.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct sf_reader {
    std::string_view text;
    std::size_t at = 0;
};

bool more(const sf_reader &r) { return r.at < r.text.size(); }
// Gives '\0' at the end of the text, a character none of the scanning loops accept, so they stop
// there without a bounds check of their own.
char peek(const sf_reader &r) { return more(r) ? r.text[r.at] : '\0'; }
void skip_sp(sf_reader &r) {
    while (peek(r) == ' ') ++r.at;
}
void skip_ows(sf_reader &r) {
    while (peek(r) == ' ' || peek(r) == '\t') ++r.at;
}

bool is_tchar(char c) {
    constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return is_alpha(c) || is_digit(c) || (c != '\0' && marks.find(c) != npos);
}

enum class item_kind { token, string, boolean_true, other };

struct bare_item {
    // Stays `other` for numbers, dates, byte sequences, display strings and ?0: well-formed values
    // that neither name a cache nor count as true.
    item_kind kind = item_kind::other;
    std::string_view token;  // the text of a token, or of a string between its quotes
    bool integer = false;    // an Integer, whose value follows
    std::int64_t value = 0;
};

// A number: ["-"] up to 15 integer digits, or up to 12 and "." and 1 to 3.
// Fifteen digits always fit the value.
bool read_number(sf_reader &r, bare_item *item = nullptr) {
    const bool negative = peek(r) == '-';
    if (negative) ++r.at;
    std::size_t integer = 0;
    std::int64_t value = 0;
    while (is_digit(peek(r))) {
        // Digits past the fifteenth are counted but not added, so a long run cannot overflow the
        // value before the length check rejects it.
        if (integer < 15) value = value * 10 + (peek(r) - '0');
        ++r.at, ++integer;
    }
    if (integer == 0 || integer > 15) return false;
    if (peek(r) != '.') {
        if (item != nullptr) {
            item->integer = true;
            item->value = negative ? -value : value;
        }
        return true;
    }
    ++r.at;
    std::size_t fraction = 0;
    while (is_digit(peek(r))) ++r.at, ++fraction;
    // A decimal such as 12.5 passes here with item->integer left false, so it does not count as a
    // ttl; "12." fails for want of a fraction digit.
    return integer <= 12 && fraction >= 1 && fraction <= 3;
}

bool read_string(sf_reader &r) {
    ++r.at;  // the opening quote
    while (more(r)) {
        const char c = r.text[r.at++];
        if (c == '"') return true;
        if (c == '\\') {
            if (peek(r) != '"' && peek(r) != '\\') return false;
            ++r.at;
        } else if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return false;
}

// A display string: %"...", non-ASCII bytes as lower-case %xx.
bool read_display_string(sf_reader &r) {
    ++r.at;  // the '%'
    if (peek(r) != '"') return false;
    ++r.at;
    auto hex = [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); };
    while (more(r)) {
        const char c = r.text[r.at++];
        if (c == '"') return true;
        if (c == '%') {
            // Both hex digits must lie within the text before they are indexed, so a "%c" that
            // ends the text fails here.
            if (r.at + 2 > r.text.size() || !hex(r.text[r.at]) || !hex(r.text[r.at + 1])) {
                return false;
            }
            r.at += 2;
        } else if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return false;
}

bool read_bare_item(sf_reader &r, bare_item &item) {
    item = {};
    const char c = peek(r);
    if (c == '-' || is_digit(c)) return read_number(r, &item);
    if (c == '"') {
        item.kind = item_kind::string;
        const std::size_t start = r.at + 1;
        if (!read_string(r)) return false;
        // For "ab" in quotes at offset 0, start is 1 and the cursor ends at 4, just past the
        // closing quote, so the length is 4 - 1 - 1 = 2. Escapes stay in the view.
        item.token = slice(r.text, start, r.at - 1 - start);
        return true;
    }
    if (is_alpha(c) || c == '*') {
        const std::size_t start = r.at++;
        while (is_tchar(peek(r)) || peek(r) == ':' || peek(r) == '/') ++r.at;
        item.kind = item_kind::token;
        item.token = slice(r.text, start, r.at - start);
        return true;
    }
    if (c == ':') {  // a byte sequence in base64
        ++r.at;
        while (is_alpha(peek(r)) || is_digit(peek(r)) || peek(r) == '+' || peek(r) == '/' ||
               peek(r) == '=') {
            ++r.at;
        }
        if (peek(r) != ':') return false;
        ++r.at;
        return true;
    }
    if (c == '?') {
        ++r.at;
        const char value = peek(r);
        if (value != '0' && value != '1') return false;
        ++r.at;
        if (value == '1') item.kind = item_kind::boolean_true;
        return true;
    }
    if (c == '@') {  // a date: "@" and an integer
        ++r.at;
        const std::size_t start = r.at;
        // No item is passed, so a date is not marked as an Integer and ttl=@5 leaves has_ttl
        // false.
        if (!read_number(r)) return false;
        return slice(r.text, start, r.at - start).find('.') == npos;
    }
    if (c == '%') return read_display_string(r);
    return false;
}

// What the parameters of a member say about its cache; a later parameter of
// the same name replaces an earlier one.
struct member_facts {
    cache_status_member member;
    bool forwarded = false;
    bool forwarded_stale = false;
};

bool read_key(sf_reader &r, std::string_view &key) {
    const std::size_t start = r.at;
    if (!is_lower(peek(r)) && peek(r) != '*') return false;
    ++r.at;
    while (is_lower(peek(r)) || is_digit(peek(r)) || peek(r) == '_' || peek(r) == '-' ||
           peek(r) == '.' || peek(r) == '*') {
        ++r.at;
    }
    key = slice(r.text, start, r.at - start);
    return true;
}

bool read_parameters(sf_reader &r, member_facts &facts) {
    while (peek(r) == ';') {
        ++r.at;
        skip_sp(r);
        std::string_view key;
        if (!read_key(r, key)) return false;
        bare_item value;
        value.kind = item_kind::boolean_true;  // a key alone is true
        if (peek(r) == '=') {
            ++r.at;
            // read_bare_item resets `value` first, so the preset true does not survive an explicit
            // value: hit=?0 and hit=1 both leave hit false.
            if (!read_bare_item(r, value)) return false;
        }
        // Other keys have no effect, yet a syntax error in them has already failed the member
        // above. With "fwd=stale;fwd=miss" the second assignment leaves forwarded_stale false.
        if (key == "hit") {
            facts.member.hit = value.kind == item_kind::boolean_true;
        } else if (key == "ttl") {
            facts.member.has_ttl = value.integer;
            facts.member.ttl = value.value;
        } else if (key == "fwd") {
            facts.forwarded = true;
            facts.forwarded_stale = value.kind == item_kind::token && value.token == "stale";
        }
    }
    return true;
}

bool read_inner_list(sf_reader &r, member_facts &facts) {
    ++r.at;  // the '('
    for (;;) {
        skip_sp(r);
        if (peek(r) == ')') {
            ++r.at;
            return read_parameters(r, facts);
        }
        bare_item item;
        // Parameters of an inner item go to a throwaway, so in "(a;hit b)" the hit does not reach
        // the member; those after the ")" do.
        member_facts ignored;
        if (!read_bare_item(r, item) || !read_parameters(r, ignored)) return false;
        if (peek(r) != ' ' && peek(r) != ')') return false;
    }
}

bool read_member(sf_reader &r, member_facts &facts) {
    facts = {};
    if (peek(r) == '(') return read_inner_list(r, facts);
    bare_item item;
    if (!read_bare_item(r, item)) return false;
    cache_status_member &member = facts.member;
    member.named = item.kind == item_kind::token || item.kind == item_kind::string;
    member.quoted = item.kind == item_kind::string;
    if (member.named) member.name = item.token;
    return read_parameters(r, facts);
}

cache_verdict member_verdict(const member_facts &facts) {
    // An unnamed member, such as an inner list or a number, gives no verdict even when it carries
    // hit. Below, hit is tested before fwd, so a member with both is a hit.
    if (!facts.member.named) return cache_verdict::unknown;
    if (facts.member.hit) return cache_verdict::hit;
    if (facts.forwarded) return facts.forwarded_stale ? cache_verdict::stale : cache_verdict::miss;
    return cache_verdict::unknown;
}

}  // namespace

void cache_status_read_line(cache_status_reading &reading, std::string_view value) {
    const bool later_line = reading.present;
    reading.present = true;
    if (reading.malformed) return;  // the whole field is spoilt already
    sf_reader r{value};
    skip_sp(r);
    // The lines read as their values joined by ", ": a line without a member
    // among others leaves an empty member ("1, , 42"). Alone it is an empty List.
    const bool blank = !more(r);
    if (later_line && (blank || reading.blank_line)) {
        reading.malformed = true;
        return;
    }
    reading.blank_line = blank;
    while (more(r)) {
        member_facts facts;
        if (!read_member(r, facts)) {
            reading.malformed = true;
            return;
        }
        reading.last = member_verdict(facts);
        reading.has_member = true;
        reading.last_member = facts.member;
        if (facts.member.hit) {
            reading.has_hit = true;
            reading.last_hit = facts.member;
        }
        skip_ows(r);
        if (!more(r)) return;
        if (peek(r) != ',') {
            reading.malformed = true;
            return;
        }
        ++r.at;
        skip_ows(r);
        if (!more(r)) {  // a trailing comma
            reading.malformed = true;
            return;
        }
    }
}

cache_verdict cache_status_verdict(const cache_status_reading &reading) {
    return reading.malformed ? cache_verdict::unknown : reading.last;
}

std::size_t cache_status_name_copy(const cache_status_member &member, std::span<char> out) {
    if (!member.named) return no_cache_status_name;
    std::size_t length = 0;
    for (std::size_t i = 0; i < member.name.size(); ++i) {
        // A string's escapes are a backslash and the character it stands for.
        if (member.quoted && member.name[i] == '\\' && i + 1 < member.name.size()) ++i;
        // Checked before each write, so a name that exactly fills `out` still succeeds. When the
        // name does not fit, `out` already holds its first characters.
        if (length == out.size()) return no_cache_status_name;
        out[length++] = member.name[i];
    }
    return length;
}
