// Seed tours for the refined engine: randomised walks over the candidate
// graph, closed into tours, sorted by (cost, hash) and freed of repeats.
// Called by the solve pipeline once the candidate graph is built.
#pragma once

#include <cstdint>
#include <vector>

#include "candidate_graph/candidate_graph.hpp"
#include "common/tsp_error.hpp"
#include "metric/metric.hpp"
#include "tour/tour.hpp"

namespace trovane {

// Builds `count` walks with the xorshift64* generator seeded by `seed` (0
// means 0x9E3779B97F4A7C15). Each step takes one of the first eight unvisited
// neighbours among the first wide_width entries of the current node's list,
// or the cheapest unvisited node when there is none. Nothing partial on error.
[[nodiscard]] TspResult<std::vector<Tour>> build_seed_tours(const Metric& metric, const CandidateGraph& graph,
                                                            std::uint64_t count, std::uint64_t seed);

}  // namespace trovane
