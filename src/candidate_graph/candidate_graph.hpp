// CandidateGraph: per node a short ordered list of promising neighbours, the
// neighbourhood of the refined engine's moves and of the seed walks. Built
// once per solve by build_candidate_graph (candidate_graph/build_candidate_graph.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trovane {

// Source bits of a candidate edge.
inline constexpr std::uint16_t kSourceKls = 1;          // KLS candidate
inline constexpr std::uint16_t kSourceDad = 2;          // 1-tree parent edge, either direction
inline constexpr std::uint16_t kSourceNearest = 4;      // exact nearest fill
inline constexpr std::uint16_t kSourceTourNeighbour = 8;  // set only by the refined engine's move generation
inline constexpr std::uint16_t kSourceWindow = 32;      // coordinate window

struct CandidateEdge {
    std::optional<std::int64_t> alpha;  // KLS's alpha when known (parent edges 0, fills none)
    std::uint64_t neighbour = 0;        // the other node, 0-based
    std::int64_t cost = 0;              // metric_cost(node, neighbour)
    std::uint64_t rank = 0;             // position in the proposing source list, lowered to the final position
    std::uint16_t sources = 0;          // source bits; several when several sources proposed the edge
};

struct CandidateGraph {
    std::optional<std::int64_t> lower_bound;  // two-cheapest-edges bound, only when the exact fill computed it
    std::optional<std::string> candidate_set_type;  // copied from the artifact
    std::optional<std::string> backend;             // copied from the artifact
    // Node i's list in candidate order, at most wide_width entries; the narrow
    // list is its first narrow_width entries.
    std::shared_ptr<const std::vector<std::vector<CandidateEdge>>> lists;
    std::shared_ptr<const std::vector<std::optional<std::uint64_t>>> dads;  // each node's Dad from the artifact
    std::uint64_t narrow_width = 0;  // clamped
    std::uint64_t wide_width = 0;    // clamped
};

}  // namespace trovane
