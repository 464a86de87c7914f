// Metric: the integer cost of travelling between two nodes, for the whole
// system. Built by the TSPLIB reader, immutable afterwards, shared between
// the problem instance, the search threads and the KLS access.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <variant>
#include <vector>

#include "common/tsp_error.hpp"
#include "metric/exact_distance.hpp"

namespace trovane {

struct Point2 {
    double x = 0.0;
    double y = 0.0;
};

struct Point3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Points in the plane; distances scaled by `scale` and rounded.
struct MetricExact2d {
    std::int64_t scale = 1;                                  // at least 1
    std::shared_ptr<const std::vector<Point2>> points;       // unscaled coordinates
};

// Points in space; distances scaled by `scale` and rounded.
struct MetricExact3d {
    std::int64_t scale = 1;
    std::shared_ptr<const std::vector<Point3>> points;
};

// An explicit symmetric integer matrix; `scale` does not enter the costs.
struct MetricExplicit {
    std::uint64_t dimension = 0;
    std::int64_t scale = 1;
    std::shared_ptr<const std::vector<std::int64_t>> costs;  // row-major, entry (i, j) at i * n + j
};

// Variant numbers: 0 EXACT_2D, 1 EXACT_3D, 2 EXPLICIT. Copies share the arrays.
struct Metric {
    std::variant<MetricExact2d, MetricExact3d, MetricExplicit> value;
};

// Builds an EXACT_2D metric: scale > 0, at least 3 points, every coordinate
// finite and within the safe bound, else the first failure.
[[nodiscard]] TspResult<Metric> metric_exact_2d(std::vector<Point2> points, std::int64_t scale);

// Builds an EXACT_3D metric with the same checks.
[[nodiscard]] TspResult<Metric> metric_exact_3d(std::vector<Point3> points, std::int64_t scale);

// Builds an EXPLICIT metric: n x n entries, zero diagonal, non-negative and
// symmetric; the first fault in row-major order of the upper triangle wins.
[[nodiscard]] TspResult<Metric> metric_explicit(std::uint64_t dimension, std::vector<std::int64_t> costs,
                                                std::int64_t scale);

// Number of nodes: points, or the matrix dimension.
[[nodiscard]] inline std::uint64_t metric_dimension(const Metric& metric) noexcept {
    switch (metric.value.index()) {
        case 0: return std::get_if<0>(&metric.value)->points->size();
        case 1: return std::get_if<1>(&metric.value)->points->size();
        default: return std::get_if<2>(&metric.value)->dimension;
    }
}

[[nodiscard]] inline std::int64_t metric_scale(const Metric& metric) noexcept {
    return std::visit([](const auto& m) { return m.scale; }, metric.value);
}

// Cost of the edge i -> j (0-based, below the dimension); 0 when i == j. An
// index out of range is a programming error and aborts.
[[nodiscard]] inline std::int64_t metric_cost(const Metric& metric, std::uint64_t i, std::uint64_t j) noexcept {
    if (i == j) return 0;
    switch (metric.value.index()) {
        case 0: {
            const auto& m = *std::get_if<0>(&metric.value);
            const auto& pts = *m.points;
            if (i >= pts.size() || j >= pts.size()) std::abort();
            return exact_2d_distance(pts[i].x, pts[i].y, pts[j].x, pts[j].y, m.scale);
        }
        case 1: {
            const auto& m = *std::get_if<1>(&metric.value);
            const auto& pts = *m.points;
            if (i >= pts.size() || j >= pts.size()) std::abort();
            return exact_3d_distance(pts[i].x, pts[i].y, pts[i].z, pts[j].x, pts[j].y, pts[j].z, m.scale);
        }
        default: {
            const auto& m = *std::get_if<2>(&metric.value);
            if (i >= m.dimension || j >= m.dimension) std::abort();
            return (*m.costs)[i * m.dimension + j];
        }
    }
}

}  // namespace trovane
