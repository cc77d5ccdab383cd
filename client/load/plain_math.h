// The few functions of real numbers the Zipf draws need, written out: the
// tool links no math library, so that its start-up costs what a C
// program's does. Each is within a few units in the last place of the C
// library's for the arguments the draws give (finite, and positive where a
// logarithm is taken).
#pragma once

/// e^x; 0 far below the range of doubles, infinity far above it.
double plain_exp(double x);

/// The natural logarithm of x > 0.
double plain_log(double x);

/// log(1 + x) for x > -1, exact near 0.
double plain_log1p(double x);

/// e^x - 1, exact near 0.
double plain_expm1(double x);

/// |x| for a double.
constexpr double plain_abs(double x) { return x < 0 ? -x : x; }
