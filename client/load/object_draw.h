// Which object a request of a load run asks for: n from 1 to K, uniform or
// by a Zipf law (P(n) proportional to n^-s). Each request's draw depends
// only on the seed and the request's index in the schedule, so a seeded run
// asks for the same objects in the same order whatever its threads and
// timing. Zipf draws use rejection-inversion (Hörmann and Derflinger,
// 1996): constant time and memory at any K. Pure arithmetic.
#pragma once

#include <cstdint>

/// A generator of 64-bit numbers (splitmix64): a state stepped by a constant
/// and mixed.
struct draw_stream {
    std::uint64_t state = 0;
};

/// The next 64 bits of `stream`.
std::uint64_t next_bits(draw_stream &stream);

/// A number in [0, 1) from the next 53 bits of `stream`.
double next_unit(draw_stream &stream);

/// The stream of request `index` under `seed`: distinct requests get
/// unrelated streams.
draw_stream request_stream(std::uint64_t seed, std::int64_t index);

/// The law objects are drawn by, made once for a run.
struct object_law {
    std::int64_t objects = 1;  // K
    double exponent = 0;       // s; 0 is uniform
    // Rejection-inversion's constants for s > 0.
    double h_integral_x1 = 0;
    double h_integral_n = 0;
    double squeeze = 0;
};

/// The law over `objects` (1 or more) with `exponent` (0 or more).
object_law make_object_law(std::int64_t objects, double exponent);

/// An object from 1 to K drawn from `stream`.
std::int64_t draw_object(const object_law &law, draw_stream &stream);

/// The object of request `index` under `seed`.
std::int64_t object_of_request(const object_law &law, std::uint64_t seed, std::int64_t index);
