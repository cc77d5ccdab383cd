// The short text some failures carry beyond an error number: the status
// line a cache refused a tunnel with, or the reason TLS failed. Bounded and
// kept printable, since the peer chose some of it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "chars.h"

struct detail_text {
    static constexpr std::size_t capacity = 200;
    std::array<char, capacity> bytes{};
    std::size_t length = 0;

    std::string_view text() const { return {bytes.data(), length}; }
    /// Keeps the start of `words` that fits, each control character
    /// (chars.h's shown_char_at) as '?', and cuts no character in two.
    void assign(std::string_view words) {
        length = 0;
        for (std::size_t at = 0; at < words.size();) {
            const shown_char c = shown_char_at(words, at);
            const std::size_t kept = c.control ? 1 : c.length;
            if (kept > capacity - length) break;
            if (c.control)
                bytes[length] = '?';
            else
                std::copy_n(words.data() + at, kept, bytes.data() + length);
            length += kept;
            at += c.length;
        }
    }
};
