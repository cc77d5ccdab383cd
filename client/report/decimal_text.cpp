#include "decimal_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "rounding.h"

void append_integer(text_sink &out, std::int64_t value) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

void append_fixed(text_sink &out, std::int64_t value, int places) {
    // The magnitude in unsigned arithmetic, so that the most negative value is exact too.
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        out += '-';
        // Unsigned subtraction wraps, so -1500 becomes 1500 and -2^63 becomes 2^63, which the
        // signed type cannot hold.
        magnitude = 0 - magnitude;
    }
    // `places` may be 0 to 19: 10^19 still fits 64 unsigned bits, 10^20 does not.
    std::uint64_t scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;
    std::array<char, 24> digits{};
    const auto end =
        std::to_chars(digits.data(), digits.data() + digits.size(), magnitude / scale).ptr;
    out.append(digits.data(), end);
    out += '.';
    std::uint64_t fraction = magnitude % scale;
    std::array<char, 20> decimals{};
    // Filled from the last digit backwards, which keeps leading zeros: 1005 with three places
    // leaves 5 and gives "005".
    for (int i = places - 1; i >= 0; --i) {
        decimals[static_cast<std::size_t>(i)] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    out.append(decimals.data(), static_cast<std::size_t>(places));
}

std::optional<std::int64_t> rounded_integer(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = round_half_away(value);
    constexpr double two_to_63 = 9223372036854775808.0;  // past INT64_MAX
    if (rounded >= -two_to_63 && rounded < two_to_63) return static_cast<std::int64_t>(rounded);
    return std::nullopt;
}

std::string_view milliseconds_text(std::int64_t microseconds, std::span<char, 32> out) {
    text_sink sink{out};
    append_fixed(sink, microseconds, 3);
    return sink.text();
}

std::string_view milliseconds_text(double microseconds, std::span<char, 32> out) {
    if (!std::isfinite(microseconds)) {
        const std::string_view word = std::isnan(microseconds) ? "nan"
                                      : microseconds > 0       ? "inf"
                                                               : "-inf";
        std::copy(word.begin(), word.end(), out.begin());
        return {out.data(), word.size()};
    }
    if (const auto whole = rounded_integer(microseconds)) return milliseconds_text(*whole, out);
    // Too large for 32 characters in fixed notation; the C library's
    // shortest form, as the tool links no floating-point to_chars.
    const int length =
        std::snprintf(out.data(), out.size(), "%.17g", round_half_away(microseconds) / 1000);
    return {out.data(),
            length > 0 ? std::min(static_cast<std::size_t>(length), out.size() - 1) : 0};
}
