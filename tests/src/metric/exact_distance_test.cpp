// The 2-D distance answers from the square root of the summed squares where
// that cannot change the result; it must equal hypot's rounding on every
// input, rounding boundaries, extreme magnitudes and non-finite gaps included.
#include "metric/exact_distance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

std::int64_t hypot_distance(double ax, double ay, double bx, double by, std::int64_t scale) {
    return trovane::scaled_distance_to_int(std::hypot(ax - bx, ay - by) * static_cast<double>(scale) + 0.5);
}

struct Case {
    double ax, ay, bx, by;
    std::int64_t scale;
};

TEST(Exact2dDistance, EqualsHypotsRoundingEverywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Case> cases = {
        {0, 0, 3, 4, 1},                 // integer distance
        {0, 0, 1.5, 2, 1},               // 2.5: exactly on a rounding boundary
        {0, 0, 1.5, 0, 1},               // 1.5 + 0.5 is a boundary too
        {0, 0, 0.5, 0, 1},               //
        {0, 0, 0.3, 0.4, 5},             // 2.5 after scaling, inexact inputs
        {1, 1, 1, 1, 1000},              // zero
        {0, 0, 0.0005, 0, 1000},         //
        {0, 0, 1e-160, 1e-160, 1},       // squares below the normal range
        {0, 0, 1e-170, 1e-170, 1000000000000000000},
        {0, 0, 1e160, 1e160, 1},         // squares overflow, hypot does not
        {-1e308, 0, 1e308, 0, 1},        // the difference itself overflows
        {0, 0, 1e15, 0, 1000},           // beyond the saturation of an int64
        {0, 0, 1e18, 0, 100},            //
        {0, 0, nan, 1, 1},               //
        {0, 0, inf, 1, 1},               //
        {0, 0, 5, 12, 0},                // scale 0 and negative scales
        {0, 0, 3, 4, -7},                //
        {2.5, -7.25, -4.5, 1.75, 3},     //
    };
    // Random gaps of every magnitude, gaps of half-integer length, and
    // quarter-unit grids, where distances of exactly k + 0.5 put the rounding
    // on its boundary.
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> grid(-400, 400);
    const std::int64_t scales[] = {1, 1000, 7, 10};
    for (int i = 0; i < 200000; i++) {
        const double size = std::pow(10.0, -3 + 10 * unit(random));
        const std::int64_t scale = scales[i % 4];
        cases.push_back({unit(random) * size, unit(random) * size, unit(random) * size, unit(random) * size, scale});
        const double angle = unit(random) * 6.283185307179586, length = std::floor(unit(random) * 1e4) + 0.5;
        cases.push_back({0, 0, length * std::cos(angle), length * std::sin(angle), 1});
        cases.push_back({grid(random) * 0.25, grid(random) * 0.25, grid(random) * 0.25, grid(random) * 0.25, scale});
    }
    for (const Case& c : cases)
        ASSERT_EQ(trovane::exact_2d_distance(c.ax, c.ay, c.bx, c.by, c.scale),
                  hypot_distance(c.ax, c.ay, c.bx, c.by, c.scale))
            << c.ax << " " << c.ay << " " << c.bx << " " << c.by << " scale " << c.scale;
}

}  // namespace
