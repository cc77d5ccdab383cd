#include "json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <system_error>

#include "chars.h"
#include "decimal_text.h"
#include "rounding.h"

namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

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
            const utf8_piece piece = utf8_at(text, at);
            if (piece.length > 0) {
                out.append(text.data() + at, piece.length);
                at += piece.length;
            } else {
                out += "\\ufffd";
                at += piece.bad;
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
