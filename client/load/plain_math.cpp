#include "plain_math.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace {

// ln 2 in two parts, the first with trailing zero bits, so that k * ln2_high
// is exact for the k an argument reduction takes.
constexpr double ln2_high = 6.93147180369123816490e-01;
constexpr double ln2_low = 1.90821492927058770002e-10;
constexpr double inverse_ln2 = 1.44269504088896338700e+00;

// 2^k for k within the normal exponents.
double power_of_two(int k) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}

// e^r for |r| <= ln 2 / 2: the Taylor series to r^14 / 14!, below 1e-17.
double exp_reduced(double r) {
    double term = 1;
    double sum = 1;
    for (int n = 1; n <= 14; ++n) {
        term *= r / n;
        sum += term;
    }
    return sum;
}

// 2 atanh(s) = log((1 + s) / (1 - s)) for |s| <= 0.25: the odd series to s^27.
double log_series(double s) {
    const double s2 = s * s;
    double power = s;
    double sum = 0;
    for (int n = 1; n <= 27; n += 2) {
        sum += power / n;
        power *= s2;
    }
    return 2 * sum;
}

}  // namespace

double plain_exp(double x) {
    if (x != x) return x;
    if (x > 709.78) return std::numeric_limits<double>::infinity();
    if (x < -745.2) return 0;
    const double scaled = x * inverse_ln2;
    const auto k = static_cast<int>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    const double r = (x - k * ln2_high) - k * ln2_low;
    const double e = exp_reduced(r);
    // 2^k in two steps where one would leave the normal exponents.
    if (k > 1023) return e * power_of_two(1023) * power_of_two(k - 1023);
    if (k < -1022) return e * power_of_two(-1022) * power_of_two(k + 1022);
    return e * power_of_two(k);
}

double plain_log(double x) {
    if (x != x || x < 0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0) return -std::numeric_limits<double>::infinity();
    if (x == std::numeric_limits<double>::infinity()) return x;
    int exponent = 0;
    if (x < std::numeric_limits<double>::min()) {  // subnormal: made normal first
        x *= 0x1.0p54;
        exponent = -54;
    }
    const auto bits = std::bit_cast<std::uint64_t>(x);
    exponent += static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    // The mantissa in [1, 2), then in [sqrt(1/2), sqrt(2)).
    double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
    if (m > 1.41421356237309504880) {
        m /= 2;
        ++exponent;
    }
    return log_series((m - 1) / (m + 1)) + exponent * ln2_low + exponent * ln2_high;
}

double plain_log1p(double x) {
    // log(1 + x) = 2 atanh(x / (2 + x)), with no rounding of 1 + x near 0.
    if (plain_abs(x) < 0.4) return log_series(x / (2 + x));
    return plain_log(1 + x);
}

double plain_expm1(double x) {
    if (plain_abs(x) >= 0.5) return plain_exp(x) - 1;
    // The Taylor series without its 1, to x^20 / 20!, below 1e-25.
    double term = x;
    double sum = x;
    for (int n = 2; n <= 20; ++n) {
        term *= x / n;
        sum += term;
    }
    return sum;
}
