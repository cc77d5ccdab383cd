// The short text some failures carry beyond an error number: the status
// line a cache refused a tunnel with, or the reason TLS failed. Bounded and
// kept printable, since the peer chose some of it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

struct detail_text {
    static constexpr std::size_t capacity = 200;
    std::array<char, capacity> bytes{};
    std::size_t length = 0;

    std::string_view text() const { return {bytes.data(), length}; }
    /// Keeps the start of `words` that fits, each control character as '?'.
    void assign(std::string_view words) {
        length = std::min(words.size(), capacity);
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(words[i]);
            bytes[i] = c < 0x20 || c == 0x7f ? '?' : words[i];
        }
    }
};
