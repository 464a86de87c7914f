// The heavy profile's refinement step of a solve: an optional fast
// checkpoint, a balanced baseline and the heavy refinement proper, run one
// after the other on the solve's KLS access, sharing the heavy
// configuration's runs and one deadline measured from the start of the
// refinement. Called by the solve pipeline in place of its single search.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/candidate_artifact.hpp"
#include "common/result.hpp"
#include "common/tsp_error.hpp"
#include "core/engine_config.hpp"
#include "core/refined_search.hpp"
#include "core/search_context.hpp"
#include "protocol/settings.hpp"
#include "protocol/settings_error.hpp"
#include "tour/tour.hpp"

namespace trovane {

using SolveClock = std::chrono::steady_clock;

// The refined engine as the sequence calls it; the pipeline passes
// run_refined_search, tests a recording double.
using RefinedSearchRunner = std::function<Result<RefinedSearchOutcome, RefinedEngineError>(
    SearchContext const&, std::vector<Tour>, EngineConfig)>;

// A failure of the sequence: a problem-model error (checkpoint graph, seed
// tours, tour files) or a search-failure text.
using HeavyError = std::variant<TspError, std::string>;

struct HeavyInputs {
    ResolvedSettings const* settings = nullptr;  // the job's settings (overrides and runtime group)
    std::uint64_t seed_tour_seed = 0;            // the request's runtime seed, as the seed walks take it
    bool hybrid = false;                         // solver mode hybrid_refined
    std::span<const Tour> cached_seeds;          // the seed race's tours, winner first (hybrid only)
    std::span<const std::filesystem::path> tour_paths;  // the job's KLS tour files
    CandidateArtifact const* artifact = nullptr;        // the solve's KLS candidate set
    SearchContext const* context = nullptr;             // the heavy context over the heavy instance
    EngineConfig config;                                // the heavy configuration after the budget step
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
[[nodiscard]] Result<HeavyOutcome, HeavyError> run_heavy_sequence(HeavyInputs inputs,
                                                                   RefinedSearchRunner const& engine);

// The job's overrides capped for a baseline profile (beam_elite_slots below
// the beam width, no_improvement_limit at most the iterations), resolved
// with that profile and the job's runtime group.
[[nodiscard]] Result<ResolvedSettings, SettingsError> resolve_baseline_settings(ResolvedSettings const& job,
                                                                                Profile target);

// Sorts by (cost, hash) and drops entries whose hash equals the previous one.
void normalise_seed_list(std::vector<Tour>& seeds);

// The limit less the time since `start`, never below zero.
[[nodiscard]] WallDuration remaining_wall_time_until(SolveClock::time_point start, WallDuration limit);

}  // namespace trovane
