// Next-beam selection: merges a run's beam with newly evaluated states, ranks
// and admits them, brings back niche representatives of the elite archive,
// credits the moves that entered the beam in the operator budget (band
// admission and its level), reports accepted and rejected moves to the
// learning model, and rebuilds the run's move records.
// Called by the run loop after intensification and in the stagnation response.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "common/result.hpp"
#include "core/engine_diagnostics.hpp"
#include "core/engine_records.hpp"
#include "core/refined_search.hpp"
#include "core/run_limits.hpp"
#include "core/run_state.hpp"
#include "core/search_context.hpp"
#include "elite/elite_archive.hpp"
#include "learning/learning_state.hpp"
#include "operator_budget/operator_budget.hpp"

namespace trovane {

struct NextBeam {
  std::vector<ScoredTour> beam;  // at most beam_width entries, best first
  MoveRecords move_records;      // one entry per new beam entry with a provenance
};

// Fails only with BandAdmissionIdentityExhausted (the admission identities
// ran out). `learning` is null unless learning is enabled; `clock` times the
// ranking and the selection.
[[nodiscard]] Result<NextBeam, RefinedEngineError> select_next_beam(
    SearchContext const& context, std::vector<ScoredTour> const& beam, MoveRecords const& move_records,
    std::vector<BeamState> states, EliteArchive const& elite, std::uint64_t beam_elite_slots,
    std::uint64_t beam_width, std::uint64_t structure_key_width,
    std::unordered_set<std::uint64_t> const& visited_hashes, LearningState* learning, OperatorBudget& budget,
    EngineDiagnostics& diagnostics, MonotonicClock clock = &steady_now);

// Moves the band-admission level of the budget up or down by its level
// statistics (one band admission has just been counted).
void move_band_admission_level(OperatorBudget& budget);

}  // namespace trovane
