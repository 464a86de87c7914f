/*
 * Validates parsed input and builds each kind of immutable Metric. For the two coordinate kinds it
 * checks the scale, the number of points and every coordinate against a bound derived from the
 * scale. For the explicit matrix it checks the entry count, a zero diagonal, non-negative entries
 * and symmetry. Each builder returns the first failure it meets; otherwise it moves the data into
 * a shared array.
 */
#include "metric/metric.hpp"

#include <cmath>
#include <string>

namespace trovane {
namespace {

// Coordinates within +-B keep every scaled distance at or below 2^60.
double coordinate_bound(std::int64_t scale, double root) {
    // The bound is 2^60 / scale / root / 2. Two coordinates within ±B differ by at most 2B per
    // axis, so a distance is at most 2B·root and a scaled distance at most 2^60. For scale 1 in
    // the plane, B is about 4.08e17.
    return ((1152921504606846976.0 / static_cast<double>(scale)) / root) * 0.5;
}

// Checks one coordinate; returns the failure, if any.
std::optional<TspError> check_coordinate(double value, double bound, std::uint64_t node, std::uint64_t axis) {
    // Non-finite values are rejected first, because a NaN would pass the range test: every
    // comparison with NaN is false.
    if (!std::isfinite(value)) return TspError::non_finite_coordinate(node, axis);
    if (std::fabs(value) > bound) return TspError::coordinate_out_of_range(node, axis);
    return std::nullopt;
}

}  // namespace

TspResult<Metric> metric_exact_2d(std::vector<Point2> points, std::int64_t scale) {
    if (scale <= 0) return fail(TspError::invalid_scale(scale));
    if (points.size() < 3) return fail(TspError::dimension_too_small(points.size()));
    // root is sqrt(2), the length of a unit square's diagonal; the 3-D builder uses sqrt(3) for
    // the cube.
    const double bound = coordinate_bound(scale, 1.4142135623730951);
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (auto e = check_coordinate(points[k].x, bound, k, 0)) return fail(std::move(*e));
        if (auto e = check_coordinate(points[k].y, bound, k, 1)) return fail(std::move(*e));
    }
    return Metric{MetricExact2d{scale, std::make_shared<const std::vector<Point2>>(std::move(points))}};
}

TspResult<Metric> metric_exact_3d(std::vector<Point3> points, std::int64_t scale) {
    if (scale <= 0) return fail(TspError::invalid_scale(scale));
    if (points.size() < 3) return fail(TspError::dimension_too_small(points.size()));
    const double bound = coordinate_bound(scale, 1.7320508075688772);
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (auto e = check_coordinate(points[k].x, bound, k, 0)) return fail(std::move(*e));
        if (auto e = check_coordinate(points[k].y, bound, k, 1)) return fail(std::move(*e));
        if (auto e = check_coordinate(points[k].z, bound, k, 2)) return fail(std::move(*e));
    }
    return Metric{MetricExact3d{scale, std::make_shared<const std::vector<Point3>>(std::move(points))}};
}

TspResult<Metric> metric_explicit(std::uint64_t dimension, std::vector<std::int64_t> costs, std::int64_t scale) {
    if (scale <= 0) return fail(TspError::invalid_scale(scale));
    std::uint64_t cells = 0;
    // n·n is computed with overflow detection before the entry count is compared.
    if (__builtin_mul_overflow(dimension, dimension, &cells)) {
        return fail(TspError::invalid_matrix("dimension squared overflows usize"));
    }
    if (costs.size() != cells) {
        return fail(TspError::invalid_matrix("expected " + std::to_string(cells) + " entries, got " +
                                             std::to_string(costs.size())));
    }
    const std::uint64_t n = dimension;
    for (std::uint64_t i = 0; i < n; ++i) {
        // Row i's diagonal is checked before its upper-triangle entries, so for n = 3 faults are
        // met in the order (0,0), (0,1), (0,2), (1,1), (1,2), (2,2).
        if (costs[i * n + i] != 0) {
            const std::string s = std::to_string(i);
            return fail(TspError::invalid_matrix("diagonal entry (" + s + "," + s + ") must be zero"));
        }
        for (std::uint64_t j = i + 1; j < n; ++j) {
            const std::int64_t u = costs[i * n + j];
            // Lower-triangle entries are checked only through their mirror at j·n + i: for n = 3,
            // (1,2) is index 5 and (2,1) is index 7.
            const std::int64_t l = costs[j * n + i];
            if (u < 0 || l < 0) {
                return fail(TspError::invalid_matrix("negative edge cost at (" + std::to_string(i) + "," +
                                                     std::to_string(j) + ")"));
            }
            if (u != l) {
                return fail(TspError::invalid_matrix("matrix is asymmetric at (" + std::to_string(i) + "," +
                                                     std::to_string(j) + "): " + std::to_string(u) +
                                                     " != " + std::to_string(l)));
            }
        }
    }
    return Metric{MetricExplicit{n, scale, std::make_shared<const std::vector<std::int64_t>>(std::move(costs))}};
}

}  // namespace trovane
