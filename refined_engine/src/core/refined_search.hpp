// The refined engine's entry point: run_refined_search performs the
// configured runs of the beam search over a solve's search context and
// returns the best run's tour, its final beam and the merged diagnostics.
// Called by the solve pipeline (once per engine run set).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/engine_config.hpp"
#include "core/engine_diagnostics.hpp"
#include "core/engine_records.hpp"
#include "core/search_context.hpp"
#include "tour/tour.hpp"

namespace trovane {

// The engine's own failures; their text form is the variant name.
enum class RefinedEngineError : std::uint8_t {
  EmptySeeds = 0,
  UnsupportedLocalSearchEvaluationLimit = 1,
  LocalSearchEvaluationLimitExceeded = 2,
  // The band admission identity counter ran out (2^64 admissions).
  BandAdmissionIdentityExhausted = 3,
};

[[nodiscard]] std::string_view fmt_refined_engine_error(RefinedEngineError error) noexcept;

// The driver's success value.
struct RefinedSearchOutcome {
  EngineDiagnostics diagnostics;     // all runs merged; configuration echo from the winner
  Tour best_tour;                    // the winning run's best tour
  std::vector<ScoredTour> best_beam; // the winning run's final beam
  std::int64_t best_score = 0;       // score_of_cost of the winner's best cost
};

// Runs the search. The context is borrowed and shared by every run and
// thread; every run receives the whole seed list.
[[nodiscard]] Result<RefinedSearchOutcome, RefinedEngineError> run_refined_search(SearchContext const& context,
                                                                                  std::vector<Tour> seeds,
                                                                                  EngineConfig config);

}  // namespace trovane
