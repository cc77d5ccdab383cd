// The first bytes of a reply, kept so its head can be read once the
// exchange is over, outside the measured span.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

/// The most reply bytes kept for reading a head.
inline constexpr std::size_t head_capture_limit = std::size_t{64} * 1024;

struct head_capture {
    std::array<char, head_capture_limit> bytes{};
    std::size_t length = 0;

    std::string_view text() const { return {bytes.data(), length}; }
    void clear() { length = 0; }
    bool full() const { return length == bytes.size(); }
    /// Where the next bytes may be received straight into.
    std::span<char> room() { return std::span(bytes).subspan(length); }
    /// Counts `count` bytes received into room().
    void grew(std::size_t count) { length += std::min(count, bytes.size() - length); }
    /// Keeps as much of `data` as there is room for.
    void keep(std::span<const char> data) {
        const std::size_t taken = std::min(data.size(), bytes.size() - length);
        std::copy_n(data.data(), taken, bytes.data() + length);
        length += taken;
    }
};
