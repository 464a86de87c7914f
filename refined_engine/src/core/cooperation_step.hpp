// The KLS cooperation step: the one place where the refined engine hands a
// tour to KLS. It decides by kind, rank, period and stagnation whether KLS
// runs, in which mode, with which time limit and work budget, keeps the
// per-run full-polish record and feeds improvements into the learned edges.
// Called by seed polishing, candidate evaluation and the final polish.
#pragma once

#include <cstdint>
#include <optional>

#include "core/engine_diagnostics.hpp"
#include "core/engine_records.hpp"
#include "core/run_limits.hpp"
#include "core/search_context.hpp"
#include "tour/tour.hpp"

namespace trovane {

// KLS polish modes.
inline constexpr std::uint32_t kPolishModeFull = 0;
inline constexpr std::uint32_t kPolishModeTwoOpt = 2;
inline constexpr std::uint32_t kPolishModeThreeOpt = 3;

// What the caller asks for.
struct CooperationRequest {
  std::uint64_t key = 0;         // the run's index; key of the per-run records
  std::uint64_t iteration = 0;   // the run's iteration (0 for seed polishing)
  std::uint64_t rank = 0;        // position among the tours submitted together
  std::uint64_t stagnation = 0;  // iterations without a gain of the run's best score
  std::uint64_t random = 0;      // one draw of the run's generator (not read by the step)
  CooperationKind kind = CooperationKind::Seed;
};

// The caller's local-search limits.
struct LocalSearchLimits {
  // Present only when the run has a local-search evaluation limit: the share
  // of what is left of it that the caller grants this step.
  std::optional<std::uint64_t> remaining_evaluations;
  std::uint64_t step_budget = 0;       // in the unit of `budget_unit`
  std::uint64_t secondary_budget = 0;  // set by the final polish; not read by the step
  std::uint32_t tolerance_ppm = 0;     // set by the final polish; not read by the step
};

struct CooperationOutcome {
  BatchCounters counters;           // diagnostics delta; the caller merges it
  Tour tour;                        // the input tour when nothing ran or nothing succeeded
  std::uint64_t work_units = 0;     // active nodes processed (saturating sum)
  std::uint64_t improved_calls = 0; // polishes whose result was cheaper than their input
  std::uint64_t failed = 0;         // 1 when a polish returned an error
};

// Runs the step. Never fails: KLS errors are recorded on the backend and
// counted in `failed`. `clock` times the step and its limits.
[[nodiscard]] CooperationOutcome run_cooperation_step(SearchContext const& context, Tour const& tour,
                                                      LocalSearchLimits const& limits,
                                                      CooperationRequest const& request,
                                                      MonotonicClock clock = &steady_now);

}  // namespace trovane
