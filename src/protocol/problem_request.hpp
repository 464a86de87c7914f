// The `problem` member of a solve request as read from JSON: points in the
// plane or in space, or an explicit cost matrix with its integer scale. The
// request reader fills it; the request problem file validates and writes it.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

namespace trovane {

// "EXACT_2D": points as (x, y).
struct ProblemExact2d {
    std::vector<std::array<double, 2>> points;
};

// "EXACT_3D": points as (x, y, z).
struct ProblemExact3d {
    std::vector<std::array<double, 3>> points;
};

// "EXPLICIT": row-major cost rows as sent (any lengths; checked later).
struct ProblemExplicit {
    std::int64_t scale = 1;
    std::vector<std::vector<double>> costs;
};

// Variant index follows the metric tag: 0 EXACT_2D, 1 EXACT_3D, 2 EXPLICIT.
struct ProblemRequest {
    std::variant<ProblemExact2d, ProblemExact3d, ProblemExplicit> metric;
};

}  // namespace trovane
