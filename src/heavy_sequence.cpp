/*
 * Runs the heavy profile's refinement as up to three searches in sequence and keeps the best tour
 * found by any of them. A fast checkpoint on its own candidate graph runs only when the
 * configuration has more than two runs. A balanced baseline then searches the heavy instance with
 * at most four runs, and the heavy refinement gets the runs that remain, starting from the merged
 * best tour, the checkpoint's elite tours and the heavy seeds. Every search receives what is left
 * of one deadline measured from refine_start, and the first failing step ends the sequence.
 */
#include "heavy_sequence.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "candidate_graph/build_candidate_graph.hpp"
#include "core/engine_records.hpp"
#include "kls_bridge/kls_tour_file.hpp"
#include "tour/seed_tours.hpp"

namespace trovane {
namespace {

// Texts of the sequence's failures.
namespace heavy_text {
std::string settings_failure(SettingsError const& error) { return error.field + ": " + error.message; }
std::string checkpoint_failed(RefinedEngineError e) {
    return "Heavy fast checkpoint failed: " + std::string(fmt_refined_engine_error(e));
}
std::string baseline_failed(RefinedEngineError e) {
    return "Heavy baseline failed: " + std::string(fmt_refined_engine_error(e));
}
std::string refinement_failed(RefinedEngineError e) {
    return "Heavy refinement failed: " + std::string(fmt_refined_engine_error(e));
}
}  // namespace heavy_text

// The heavy refinement's seed departs from the baselines' so that its runs
// do not retrace theirs.
constexpr std::uint64_t kRefinementSeedOffset = 0xa0761d6478bd642fULL;

Failure<SolveError> heavy_fail(SolveError error) { return Failure<SolveError>{std::move(error)}; }

// The defaults the caps fall back to when the request leaves the value to the profile.
struct BaselineDefaults {
    std::uint64_t beam_width;
    std::uint64_t iterations;
};
BaselineDefaults baseline_defaults(Profile target) {
    // Fast falls back to width 2 and 24 iterations; every other target, balanced included, falls
    // back to width 4 and 128 iterations.
    return target == Profile::fast ? BaselineDefaults{2, 24} : BaselineDefaults{4, 128};
}

// The deadline every search of the sequence shares: L from the start of the
// refinement, absent without L.
std::optional<WallDuration> shared_budget(HeavyInputs const& in) {
    if (!in.config.max_seconds) return std::nullopt;
    // Recomputed on each call, so later searches get only what earlier ones left of the same
    // limit.
    return remaining_time_until(in.refine_start, *in.config.max_seconds);
}

bool is_zero(WallDuration d) { return d.seconds == 0 && d.nanos == 0; }

// Keeps the cheaper best (the destination's on a tie) and merges diagnostics.
void merge_into(RefinedSearchOutcome& into, RefinedSearchOutcome&& from, bool take_elite) {
    // Strict less-than keeps the destination's tour when costs are equal. The score is recomputed
    // from the new cost rather than copied.
    if (from.best_tour.cost < into.best_tour.cost) {
        into.best_tour = from.best_tour;
        into.best_score = score_of_cost(from.best_tour.cost);
    }
    if (take_elite) {
        into.best_beam.insert(into.best_beam.end(), std::make_move_iterator(from.best_beam.begin()),
                              std::make_move_iterator(from.best_beam.end()));
    }
    merge_run_diagnostics(into.diagnostics, std::move(from.diagnostics));
}

// The fast checkpoint: its own graph, instance and context over the same KLS
// access; everything but its result is released on return.
Result<RefinedSearchOutcome, SolveError> run_fast_checkpoint(HeavyInputs const& in, RefinedSearchFn const& engine) {
    SolveJob const& job = *in.job;
    Result<ResolvedSettings, SettingsError> fast = resolve_baseline_settings(job.settings, Profile::fast);
    if (!fast) return heavy_fail(SearchFailure{heavy_text::settings_failure(fast.error())});

    SearchContext const& heavy = *in.context;
    // The checkpoint builds its graph with the fast profile's graph settings, over the heavy
    // context's metric and the same candidate artifact.
    TspResult<ProblemInstance> instance = build_candidate_graph(heavy.metric(), *in.artifact, fast->candidate_graph);
    if (!instance) return heavy_fail(from_kls_output(std::move(instance).error()));
    // The builder took a copy of the metric; share the solve's instead, so a
    // large matrix is not held twice while the checkpoint searches.
    instance->metric = heavy.problem->metric;
    // The checkpoint's bound comes from its own graph, and the bound fingerprint mixes that bound
    // into the instance fingerprint.
    instance->lower_bound = instance->graph->lower_bound;
    instance->bound_fingerprint = bound_fingerprint(instance->fingerprint, instance->lower_bound);
    SearchContext const context = new_search_context(std::move(instance).value(), heavy.kls, fast->adapter_cooperation);

    std::vector<Tour> seeds;
    // Hybrid solves reuse the seed race's tours. Tours from the job's tour files are appended
    // after them, and a failing file ends the checkpoint.
    if (job.hybrid_seed_race) seeds.assign(in.cached_seeds.begin(), in.cached_seeds.end());
    if (auto added = append_tour_file_seeds(job.tour_files, context.metric(), seeds); !added) {
        return heavy_fail(std::move(added).error());
    }
    std::uint64_t const count =
        job.hybrid_seed_race ? fast->seed_count : std::max<std::uint64_t>(fast->seed_count, 1);
    TspResult<std::vector<Tour>> walks =
        build_seed_tours(context.metric(), context.graph(), count, job.kls_parameters.seed);
    if (!walks) return heavy_fail(from_own_tours(std::move(walks).error()));
    seeds.insert(seeds.end(), walks->begin(), walks->end());
    seeds = normalise_seed_list(std::move(seeds));

    EngineConfig config = fast->engine;
    // A single run, matching the one run counted for the checkpoint when the refinement's share is
    // computed.
    config.runs = 1;
    config.max_seconds = shared_budget(in);
    auto outcome = engine(context, std::move(seeds), std::move(config));
    if (!outcome) return heavy_fail(SearchFailure{heavy_text::checkpoint_failed(outcome.error())});
    return std::move(outcome).value();
}

}  // namespace

WallDuration remaining_time_until(SolveClock::time_point start, WallDuration limit) {
    // Elapsed time below zero counts as zero, so the result never exceeds the limit. For example,
    // a limit of 10 s with 3.25 s elapsed leaves 6 s and 750000000 ns, while 12 s elapsed gives
    // the zero duration.
    SolveClock::duration const elapsed = std::max(SolveClock::now() - start, SolveClock::duration::zero());
    std::chrono::nanoseconds const left = std::chrono::seconds(limit.seconds) + std::chrono::nanoseconds(limit.nanos) -
                                          std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    if (left <= std::chrono::nanoseconds::zero()) return WallDuration{};
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return WallDuration{static_cast<std::uint64_t>(seconds.count()),
                        static_cast<std::uint32_t>((left - seconds).count())};
}

Result<ResolvedSettings, SettingsError> resolve_baseline_settings(ResolvedSettings const& job, Profile target) {
    SolverOverrides overrides = job.overrides;
    RefinedOverrides& r = overrides.refined;
    BaselineDefaults const d = baseline_defaults(target);
    // Elite slots are capped at one below the beam width that will apply, whether the request's or
    // the profile default. With 10 slots and no width under fast, width 2 caps them at 1; width 0
    // caps them at 0.
    if (r.beam_elite_slots) {
        std::uint64_t const width = r.beam_width.value_or(d.beam_width);
        r.beam_elite_slots = std::min(*r.beam_elite_slots, width == 0 ? 0 : width - 1);
    }
    if (r.no_improvement_limit) {
        // Capped at the iterations that will apply: 500 with no iterations given under balanced
        // becomes 128.
        r.no_improvement_limit = std::min(*r.no_improvement_limit, r.iterations.value_or(d.iterations));
    }
    return resolve_effective_settings(target, overrides, job.runtime);
}

Result<HeavyOutcome, SolveError> run_heavy_sequence(HeavyInputs in, RefinedSearchFn const& engine) {
    std::uint64_t const total_runs = in.config.runs;
    HeavyValues values;

    // 1: the fast checkpoint, when the run budget leaves room for three searches.
    std::optional<RefinedSearchOutcome> checkpoint;
    if (total_runs > 2) {
        auto outcome = run_fast_checkpoint(in, engine);
        if (!outcome) return fail(std::move(outcome).error());
        values.fast_baseline_cost = outcome->best_tour.cost;
        checkpoint = std::move(outcome).value();
    }

    // 2: the balanced baseline over the heavy instance.
    Result<ResolvedSettings, SettingsError> balanced = resolve_baseline_settings(in.job->settings, Profile::balanced);
    if (!balanced) return heavy_fail(SearchFailure{heavy_text::settings_failure(balanced.error())});
    SearchContext const& heavy = *in.context;
    SearchContext const baseline_context = new_search_context(*heavy.problem, heavy.kls, balanced->adapter_cooperation);
    std::uint64_t const searches_before = checkpoint ? 2 : 1;
    std::uint64_t const left_for_baseline = total_runs > searches_before ? total_runs - searches_before : 0;
    EngineConfig baseline_config = balanced->engine;
    // Baseline runs are the least of the balanced profile's runs, the runs not yet counted and 4,
    // but never below 1. With 5 total runs and a checkpoint this is min(balanced, 3, 4); with 0
    // total runs the baseline still runs once.
    baseline_config.runs = std::min({balanced->engine.runs, std::max<std::uint64_t>(1, left_for_baseline),
                                     std::uint64_t{4}});
    baseline_config.max_seconds = shared_budget(in);
    std::uint64_t const baseline_runs = baseline_config.runs;

    SolveClock::time_point const baseline_start = SolveClock::now();
    auto baseline = engine(baseline_context, in.seeds, std::move(baseline_config));
    values.balanced_baseline_seconds = std::chrono::duration<double>(SolveClock::now() - baseline_start).count();
    if (!baseline) return heavy_fail(SearchFailure{heavy_text::baseline_failed(baseline.error())});
    values.balanced_baseline_cost = baseline->best_tour.cost;

    // 3: the checkpoint joins the baseline.
    RefinedSearchOutcome merged = std::move(baseline).value();
    // The checkpoint's elite tours are kept so that they can seed the refinement; its diagnostics
    // are merged as well.
    if (checkpoint) merge_into(merged, std::move(*checkpoint), true);

    // 4: the heavy refinement with the runs left.
    std::uint64_t const used = baseline_runs + (checkpoint ? 1 : 0);
    // Continuing with 5 total runs and a balanced profile of 8 runs: the baseline takes 3, used is
    // 4, and one refinement run is left. With 1 total run nothing is left.
    std::uint64_t const runs_left = total_runs > used ? total_runs - used : 0;
    EngineConfig config = in.config;
    config.runs = runs_left;
    config.seed += kRefinementSeedOffset;
    config.max_seconds = shared_budget(in);
    // The refinement is skipped when the merged cost already equals the instance's lower bound,
    // when no runs remain or when the deadline is spent; values.refinement_runs then stays 0.
    bool const proven = heavy.problem->lower_bound && *heavy.problem->lower_bound == merged.best_tour.cost;
    bool const time_left = !config.max_seconds || !is_zero(*config.max_seconds);
    if (runs_left > 0 && time_left && !proven) {
        std::vector<Tour> seeds;
        seeds.reserve(1 + merged.best_beam.size() + in.seeds.size());
        // Seeds go in this order: the merged best first, then the elite beam, then the heavy
        // seeds, which are moved out of the inputs because nothing reads them afterwards.
        seeds.push_back(merged.best_tour);
        for (ScoredTour const& entry : merged.best_beam) seeds.push_back(entry.tour);
        seeds.insert(seeds.end(), std::make_move_iterator(in.seeds.begin()), std::make_move_iterator(in.seeds.end()));
        seeds = normalise_seed_list(std::move(seeds));
        auto refinement = engine(heavy, std::move(seeds), std::move(config));
        if (!refinement) return heavy_fail(SearchFailure{heavy_text::refinement_failed(refinement.error())});
        values.refinement_runs = refinement->diagnostics.runs;
        // The refinement's elite beam is not appended; only its best tour can replace the merged
        // one, and its diagnostics are merged.
        merge_into(merged, std::move(refinement).value(), false);
    }
    return HeavyOutcome{std::move(merged), values};
}

}  // namespace trovane
