// The hypot-free exact 2-D distance of the all-pairs passes against the
// exact routine: equal on every input, rounding boundaries included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kls/candidates/compact_bound.hpp"
#include "metric/exact_distance.hpp"

namespace {

TEST(Exact2dDistance, EqualsTheExactRoutineEverywhere) {
    struct Case {
        double ax, ay, bx, by;
        std::int64_t scale;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Case> cases = {
        {0, 0, 3, 4, 1},            // integer distance
        {0, 0, 1.5, 2, 1},          // 2.5: exactly on a rounding boundary
        {0, 0, 0.3, 0.4, 5},        // 2.5 after scaling, inexact inputs
        {1, 1, 1, 1, 1000},         // zero
        {0, 0, 1e-160, 1e-160, 1},  // squares below the normal range
        {0, 0, 1e160, 1e160, 1},    // squares overflow, hypot does not
        {0, 0, 1e15, 0, 1000},      // beyond the saturation of an int64
        {0, 0, nan, 1, 1},
        {0, 0, inf, 1, 1},
        {0, 0, 5, 12, 0},
    };
    // Random gaps of every magnitude, and gaps of half-integer length.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    const auto unit = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    for (int i = 0; i < 200000; i++) {
        const double size = std::pow(10.0, -3 + 10 * unit());
        const std::int64_t scale = i % 3 == 0 ? 1 : i % 3 == 1 ? 1000 : 7;
        cases.push_back({unit() * size, unit() * size, unit() * size, unit() * size, scale});
        const double angle = unit() * 6.283185307179586, length = std::floor(unit() * 1e4) + 0.5;
        cases.push_back({0, 0, length * std::cos(angle), length * std::sin(angle), 1});
    }
    for (const Case& c : cases)
        ASSERT_EQ(kls::Exact2dDistance(c.ax, c.ay, c.bx, c.by, c.scale),
                  trovane::exact_2d_distance(c.ax, c.ay, c.bx, c.by, c.scale))
            << c.ax << " " << c.ay << " " << c.bx << " " << c.by << " scale " << c.scale;
}

}  // namespace
