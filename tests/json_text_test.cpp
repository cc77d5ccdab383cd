/*
 * Checks the functions that append JSON strings, times and integers to a text sink. Each case
 * builds a fresh sink, appends one value and compares the exact text, and in most tests a JSON
 * library must also accept or read back the result. Strings get a second check with random bytes,
 * where that library's own replacement of malformed UTF-8 is the reference. The last test joins
 * the pieces into one object, as a caller would.
 */
#include "json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// A sink over storage of its own, large enough for every case here.
struct test_text {
    // Must stay declared before the sink, which is built over it; members are initialised in
    // declaration order.
    std::vector<char> storage = std::vector<char>(1 << 16);
    text_sink sink{storage};
    explicit test_text(std::string_view start = {}) { sink += start; }
    std::string str() const { return std::string(sink.text()); }
};

// Escapes the text behind a seven-character prefix, checks that the prefix survived, and returns
// only what was appended, quotes included.
std::string as_string(std::string_view text) {
    test_text built("prefix:");  // appending keeps what is there
    json_append_string(built.sink, text);
    const std::string out = built.str();
    EXPECT_EQ(out.substr(0, 7), "prefix:");
    return out.substr(7);
}

TEST(json_text_test, strings_are_escaped) {
    struct string_case {
        std::string input;
        std::string json_text;
    };
    const string_case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
        {std::string("\0\x01\x1f\x7f ", 5), R"("\u0000\u0001\u001f\u007f ")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},  // the highest ones
        {"\xff", R"("\ufffd")"},
        {"\x80x", R"("\ufffdx")"},
        {"a\xc3", R"("a\ufffd")"},
        {"\xc3(", R"("\ufffd(")"},
        {"\xe2\x82", R"("\ufffd")"},  // one piece cut short
        {"\xe2\x82z", R"("\ufffdz")"},
        {"\xf0\x9f\x98"
         "A",
         R"("\ufffdA")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},  // overlong
        {"\xe0\x80\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
        {"\xf5\x80", R"("\ufffd\ufffd")"},
    };
    for (const string_case &c : cases) {
        const std::string out = as_string(c.input);
        EXPECT_EQ(out, c.json_text) << c.json_text;
        // Guards against a mistake in the expected column: the text must be JSON by the library's
        // judgement as well.
        EXPECT_TRUE(json::accept(out)) << c.json_text;
    }
}

// Random bytes, many of them UTF-8 lead and continuation bytes: the text must
// parse, and decode to what the JSON library makes of the same bytes when it
// replaces what is not UTF-8.
TEST(json_text_test, any_bytes_give_valid_json) {
    // The values sit on the edges of the UTF-8 rules: c1 and c2 around the overlong two-byte
    // leads, 9f and a0 where the second byte after ed or e0 changes from allowed to forbidden or
    // back, 8f and 90 likewise after f4 and f0.
    constexpr unsigned char interesting[] = {
        0x00, 0x09, 0x0a, 0x1f, '"',  '\\', 'a',  0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
        0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf3, 0xf4, 0xf5, 0xff,
    };
    // The fixed seed lets a failing round be repeated.
    std::mt19937 random(12345);
    // Both bounds are inclusive, hence the minus one; sizeof equals the element count because the
    // elements are bytes. Length 0 covers the empty string.
    std::uniform_int_distribution<std::size_t> length(0, 12), pick(0, sizeof interesting - 1);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(length(random), '\0');
        for (char &b : bytes) b = static_cast<char>(interesting[pick(random)]);
        const std::string out = as_string(bytes);
        json parsed;
        ASSERT_NO_THROW(parsed = json::parse(out)) << out;
        // The decoded strings are compared, not the texts, because the library writes the
        // replacement character as raw UTF-8 where the code under test writes an escape.
        const std::string reference =
            json(bytes).dump(-1, ' ', false, json::error_handler_t::replace);
        ASSERT_EQ(parsed.get<std::string>(), json::parse(reference).get<std::string>()) << out;
    }
}

TEST(json_text_test, whole_microseconds_as_seconds) {
    // The largest value keeps all its digits, which a detour through double would lose. Negative
    // counts give null, down to the smallest one.
    const std::pair<std::int64_t, const char *> cases[] = {
        {0, "0.000000"},
        {1, "0.000001"},
        {1234, "0.001234"},
        {999999, "0.999999"},
        {1000000, "1.000000"},
        {2500000, "2.500000"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854.775807"},
        {-1, "null"},
        {std::numeric_limits<std::int64_t>::min(), "null"},
    };
    for (const auto &[microseconds, text] : cases) {
        test_text built;
        json_append_seconds(built.sink, microseconds);
        const std::string out = built.str();
        EXPECT_EQ(out, text) << microseconds;
        EXPECT_TRUE(json::accept(out)) << out;
    }
}

TEST(json_text_test, fractional_microseconds_as_seconds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Halves round up: 1234.5 gives 1235, where rounding to even would give 1234. 999999.5 carries
    // into the seconds. Negative zero prints without a sign, but -0.25 is null although it would
    // round to zero.
    const std::pair<double, const char *> cases[] = {
        {0.0, "0.000000"},       {-0.0, "0.000000"},     {0.49, "0.000000"},
        {0.5, "0.000001"},       {1234.4, "0.001234"},   {1234.5, "0.001235"},
        {2500000.0, "2.500000"}, {1118.034, "0.001118"}, {999999.5, "1.000000"},
        {nan, "null"},           {inf, "null"},          {-inf, "null"},
        {-1.0, "null"},          {-0.25, "null"},
    };
    for (const auto &[microseconds, text] : cases) {
        test_text built;
        json_append_seconds(built.sink, microseconds);
        const std::string out = built.str();
        EXPECT_EQ(out, text) << microseconds;
    }
    // Values past every integer type are still plain numbers.
    for (const double huge : {1e19, 1e30, std::numeric_limits<double>::max()}) {
        test_text built;
        json_append_seconds(built.sink, huge);
        const std::string out = built.str();
        EXPECT_EQ(out.find_first_of("eE"), std::string::npos) << out;
        // The point and six decimals make seven characters, even for huge values.
        EXPECT_EQ(out.size() - out.find('.'), 7u) << out;
        const json parsed = json::parse(out);
        // The quotient is compared with 1, so the tolerance is relative; an absolute one would
        // mean nothing at these sizes.
        EXPECT_NEAR(parsed.get<double>() / (huge / 1e6), 1.0, 1e-12) << out;
    }
}

TEST(json_text_test, integers) {
    const std::pair<std::int64_t, const char *> cases[] = {
        {0, "0"},
        {-1, "-1"},
        {1234567890123, "1234567890123"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto &[value, text] : cases) {
        test_text built;
        json_append_integer(built.sink, value);
        const std::string out = built.str();
        EXPECT_EQ(out, text);
        EXPECT_EQ(json::parse(out).get<std::int64_t>(), value);
    }
    test_text built;
    // With false as the last argument the value is ignored and null is written.
    json_append_integer(built.sink, 42, false);
    const std::string out = built.str();
    EXPECT_EQ(out, "null");
}

// The pieces put together make one JSON object with the values put in.
TEST(json_text_test, pieces_make_an_object) {
    test_text built("{\"url\":");
    text_sink &out = built.sink;
    // The quotes and line feed must survive escaping and parsing, or the object would break at
    // this value.
    json_append_string(out, "http://h/\"q\"\n");
    out += ",\"total\":";
    // The 64-bit integer selects whole microseconds, and 1500 of them read back as 0.0015. The NaN
    // below is a double and becomes null.
    json_append_seconds(out, std::int64_t{1500});
    out += ",\"avg\":";
    json_append_seconds(out, std::nan(""));
    out += ",\"status\":";
    json_append_integer(out, 200);
    out += '}';
    const json parsed = json::parse(built.str());
    EXPECT_EQ(parsed["url"], "http://h/\"q\"\n");
    EXPECT_DOUBLE_EQ(parsed["total"].get<double>(), 0.0015);
    EXPECT_TRUE(parsed["avg"].is_null());
    EXPECT_EQ(parsed["status"], 200);
}

}  // namespace
