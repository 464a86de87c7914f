// The KLS candidate set of a problem as the KLS access exports it: one row per
// node with the 1-tree parent and the candidates with their alpha values.
// Produced by the KLS access and the worker protocol, read by the
// candidate-graph builder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trovane {

// One candidate of a row, in the order KLS keeps them.
struct CandidateEntry {
    std::uint64_t node = 0;  // 0-based candidate node
    std::int64_t alpha = 0;  // KLS's alpha value of the edge
};

struct CandidateRow {
    std::optional<std::uint64_t> dad;        // 0-based parent in KLS's minimum 1-tree; absent when none
    std::vector<CandidateEntry> candidates;  // the node's candidates in KLS's order
    std::uint64_t node = 0;                  // 0-based node of the row, equal to its position
};

struct CandidateArtifact {
    std::optional<std::int64_t> metric_scale;       // scale the candidates were computed for; exporters leave it absent
    std::optional<std::int64_t> lower_bound;        // KLS's lower bound (largest integer not above it), when it has one
    std::vector<CandidateRow> rows;                 // exactly one per node, row i for node i
    std::optional<std::string> candidate_set_type;  // parameter-file name of the type, e.g. "DELAUNAY PURE"
    std::optional<std::string> backend;             // "KLS_1_0_0_FFI" for KLS exports
    std::uint64_t dimension = 0;                    // number of nodes of the problem KLS read
};

}  // namespace trovane
