// The heavy profile's refinement step of a solve: an optional fast
// checkpoint, a balanced baseline and the heavy refinement proper, run one
// after the other on the solve's KLS access, sharing the heavy
// configuration's runs and one deadline measured from the start of the
// refinement. Called by the solve pipeline in place of its single search.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/candidate_artifact.hpp"
#include "common/result.hpp"
#include "core/engine_config.hpp"
#include "core/refined_search.hpp"
#include "core/search_context.hpp"
#include "protocol/settings.hpp"
#include "protocol/settings_error.hpp"
#include "solve_pipeline.hpp"
#include "tour/tour.hpp"

namespace trovane {

struct HeavyInputs {
    SolveJob const* job = nullptr;                // settings, tour files, seed and solver mode of the solve
    std::span<const Tour> cached_seeds;           // the seed race's tours, winner first (hybrid only)
    CandidateArtifact const* artifact = nullptr;  // the solve's KLS candidate set
    SearchContext const* context = nullptr;       // the heavy context over the heavy instance
    EngineConfig config;                          // the heavy configuration after the budget step
    SolveClock::time_point refine_start;
    std::vector<Tour> seeds;  // the normalised heavy seed list
};

// The values the heavy diagnostics report.
struct HeavyValues {
    std::optional<std::int64_t> fast_baseline_cost;  // absent when the checkpoint did not run
    std::int64_t balanced_baseline_cost = 0;
    double balanced_baseline_seconds = 0.0;
    std::uint64_t refinement_runs = 0;  // stats runs of the refinement; 0 when it did not run
};

struct HeavyOutcome {
    RefinedSearchOutcome result;  // best of every search that ran, diagnostics merged
    HeavyValues values;
};

// Runs the sequence. Any failure ends it; earlier results are dropped.
[[nodiscard]] Result<HeavyOutcome, SolveError> run_heavy_sequence(HeavyInputs inputs, RefinedSearchFn const& engine);

// The job's overrides capped for a baseline profile (beam_elite_slots below
// the beam width, no_improvement_limit at most the iterations), resolved
// with that profile and the job's runtime group.
[[nodiscard]] Result<ResolvedSettings, SettingsError> resolve_baseline_settings(ResolvedSettings const& job,
                                                                                Profile target);

// The limit less the time since `start`, never below zero.
[[nodiscard]] WallDuration remaining_time_until(SolveClock::time_point start, WallDuration limit);

}  // namespace trovane
