// The end of a run and the body of a run thread: finish_run_with_polish gives
// the run's best tour a last KLS polish, settles the final beam, folds the
// run's memory figures into its diagnostics and packs the run's result;
// run_batch creates, drives and finishes the runs of one batch in order.
// Used by the multi-run driver.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/engine_config.hpp"
#include "core/engine_diagnostics.hpp"
#include "core/engine_records.hpp"
#include "core/refined_search.hpp"
#include "core/run_limits.hpp"
#include "core/run_state.hpp"
#include "core/search_context.hpp"
#include "tour/tour.hpp"

namespace trovane {

// Drives one run up to a target iteration count (the run loop in production,
// a scripted loop in tests).
using RunLoop = std::function<void(RunState&, SearchContext const&, std::uint64_t)>;

// The product of one run.
struct RunResult {
  EngineDiagnostics diagnostics;  // including what the finish adds
  EngineConfig config;            // a copy of the run's configuration
  ScoredTour best;                // after the final polish
  std::vector<ScoredTour> beam;   // the final beam
  std::uint64_t run_index = 0;
  std::optional<RefinedEngineError> engine_error;  // a step of the run failed
};

// What the driver hands to one run thread.
struct RunBatch {
  EngineConfig config;
  std::vector<std::uint64_t> run_indices;  // ascending
  std::vector<Tour> seeds;                 // share the driver's node arrays
  StopState stop;                          // search start and clock; the flag is clear
  SearchContext const* context = nullptr;
};

// `acceptance_tolerance` in parts per million, clamped to 0..u32 max,
// truncated.
[[nodiscard]] std::uint32_t tolerance_ppm(double acceptance_tolerance) noexcept;

// Consumes the run state.
[[nodiscard]] RunResult finish_run_with_polish(RunState state, SearchContext const& context);

// One result per index, in index order.
[[nodiscard]] std::vector<RunResult> run_batch(RunBatch batch, RunLoop const& loop);

}  // namespace trovane
