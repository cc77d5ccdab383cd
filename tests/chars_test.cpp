#include "chars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(chars_test, leading_space_and_lowercase) {
    EXPECT_EQ(count_leading_space(" \t\nabc"), 3u);
    EXPECT_EQ(count_leading_space("abc"), 0u);
    EXPECT_EQ(count_leading_space(nullptr), 0u);
    EXPECT_EQ(count_leading_space(" \v\f\r"), 4u);
    char text[] = "Mixed CASE 42 \xc3\x84";
    lowercase_in_place(text);
    EXPECT_STREQ(text, "mixed case 42 \xc3\x84");
}

// `text` with each control as '?', read from an allocation of its exact
// size so that the sanitizers catch a read past its end.
std::string shown(const std::string &text) {
    const std::unique_ptr<char[]> copy(new char[text.size()]);
    std::memcpy(copy.get(), text.data(), text.size());
    const std::string_view bytes(copy.get(), text.size());
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        const shown_char c = shown_char_at(bytes, at);
        EXPECT_GE(c.length, 1u);
        EXPECT_LE(c.length, bytes.size() - at);
        out += c.control ? std::string("?") : std::string(bytes.substr(at, c.length));
        at += c.length;
    }
    return out;
}

TEST(chars_test, controls_as_a_terminal_would_take_them) {
    struct row {
        const char *name;
        std::string text;
        std::string shown;
    };
    const row rows[] = {
        {"plain ASCII", "Edge ~ 1", "Edge ~ 1"},
        {"C0 and DEL", std::string("a\x01\x1b[2J\x1f\x7f", 8), "a??[2J??"},
        {"NUL", std::string("a\0b", 3), "a?b"},
        {"tab is C0", "a\tb", "a?b"},
        // C1 as UTF-8: U+0080..U+009F, each two bytes.
        {"U+0080", "\xc2\x80", "?"},
        {"U+009B, the one-byte CSI",
         "\xc2\x9b"
         "31m",
         "?31m"},
        {"U+009F", "x\xc2\x9fy", "x?y"},
        {"U+00A0 is no control", "\xc2\xa0", "\xc2\xa0"},
        // A byte of 0x80..0x9f inside another character is part of it.
        {"U+00E9", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"U+00C9 holds 0x89", "\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
        {"U+20AC holds 0x82", "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
        {"U+1F600 holds 0x9f, 0x98 and 0x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        // Bidirectional embeddings, overrides and isolates, each three bytes.
        {"U+202A", "\xe2\x80\xaa", "?"},
        {"U+202E",
         "a\xe2\x80\xae"
         "b",
         "a?b"},
        {"U+2066", "\xe2\x81\xa6", "?"},
        {"U+2069", "\xe2\x81\xa9.", "?."},
        {"U+2029 and U+202F beside them", "\xe2\x80\xa9\xe2\x80\xaf", "\xe2\x80\xa9\xe2\x80\xaf"},
        {"U+2065 and U+206A beside them", "\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},
        // Bytes no well-formed sequence takes in stand alone, as in Latin-1.
        {"a raw C1 byte",
         "\x9b"
         "31m",
         "?31m"},
        {"raw 0x80 and 0x9f", "\x80-\x9f", "?-?"},
        {"raw 0xa0 and 0xbf are Latin-1 letters", "\xa0\xbf", "\xa0\xbf"},
        {"Latin-1 text", "caf\xe9 \xc9t\xe9", "caf\xe9 \xc9t\xe9"},
        {"a cut sequence at the end", "a\xe2\x80", "a\xe2?"},
        {"a lead byte alone at the end", "a\xc2", "a\xc2"},
        {"a cut bidi control before ASCII", "\xe2\x80z", "\xe2?z"},
        {"overlong NUL", "\xc0\x80", "\xc0?"},
        {"overlong U+009B", "\xe0\x82\x9b", "\xe0??"},
        {"a surrogate", "\xed\xa0\x80", "\xed\xa0?"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4???"},
        {"not a lead byte", "\xf5\x80\xff", "\xf5?\xff"},
        {"not a lead byte before continuations", "\xf5\x80\x80\x80", "\xf5???"},
        {"a C1 control after a lead byte that wants more", "\xe2\xc2\x85", "\xe2?"},
    };
    for (const row &r : rows) EXPECT_EQ(shown(r.text), r.shown) << r.name;
}

}  // namespace
