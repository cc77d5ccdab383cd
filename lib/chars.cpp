#include "chars.h"

namespace {

constexpr bool is_shown_control(char32_t code) {
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

utf8_piece utf8_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    std::size_t length = 0;
    char32_t code = 0;
    unsigned low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fU;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fU;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07U;
        if (lead == 0xf0) low = 0x90;   // no overlong forms
        if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else {
        return {0, 0, 1};
    }
    std::size_t i = 1;
    for (; i < length && at + i < text.size(); ++i) {
        const unsigned b = byte(at + i);
        if (b < (i == 1 ? low : 0x80U) || b > (i == 1 ? high : 0xbfU)) break;
        code = (code << 6U) | (b & 0x3fU);
    }
    if (i == length) return {length, code, 0};
    return {0, 0, i};
}

shown_char shown_char_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {1, is_shown_control(lead)};
    const utf8_piece piece = utf8_at(text, at);
    if (piece.length > 0) return {piece.length, is_shown_control(piece.code)};
    return {1, lead <= 0x9f};  // Latin-1: 0x80..0x9f are its C1 controls
}

std::size_t count_leading_space(const char *text) {
    if (text == nullptr) return 0;
    std::size_t count = 0;
    while (is_space(text[count])) ++count;
    return count;
}

void lowercase_in_place(char *text) {
    for (; *text != '\0'; ++text) *text = to_lower(*text);
}
