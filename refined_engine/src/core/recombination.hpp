// Recombination of a beam entry with an elite partner: a GPX2 child through
// KLS (large problems, when enabled) and children walked through the union of
// the two parents' edges; the best distinct children become perturbed states.
// Called by the stagnation response.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/engine_config.hpp"
#include "core/engine_records.hpp"
#include "core/run_state.hpp"
#include "tour/tour.hpp"

namespace trovane {

struct SearchContext;

// Text of an edge-union walk that cannot place every node.
inline constexpr char const* kEdgeUnionIncomplete = "edge-union recombination could not complete a tour";

// Per node, union neighbour -> multiplicity (1 in one parent, 2 in both).
using UnionGraph = std::vector<std::map<std::uint64_t, std::uint8_t>>;

[[nodiscard]] UnionGraph build_union_graph(std::span<const std::uint64_t> first, std::span<const std::uint64_t> second);

// One edge-union walk from `start` with rotation offset `offset`.
[[nodiscard]] TspResult<Tour> edge_union_walk(SearchContext const& context, UnionGraph const& graph,
                                              std::uint64_t start, std::uint64_t offset);

// What the stagnation response planned for the recombination.
struct PlannedRecombination {
  std::uint64_t children = 0;        // k: at most this many children become states
  std::uint64_t strength = 0;        // planned kick strength (its band window)
  std::optional<std::uint64_t> target;
};

// Recombines `entry` (beam position `index`, its draw `draw`) with a partner
// chosen from the run's elite archive and appends up to k states. Returns
// false when no partner was found (an empty attempt is recorded).
bool recombine_with_partner(RunState& run, SearchContext const& context, EngineConfig const& config,
                            ScoredTour const& entry, std::uint64_t index, std::uint64_t draw,
                            PlannedRecombination const& plan, std::vector<BeamState>& states);

}  // namespace trovane
