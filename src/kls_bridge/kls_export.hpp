// What the solve needs from KLS once it is started: a seed tour and the
// candidate set with KLS's lower bound, from the in-process engine or from
// what workers delivered to the backend; and the row check shared with the
// reading of a worker's candidate reply. Used by the solve pipeline and the
// worker request handlers.
#pragma once

#include <cstdint>
#include <vector>

#include "common/candidate_artifact.hpp"
#include "common/tsp_error.hpp"
#include "kls_bridge/kls_backend.hpp"
#include "metric/metric.hpp"
#include "tour/tour.hpp"

namespace trovane {

// A seed tour: the first cached seed when the backend holds any, else one
// KLS seed search in process within `time_limit_ms` (0 = no limit). Counts a
// seed call once the dimensions agree.
[[nodiscard]] TspResult<Tour> find_kls_seed(KlsBackend& backend, const Metric& metric, std::uint64_t time_limit_ms);

// The cached artifact, or every node's candidates, Dad and the lower bound
// exported from the in-process engine under one hold of the global lock.
[[nodiscard]] TspResult<CandidateArtifact> export_kls_candidate_artifact(const KlsBackend& backend);

// Checks one row per node, in node order, no node its own Dad; the artifact
// with the rows and the dimension, every optional field absent.
[[nodiscard]] TspResult<CandidateArtifact> validate_candidate_rows(std::uint64_t dimension,
                                                                   std::vector<CandidateRow> rows);

}  // namespace trovane
