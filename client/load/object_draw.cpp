#include "object_draw.h"

#include "plain_math.h"

namespace {

// log(1 + x) / x and (e^x - 1) / x, both 1 at 0.
double log1p_over(double x) { return x != 0 ? plain_log1p(x) / x : 1; }
double expm1_over(double x) { return x != 0 ? plain_expm1(x) / x : 1; }

// h(x) = x^-s, H its integral from 1 ((x^(1-s) - 1) / (1 - s), log x at
// s = 1), and H's inverse.
double h(const object_law &law, double x) { return plain_exp(-law.exponent * plain_log(x)); }

double h_integral(const object_law &law, double x) {
    const double log_x = plain_log(x);
    return expm1_over((1 - law.exponent) * log_x) * log_x;
}

double h_integral_inverse(const object_law &law, double y) {
    double t = y * (1 - law.exponent);
    if (t < -1) t = -1;  // rounding can take it past the pole
    return plain_exp(log1p_over(t) * y);
}

}  // namespace

std::uint64_t next_bits(draw_stream &stream) {
    std::uint64_t z = stream.state += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

double next_unit(draw_stream &stream) {
    return static_cast<double>(next_bits(stream) >> 11) * 0x1.0p-53;
}

draw_stream request_stream(std::uint64_t seed, std::int64_t index) {
    // The seed's own stream gives the base, so that seeds next to each
    // other start far apart; the index then moves it by a mixed step.
    draw_stream base{seed};
    draw_stream indexed{static_cast<std::uint64_t>(index) * 0xd1342543de82ef95ULL};
    return {next_bits(base) ^ next_bits(indexed)};
}

object_law make_object_law(std::int64_t objects, double exponent) {
    object_law law;
    law.objects = objects < 1 ? 1 : objects;
    law.exponent = exponent < 0 ? 0 : exponent;
    if (law.exponent > 0) {
        law.h_integral_x1 = h_integral(law, 1.5) - 1;
        law.h_integral_n = h_integral(law, static_cast<double>(law.objects) + 0.5);
        law.squeeze = 2 - h_integral_inverse(law, h_integral(law, 2.5) - h(law, 2));
    }
    return law;
}

std::int64_t draw_object(const object_law &law, draw_stream &stream) {
    if (law.exponent == 0) {
        // The high half of a 128-bit product: uniform within 2^-64 per object.
        const auto scaled = static_cast<unsigned __int128>(next_bits(stream)) *
                            static_cast<std::uint64_t>(law.objects);
        return static_cast<std::int64_t>(scaled >> 64) + 1;
    }
    for (;;) {
        const double u =
            law.h_integral_n + next_unit(stream) * (law.h_integral_x1 - law.h_integral_n);
        const double x = h_integral_inverse(law, u);
        // The nearest whole number (x is positive, so no library is needed).
        auto k = static_cast<std::int64_t>(x);
        if (x - static_cast<double>(k) >= 0.5) ++k;
        if (k < 1) k = 1;
        if (k > law.objects) k = law.objects;
        const auto kd = static_cast<double>(k);
        if (kd - x <= law.squeeze || u >= h_integral(law, kd + 0.5) - h(law, kd)) return k;
    }
}

std::int64_t object_of_request(const object_law &law, std::uint64_t seed, std::int64_t index) {
    draw_stream stream = request_stream(seed, index);
    return draw_object(law, stream);
}
