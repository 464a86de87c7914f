/*
 * Checks that kls::FastExact2dDistance returns exactly the value of trovane::exact_2d_distance for
 * the same coordinates and scale. Only agreement is tested, never a specific number. One test
 * covers hand-picked inputs and one covers 200000 generated pairs, and every mismatch prints the
 * inputs.
 */
#include "kls/candidates/fast_exact_distance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "metric/exact_distance.hpp"

namespace {

TEST(FastExactDistance, EqualsExactDistanceOnEdgeCases) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double ax, ay, bx, by;
        std::int64_t scale;
    };
    // Covers coincident points, values whose squares underflow or overflow a double, infinity,
    // NaN, a zero and a negative scale, and a scale near the top of int64. Whatever the reference
    // returns for these, the fast version must return the same.
    const Case cases[] = {
        {0, 0, 0, 0, 1},          {0, 0, 3, 4, 1},          {0, 0, 1.5, 0, 1},   // 1.5 + 0.5 is a boundary
        {0, 0, 0.5, 0, 1},        {1, 1, 1, 1, 1000},       {0, 0, 0.0005, 0, 1000},
        {0, 0, 1e-170, 0, 1},     {0, 0, 1e-170, 1e-170, 1000000000000000000}, {0, 0, 1e200, 1e200, 1},
        {-1e308, 0, 1e308, 0, 1}, {0, 0, 1e18, 0, 100},     {0, 0, inf, 0, 1},
        {0, 0, nan, 0, 1},        {0, 0, 3, 4, 0},          {0, 0, 3, 4, -7},
        {2.5, -7.25, -4.5, 1.75, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kls::FastExact2dDistance(c.ax, c.ay, c.bx, c.by, c.scale),
                  trovane::exact_2d_distance(c.ax, c.ay, c.bx, c.by, c.scale))
            << c.ax << " " << c.ay << " " << c.bx << " " << c.by << " scale " << c.scale;
}

TEST(FastExactDistance, EqualsExactDistanceOnManyPairs) {
    // Uniform reals, and quarter-unit grids where distances of exactly k + 0.5
    // put the rounding on its boundary.
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> real(-1e4, 1e4);
    std::uniform_int_distribution<int> grid(-400, 400);
    const std::int64_t scales[] = {1, 10, 1000};
    for (int i = 0; i < 200000; i++) {
        // Odd iterations use quarter-unit grids and even ones uniform reals. The scale cycles
        // through i % 3, and since 2 and 3 are coprime, both kinds of input meet every scale.
        // ASSERT stops at the first mismatch.
        const bool on_grid = i % 2 == 1;
        auto coordinate = [&] { return on_grid ? grid(random) * 0.25 : real(random); };
        const double ax = coordinate(), ay = coordinate(), bx = coordinate(), by = coordinate();
        const std::int64_t scale = scales[i % 3];
        ASSERT_EQ(kls::FastExact2dDistance(ax, ay, bx, by, scale), trovane::exact_2d_distance(ax, ay, bx, by, scale))
            << ax << " " << ay << " " << bx << " " << by << " scale " << scale;
    }
}

}  // namespace
