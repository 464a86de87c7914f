// Uniform random points in a 10 000-unit square, drawn from the system's own
// generator, for the solve tests that run the pipeline on a small problem.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/rng.hpp"
#include "protocol/problem_request.hpp"

namespace trovane {

inline ProblemRequest uniform_points(std::size_t n, std::uint64_t seed) {
    std::uint64_t state = seed;
    ProblemExact2d points;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(rng_draw(state, 100000)) / 10.0;
        const double y = static_cast<double>(rng_draw(state, 100000)) / 10.0;
        points.points.push_back({x, y});
    }
    return ProblemRequest{points};
}

}  // namespace trovane
