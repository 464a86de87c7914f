// The multi-run driver: normalises the configuration, performs the configured
// runs one after another or spread over run threads, merges their diagnostics
// and returns the best run's tour with its final beam.
// run_refined_search calls it with the production run loop; tests pass a
// scripted loop.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "core/engine_config.hpp"
#include "core/refined_search.hpp"
#include "core/run_finish.hpp"
#include "core/run_limits.hpp"
#include "core/search_context.hpp"
#include "tour/tour.hpp"

namespace trovane {

// Number of run batches: 1 when the run-worker count is 1, else
// min(runs, run workers), each at least 1.
[[nodiscard]] std::uint64_t run_batch_count(EngineConfig const& config) noexcept;

// The driver with its run loop and clock.
[[nodiscard]] Result<RefinedSearchOutcome, RefinedEngineError> run_refined_search_with(
    SearchContext const& context, std::vector<Tour> seeds, EngineConfig config, RunLoop loop,
    MonotonicClock clock = &steady_now);

}  // namespace trovane
