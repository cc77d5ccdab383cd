/*
 * Draws a planned histogram in two passes: the first measures the widest edge texts and the
 * fullest row, the second writes the rows with that padding and scale. Numbers are built backwards
 * from the end of a local array, so their length need not be known beforehand.
 * format_series_histogram takes the rows and the percentiles from the same series.
 */
#include "histogram_text.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// 2^exponent microseconds as milliseconds with three decimals; exponents
// up to 127, so a widened top edge past the 64-bit range still has its text.
std::string_view edge_text(int exponent, std::array<char, 48> &space) {
    unsigned __int128 value = static_cast<unsigned __int128>(1) << exponent;
    std::size_t at = space.size();
    // The three lowest digits are the decimals: 2^10 = 1024 gives "1.024". The loop after the
    // point runs at least once, so 2^0 gives "0.001" with its leading zero.
    for (int digit = 0; digit < 3; ++digit) {
        space[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    space[--at] = '.';
    do {
        space[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return {space.data() + at, space.size() - at};
}

void append_padded(text_sink &out, std::string_view text, std::size_t width) {
    for (std::size_t i = text.size(); i < width; ++i) out += ' ';
    out += text;
}

void append_count(text_sink &out, std::int64_t count) {
    std::array<char, 24> space{};
    std::size_t at = space.size();
    auto value = static_cast<std::uint64_t>(count);
    // Runs at least once, so an empty row shows "0" rather than nothing.
    do {
        space[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    out.append(space.data() + at, space.size() - at);
}

// The bar of a row: rounded to the nearest '#', at least one for a row
// with any total.
int bar_length(std::int64_t count, std::int64_t fullest) {
    if (count <= 0 || fullest <= 0) return 0;
    // 128 bits, as a large count times 80 could overflow 64. Doubling both sides and adding
    // `fullest` rounds to nearest in integers: 3 of 7 gives (240 + 7) / 14 = 17. A count of 1
    // against 200 gives 280 / 400 = 0, which the last line raises to 1.
    const auto scaled = static_cast<unsigned __int128>(count) * (2 * histogram_bar_width);
    const auto rounded = (scaled + static_cast<unsigned __int128>(fullest)) /
                         (2 * static_cast<unsigned __int128>(fullest));
    return std::max(1, static_cast<int>(rounded));
}

}  // namespace

void format_histogram(text_sink &out, const histogram &h, std::int64_t p50_us,
                      std::int64_t p99_us) {
    std::size_t low_width = 0;
    std::size_t high_width = 0;
    std::int64_t fullest = 0;
    for (std::size_t i = 0; i < h.rows; ++i) {
        std::array<char, 48> space{};
        // Only the size is kept, so both edges can share one array here; the text itself is made
        // again when the row is written.
        low_width = std::max(low_width, edge_text(h.row[i].low_exponent, space).size());
        high_width = std::max(high_width, edge_text(h.row[i].high_exponent, space).size());
        fullest = std::max(fullest, h.row[i].count);
    }
    // When no row holds the percentile this is h.rows, which no index below equals, so no mark
    // appears.
    const std::size_t p50_row = histogram_row_of(h, p50_us);
    const std::size_t p99_row = histogram_row_of(h, p99_us);
    for (std::size_t i = 0; i < h.rows; ++i) {
        std::array<char, 48> low{};
        std::array<char, 48> high{};
        out += "  ";
        append_padded(out, edge_text(h.row[i].low_exponent, low), low_width);
        out += " - ";
        append_padded(out, edge_text(h.row[i].high_exponent, high), high_width);
        out += " ms |";
        for (int bar = bar_length(h.row[i].count, fullest); bar > 0; --bar) out += '#';
        out += ' ';
        append_count(out, h.row[i].count);
        // Two separate tests, as one row may hold both percentiles and then ends in " p50 p99".
        if (i == p50_row) out += " p50";
        if (i == p99_row) out += " p99";
        out += '\n';
    }
}

void format_series_histogram(text_sink &out, const series_statistics &s) {
    const statistics_summary summary = statistics_summarize(s);
    if (summary.count == 0) return;
    format_histogram(out, plan_histogram(statistics_octaves(s)), summary.p50_us, summary.p99_us);
}
