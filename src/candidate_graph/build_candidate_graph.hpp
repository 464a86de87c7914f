// Builds the candidate graph of a problem from the KLS candidate export, the
// 1-tree parent edges and a nearest fill (exact up to exact_fill_limit nodes,
// coordinate windows above), with the two-cheapest-edges lower bound and the
// problem fingerprint. Called once per solve by the solve pipeline.
#pragma once

#include "candidate_graph/candidate_graph.hpp"
#include "candidate_graph/candidate_graph_params.hpp"
#include "common/candidate_artifact.hpp"
#include "common/tsp_error.hpp"
#include "instance/problem_instance.hpp"
#include "metric/metric.hpp"

namespace trovane {

// The metric moves into the instance. Failures are InvalidCandidateFile
// (line 1 for the header, node + 2 for a node's row) and UnsupportedProblem
// for a node left without candidates.
[[nodiscard]] TspResult<ProblemInstance> build_candidate_graph(Metric metric, const CandidateArtifact& artifact,
                                                               const CandidateGraphParams& params);

// Merges a proposal into the stored entry of the same neighbour: the smaller
// cost and rank, the union of the sources, the smaller alpha when both are
// present, else whichever is. The result does not depend on the merge order.
void merge_candidate_edge(CandidateEdge& stored, const CandidateEdge& incoming) noexcept;

// Candidate order: alpha present first, ascending; then source class (KLS,
// parent, nearest, window, other); rank; cost; neighbour.
[[nodiscard]] bool compare_candidate_edges(const CandidateEdge& x, const CandidateEdge& y) noexcept;

}  // namespace trovane
