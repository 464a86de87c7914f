// The one EXACT_2D / EXACT_3D integer distance routine. The problem model's
// metric and the KLS engine's Euclidean distance functions both call it, so
// the two agree on every edge to the unit.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace trovane {

// Converts a rounded-up scaled distance v = d * scale + 0.5 to an integer:
// NaN gives 0, values at or above 2^63 saturate, everything else truncates
// toward zero (so halves round up for v >= 0.5).
[[nodiscard]] inline std::int64_t scaled_distance_to_int(double v) noexcept {
    constexpr double two_pow_63 = 9223372036854775808.0;
    if (std::isnan(v)) return 0;
    if (v >= two_pow_63) return std::numeric_limits<std::int64_t>::max();
    if (v <= -two_pow_63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Scaled 2-D distance: hypot of the differences (not the square root of the
// summed squares, which rounds differently on rare inputs), times the scale,
// rounded half up. hypot is slow and every all-pairs pass calls this, so the
// square root of the summed squares answers where it cannot differ: it lies
// within a few units in the last place of hypot's value, so where the scaled
// value lies farther than 2^-40 of itself from an integer both truncate to
// the same one. Near a rounding boundary, and for tiny, huge or non-finite
// gaps, hypot decides.
[[nodiscard]] inline std::int64_t exact_2d_distance(double ax, double ay, double bx, double by,
                                                    std::int64_t scale) noexcept {
    const double dx = ax - bx;
    const double dy = ay - by;
    const double squares = dx * dx + dy * dy;
    if (squares > 1e-200 && squares < 1e200 && scale > 0) {
        const double v = std::sqrt(squares) * static_cast<double>(scale) + 0.5;
        if (v < 0x1p50) {
            const double whole = static_cast<double>(static_cast<std::int64_t>(v));
            const double margin = v * 0x1p-40;
            if (v - whole > margin && whole + 1 - v > margin) return static_cast<std::int64_t>(whole);
        }
    }
    return scaled_distance_to_int(std::hypot(dx, dy) * static_cast<double>(scale) + 0.5);
}

// Scaled 3-D distance: sqrt((dx^2 + dy^2) + dz^2) in that grouping, times the
// scale, rounded half up.
[[nodiscard]] inline std::int64_t exact_3d_distance(double ax, double ay, double az, double bx, double by,
                                                    double bz, std::int64_t scale) noexcept {
    const double dx = ax - bx;
    const double dy = ay - by;
    const double dz = az - bz;
    const double s = (dx * dx + dy * dy) + dz * dz;
    return scaled_distance_to_int(std::sqrt(s) * static_cast<double>(scale) + 0.5);
}

}  // namespace trovane
