// Parts of a text that never throw: a start or count beyond the end is cut
// to it, so a reader of peer bytes cannot reach the exception machinery.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

/// The `count` characters of `text` from `at` (fewer at its end; none past it).
constexpr std::string_view slice(std::string_view text, std::size_t at,
                                 std::size_t count = std::string_view::npos) {
    at = std::min(at, text.size());
    return {text.data() + at, std::min(count, text.size() - at)};
}
