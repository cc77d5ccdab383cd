/*
 * Merges power-of-two counts into a bounded number of equally wide rows, and finds a total's row
 * again through the same octave number.
 */
#include "histogram.h"

#include <bit>

int octave_of(std::int64_t total_us) {
    // 1000 has a bit width of 10 and so gives 9, as 512 <= 1000 < 1024.
    return total_us < 1 ? 0 : std::bit_width(static_cast<std::uint64_t>(total_us)) - 1;
}

histogram plan_histogram(const octave_counts &octaves) {
    histogram h;
    int lowest = -1;
    int highest = -1;
    for (int k = 0; k < static_cast<int>(octaves.size()); ++k) {
        if (octaves[static_cast<std::size_t>(k)] == 0) continue;
        if (lowest < 0) lowest = k;
        highest = k;
    }
    if (lowest < 0) return h;
    // Octaves 5 to 20 need 16 rows at w = 1 but 10 - 2 + 1 = 9 at w = 2; the first row then starts
    // at exponent 4, a multiple of w.
    int w = 1;
    while (highest / w - lowest / w + 1 > static_cast<int>(histogram_max_rows)) ++w;
    h.widening = w;
    const int first = lowest / w;
    h.rows = static_cast<std::size_t>(highest / w - first + 1);
    for (std::size_t i = 0; i < h.rows; ++i) {
        h.row[i].low_exponent = w * (first + static_cast<int>(i));
        h.row[i].high_exponent = h.row[i].low_exponent + w;
    }
    for (int k = lowest; k <= highest; ++k)
        h.row[static_cast<std::size_t>(k / w - first)].count +=
            octaves[static_cast<std::size_t>(k)];
    return h;
}

std::size_t histogram_row_of(const histogram &h, std::int64_t total_us) {
    const int k = octave_of(total_us);
    for (std::size_t i = 0; i < h.rows; ++i)
        if (h.row[i].low_exponent <= k && k < h.row[i].high_exponent) return i;
    return h.rows;
}
