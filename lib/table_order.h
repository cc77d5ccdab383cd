// Tables indexed by their rows' own key: a check, at compile time, that
// each row sits at the index its key names, so that looking a key up by
// index finds its own row.
#pragma once

#include <array>
#include <cstddef>

/// Whether row i of `rows` has `rows[i].*key == i` for every i.
template <typename Row, std::size_t N, typename Key>
constexpr bool rows_in_key_order(const std::array<Row, N> &rows, Key Row::*key) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(rows[i].*key) != i) return false;
    return true;
}
