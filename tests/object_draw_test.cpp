// The objects a load run draws: uniform or by a Zipf law, the same for a
// seed whatever the order they are asked in, and the functions of real
// numbers behind the draws.
#include "object_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "plain_math.h"

namespace {

// The chi-square statistic of `counts` (index n for object n) against
// n^-s over the sum of k^-s, s = 0 for uniform.
double chi_square(const std::vector<long> &counts, double exponent, long draws) {
    double norm = 0;
    for (std::size_t n = 1; n < counts.size(); ++n)
        norm += std::pow(static_cast<double>(n), -exponent);
    double statistic = 0;
    for (std::size_t n = 1; n < counts.size(); ++n) {
        const double expected =
            static_cast<double>(draws) * std::pow(static_cast<double>(n), -exponent) / norm;
        const double difference = static_cast<double>(counts[n]) - expected;
        statistic += difference * difference / expected;
    }
    return statistic;
}

std::vector<long> draw_counts(std::int64_t objects, double exponent, std::uint64_t seed,
                              long draws) {
    const object_law law = make_object_law(objects, exponent);
    std::vector<long> counts(static_cast<std::size_t>(objects) + 1, 0);
    for (long i = 0; i < draws; ++i) {
        const std::int64_t n = object_of_request(law, seed, i);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, objects);
        if (n >= 1 && n <= objects) ++counts[static_cast<std::size_t>(n)];
    }
    return counts;
}

TEST(object_draw_test, draws_follow_their_law) {
    // 19 degrees of freedom: chi-square above 43.8 has a chance under 0.001.
    // The draws are seeded, so each line always gives the same statistic.
    struct law_case {
        double exponent;
        std::uint64_t seed;
    };
    for (const law_case c : {law_case{0, 1}, law_case{0.5, 2}, law_case{0.8, 3}, law_case{0.9, 4},
                             law_case{1.0, 5}, law_case{1.2, 6}, law_case{2.0, 7}}) {
        const long draws = 200'000;
        const std::vector<long> counts = draw_counts(20, c.exponent, c.seed, draws);
        EXPECT_LT(chi_square(counts, c.exponent, draws), 43.8) << "s = " << c.exponent;
    }
}

TEST(object_draw_test, a_wrong_law_is_told_apart) {
    // The test above can fail: the draws of one exponent against another.
    const long draws = 200'000;
    const std::vector<long> counts = draw_counts(20, 0.9, 4, draws);
    EXPECT_GT(chi_square(counts, 0.8, draws), 43.8);
    EXPECT_GT(chi_square(counts, 1.0, draws), 43.8);
}

TEST(object_draw_test, the_first_object_of_a_large_set_has_its_share) {
    // K = 10^9: P(1) = 1 / H(K, s) for s = 1, H by the integral with Euler's
    // constant: ln K + 0.5772 + 1 / (2K).
    const long draws = 400'000;
    const object_law law = make_object_law(1'000'000'000, 1.0);
    long ones = 0;
    for (long i = 0; i < draws; ++i) ones += object_of_request(law, 11, i) == 1 ? 1 : 0;
    const double expected = draws / (std::log(1e9) + 0.5772156649);
    EXPECT_NEAR(static_cast<double>(ones), expected, 5 * std::sqrt(expected));
}

TEST(object_draw_test, one_object_is_always_the_first) {
    for (const double s : {0.0, 0.9}) {
        const object_law law = make_object_law(1, s);
        for (long i = 0; i < 1000; ++i) EXPECT_EQ(object_of_request(law, 3, i), 1);
    }
}

TEST(object_draw_test, a_seed_gives_the_same_objects_in_any_order_of_asking) {
    const object_law law = make_object_law(1000, 0.9);
    std::vector<std::int64_t> forward;
    for (long i = 0; i < 500; ++i) forward.push_back(object_of_request(law, 42, i));
    for (long i = 499; i >= 0; --i)
        EXPECT_EQ(object_of_request(law, 42, i), forward[static_cast<std::size_t>(i)]);
    long same = 0;
    for (long i = 0; i < 500; ++i)
        same += object_of_request(law, 43, i) == forward[static_cast<std::size_t>(i)] ? 1 : 0;
    EXPECT_LT(same, 250) << "another seed draws other objects";
}

TEST(object_draw_test, neighbouring_requests_are_unrelated) {
    // Uniform draws of consecutive requests: pairs (a, b) over 10 x 10 cells.
    const object_law law = make_object_law(10, 0);
    std::vector<long> cells(100, 0);
    const long pairs = 100'000;
    for (long i = 0; i < pairs; ++i) {
        const std::int64_t a = object_of_request(law, 9, 2 * i);
        const std::int64_t b = object_of_request(law, 9, 2 * i + 1);
        ++cells[static_cast<std::size_t>((a - 1) * 10 + (b - 1))];
    }
    double statistic = 0;
    const double expected = static_cast<double>(pairs) / 100.0;
    for (const long c : cells) {
        const double difference = static_cast<double>(c) - expected;
        statistic += difference * difference / expected;
    }
    EXPECT_LT(statistic, 148.2);  // 99 degrees of freedom, p = 0.001
}

TEST(plain_math_test, matches_the_c_library) {
    std::vector<double> arguments;
    for (int step = -108; step <= 108; ++step) arguments.push_back(step * 0.37);
    for (double x : {1e-300, 1e-20, 1e-9, 1e-5, 0.01, 0.3466, 0.3467, 0.5, 1.0, 2.0, 700.0, -700.0})
        arguments.push_back(x);
    const auto near = [](double got, double want) {
        return std::fabs(got - want) <= 1e-14 * std::fabs(want) + 1e-300;
    };
    for (const double x : arguments) {
        EXPECT_TRUE(near(plain_exp(x), std::exp(x))) << "exp " << x;
        EXPECT_TRUE(near(plain_expm1(x), std::expm1(x))) << "expm1 " << x;
        const double positive = std::fabs(x);
        if (positive > 0) {
            EXPECT_TRUE(near(plain_log(positive), std::log(positive))) << "log " << x;
        }
        if (x > -1) {
            EXPECT_TRUE(near(plain_log1p(x), std::log1p(x))) << "log1p " << x;
        }
    }
    for (const double x : {1e-310, 5e-324, 1e300, 1.7e308})
        EXPECT_TRUE(near(plain_log(x), std::log(x))) << "log " << x;
    EXPECT_EQ(plain_exp(-800), 0.0);
    EXPECT_TRUE(std::isinf(plain_exp(800)));
    EXPECT_TRUE(std::isinf(plain_log(0)));
}

}  // namespace
