// Character-class helpers of the POSIX locale: the same answer whatever the
// process's locale, so bytes from a peer are always read one way.
#pragma once

#include <cstddef>
#include <string_view>

/// Whether `c` is an ASCII decimal digit.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// Whether `c` is an ASCII lower-case letter.
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

/// Whether `c` is an ASCII upper-case letter.
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

/// Whether `c` is an ASCII letter.
constexpr bool is_alpha(char c) { return is_lower(c) || is_upper(c); }

/// Whether `c` is white space: space, tab, line feed, vertical tab, form feed
/// or carriage return.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// The lower-case letter of an upper-case `c`; any other `c` as it is.
constexpr char to_lower(char c) { return is_upper(c) ? static_cast<char>(c + 32) : c; }

/// Whether `text` equals `lowercase` without regard to the case of its letters.
constexpr bool equals_lower(std::string_view text, std::string_view lowercase) {
    if (text.size() != lowercase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (to_lower(text[i]) != lowercase[i]) return false;
    }
    return true;
}

/// Whether `text` begins with `lowercase` without regard to the case of its letters.
constexpr bool starts_with_lower(std::string_view text, std::string_view lowercase) {
    return text.size() >= lowercase.size() &&
           equals_lower(std::string_view(text.data(), lowercase.size()), lowercase);
}

/// One character read as UTF-8.
struct utf8_piece {
    std::size_t length = 0;  // its bytes when well formed, else 0
    char32_t code = 0;       // its code point when well formed
    std::size_t bad = 0;     // else: the bytes of the maximal ill-formed piece (at least 1)
};

/// The character of `text` that starts at `at` (before the end, a byte of
/// 0x80 or more): well formed, or not (a continuation byte alone, an
/// overlong form, a surrogate, past U+10FFFF, or cut short), and then how
/// far the piece to replace runs (Unicode's maximal subpart).
utf8_piece utf8_at(std::string_view text, std::size_t at);

/// One character of a peer's text as a line on a terminal would show it.
struct shown_char {
    std::size_t length = 1;  // the bytes it spans, at least 1
    bool control = false;    // a control character, to be shown as one '?'
};

/// The character of `text` that starts at `at` (before the end), read as
/// UTF-8. Controls are C0 (tab among them) and DEL, C1 (U+0080..U+009F),
/// and the bidirectional embeddings, overrides and isolates
/// (U+202A..U+202E, U+2066..U+2069) that reorder what follows. A byte that
/// no well-formed sequence takes in is a character of its own, as in
/// Latin-1: a control when it is 0x80..0x9f (a C1 control there). So a
/// byte 0x80..0x9f is only ever shown inside a well-formed character other
/// than these (0xa9 of U+00E9, C3 A9, is no control).
shown_char shown_char_at(std::string_view text, std::size_t at);

/// How many white-space characters open `text`; 0 for none.
std::size_t count_leading_space(const char *text);

/// Turns every upper-case letter of `text` into its lower-case letter.
void lowercase_in_place(char *text);
