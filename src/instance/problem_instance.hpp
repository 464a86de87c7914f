// ProblemInstance: what the refined engine searches: the metric, the
// candidate graph, an optional lower bound and the problem's fingerprints.
// Returned by build_candidate_graph; the solve pipeline fills in the bound.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "candidate_graph/candidate_graph.hpp"
#include "metric/metric.hpp"

namespace trovane {

struct ProblemInstance {
    std::optional<std::int64_t> lower_bound;      // absent from the builder; the pipeline copies the graph's
    std::shared_ptr<const Metric> metric;
    std::shared_ptr<const CandidateGraph> graph;
    std::uint64_t fingerprint = 0;        // metric hash and graph hash combined
    std::uint64_t bound_fingerprint = 0;  // equals fingerprint until the pipeline mixes in the bound
};

}  // namespace trovane
