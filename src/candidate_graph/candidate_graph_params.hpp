// Parameters of the candidate-graph builder, resolved from the settings
// (`candidate_graph` group) and handed to build_candidate_graph.
#pragma once

#include <cstdint>

namespace trovane {

struct CandidateGraphParams {
    std::uint64_t narrow_width = 0;        // length of the narrow prefix of each list
    std::uint64_t wide_width = 0;          // maximum length of each list
    std::uint64_t nearest_fill_width = 0;  // neighbours added per node by the nearest fill; 0 disables it
    // Largest dimension whose fill is exact (coordinate windows above it);
    // called `exact_fill_max_dimension` in the settings. Resolution sets 5000.
    std::uint64_t exact_fill_limit = 5000;
    std::uint8_t include_dad_edges = 1;  // merge the 1-tree parent edges (both directions); resolution sets 1
};

}  // namespace trovane
