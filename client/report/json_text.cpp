#include "json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <system_error>

#include "decimal_text.h"
#include "rounding.h"

namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

// How many bytes of `text` from `at` form one well-formed UTF-8 character
// starting with a byte of 0x80 or more; 0 when they do not. `bad` is then the
// length of the maximal ill-formed piece to replace (at least 1).
std::size_t utf8_length(std::string_view text, std::size_t at, std::size_t &bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;   // no overlong forms
        if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < length && at + i < text.size(); ++i) {
        const unsigned b = byte(at + i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xbf)) break;
    }
    if (i == length) return length;
    bad = i;
    return 0;
}

void append_escape(text_sink &out, unsigned char c) {
    out += "\\u00";
    out += hex_digits[c >> 4];
    out += hex_digits[c & 0xf];
}

}  // namespace

void json_append_string(text_sink &out, std::string_view text) {
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            std::size_t bad = 0;
            const std::size_t length = utf8_length(text, at, bad);
            if (length > 0) {
                out.append(text.data() + at, length);
                at += length;
            } else {
                out += "\\ufffd";
                at += bad;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    append_escape(out, c);
                else
                    out += static_cast<char>(c);
                break;
        }
        ++at;
    }
    out += '"';
}

void json_append_seconds(text_sink &out, std::int64_t microseconds) {
    if (microseconds < 0) {
        out += "null";
        return;
    }
    append_fixed(out, microseconds, 6);
}

void json_append_seconds(text_sink &out, double microseconds) {
    if (!std::isfinite(microseconds) || microseconds < 0) {
        out += "null";
        return;
    }
    if (const auto whole = rounded_integer(microseconds)) {
        append_fixed(out, *whole, 6);
        return;
    }
    // Beyond every integer type; fixed notation keeps it a plain JSON number.
    // The C library's formatting: the tool links no floating-point to_chars.
    std::array<char, 400> digits{};
    const int length =
        std::snprintf(digits.data(), digits.size(), "%.6f", round_half_away(microseconds) / 1e6);
    if (length > 0 && static_cast<std::size_t>(length) < digits.size())
        out.append(digits.data(), static_cast<std::size_t>(length));
    else
        out += "null";
}

void json_append_integer(text_sink &out, std::int64_t value, bool known) {
    if (known)
        append_integer(out, value);
    else
        out += "null";
}

void json_append_null_or_string(text_sink &out, std::string_view text) {
    if (text.empty())
        out += "null";
    else
        json_append_string(out, text);
}
