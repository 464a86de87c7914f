// The EXACT_2D distance of trovane::exact_2d_distance for the hot pair loops
// of the POPMUSIC path optimiser, which fill a full distance table for every
// short path and would spend most of that time in hypot.
#pragma once

#include <cmath>
#include <cstdint>

#include "metric/exact_distance.hpp"

namespace kls {

// Equals trovane::exact_2d_distance(ax, ay, bx, by, scale) for every input.
// The plain square root of the summed squares lies within a few units in the
// last place of hypot unless the squares overflow or underflow. The rounding
// to an integer is monotone in the distance, so when both ends of a much
// wider interval around the square root give the same integer, hypot's
// distance gives it too; otherwise (an integer boundary within the interval,
// or squares out of range) hypot decides.
[[nodiscard]] inline std::int64_t FastExact2dDistance(double ax, double ay, double bx, double by,
                                                      std::int64_t scale) noexcept {
    const double dx = ax - bx;
    const double dy = ay - by;
    const double squares = dx * dx + dy * dy;
    // 2^-900 keeps underflowed squares negligible; the upper bound keeps
    // infinities and NaN out.
    if (squares >= 0x1p-900 && squares <= 0x1p1000) {
        const double root = std::sqrt(squares);
        const double margin = root * 0x1p-40;
        const double factor = static_cast<double>(scale);
        const std::int64_t low = trovane::scaled_distance_to_int((root - margin) * factor + 0.5);
        const std::int64_t high = trovane::scaled_distance_to_int((root + margin) * factor + 0.5);
        if (low == high)
            return low;
    }
    return trovane::exact_2d_distance(ax, ay, bx, by, scale);
}

}  // namespace kls
