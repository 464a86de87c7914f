/*
 * Ends runs and drives run threads. run_batch builds each run's configuration and state, hands it
 * to the run loop, then calls finish_run_with_polish. That polishes the best tour once more unless
 * the run failed, settles the final beam against the best tour and the beam width, and moves
 * counters from the run's memories and operator budget into the diagnostics.
 */
#include "core/run_finish.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "common/rng.hpp"
#include "core/cooperation_step.hpp"
#include "core/run_config.hpp"

namespace trovane {
namespace {

// Adds each key's statistics into the destination; keys absent there are created by operator[]
// before add_stats merges into them.
template <class Key, class Value>
void add_totals(std::map<Key, Value>& destination, std::map<Key, Value> const& totals) {
  for (auto const& [key, value] : totals) add_stats(destination[key], value);
}

// The last KLS polish of the run's best tour.
void polish_best(RunState& state, SearchContext const& context, EngineConfig const& config) {
  EngineDiagnostics& d = state.diagnostics;
  std::optional<std::int64_t> const lower_bound = context.problem->lower_bound;
  // A best tour already at the problem's lower bound cannot improve, and a spent time or work
  // budget forbids the call.
  if (lower_bound && state.best.tour.cost == *lower_bound) return;
  if (stop_check_time_or_work(state.stop, config, d)) return;

  // The draw comes after both early returns, so a skipped polish takes nothing from the run's
  // generator.
  std::uint64_t const draw = rng_next(state.rng);
  CooperationRequest const request{state.run_index, d.iterations, 0, state.stagnation, draw,
                                   CooperationKind::FinalPolish};
  LocalSearchLimits limits;
  limits.step_budget = config.intensify_budget;
  // The secondary budget is a quarter of the intensify budget, e.g. 1000 gives 250.
  limits.secondary_budget = config.intensify_budget / 4;
  limits.tolerance_ppm = tolerance_ppm(config.acceptance_tolerance);
  if (config.work_limit) {
    std::uint64_t const used = used_evaluations(d);
    if (used >= *config.work_limit) {
      record_limit_stop(state.stop, StopReason::Evaluations, d);
      return;
    }
    // Remaining work caps both budgets: a limit of 10000 with 9900 used leaves 100, so budgets of
    // 1000 and 250 both become 100.
    std::uint64_t const remaining = *config.work_limit - used;
    limits.remaining_evaluations = remaining;
    limits.step_budget = std::min(limits.step_budget, remaining);
    limits.secondary_budget = std::min(limits.secondary_budget, remaining);
  }

  MonotonicInstant const t = state.stop.clock();
  CooperationOutcome outcome = run_cooperation_step(context, state.best.tour, limits, request, state.stop.clock);
  d.final_polish_nanos += nanos_since(state.stop.clock, t);
  ++d.local_search_calls;
  // An outcome that used more work than remained is counted as an overrun; its tour is still
  // considered below.
  if (limits.remaining_evaluations && outcome.work_units > *limits.remaining_evaluations) ++d.task_limit_overruns;
  d.final_polish_evaluations += outcome.work_units;
  d.local_search_improvements += outcome.improved_calls;
  d.local_search_failures += outcome.failed;
  merge_batch_counters(d, outcome.counters);
  // The cooperation step gathers no learning events, so there are none to record here.

  if (score_of_cost(outcome.tour.cost) <= state.best.score) return;
  state.best = scored_tour(context, std::move(outcome.tour), config.structure_key_width, 0);
  elite_insert(state.elite, context, state.best);
  ++d.global_best_updates;
  fold_tour_edge_keys(state.best.tour.nodes(), state.best_edges);
  if (config.learning_enabled) record_new_best_events(state.learning, state.best.tour.hash);
}

}  // namespace

std::uint32_t tolerance_ppm(double acceptance_tolerance) noexcept {
  // Example: 0.0015 gives 1500; negative values and NaN give 0, and values at or above u32 max
  // saturate.
  double const ppm = acceptance_tolerance * 1000000.0;
  if (!(ppm > 0.0)) return 0;
  if (ppm >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(std::trunc(ppm));
}

RunResult finish_run_with_polish(RunState state, SearchContext const& context) {
  EngineConfig const config = clone_engine_config(state.config);
  // A failed run's result is discarded by the driver; it is not polished.
  if (!state.engine_error) polish_best(state, context, config);

  std::vector<ScoredTour> beam = std::move(state.beam);
  // The best tour joins the beam when no entry has its identity; after the stable sort the beam is
  // cut to beam_width, e.g. width 4 with 4 entries plus the best gives 5 sorted entries and the
  // last is dropped.
  bool const has_best = std::any_of(beam.begin(), beam.end(),
                                    [&](ScoredTour const& e) { return e.identity == state.best.identity; });
  if (!has_best) beam.push_back(state.best);
  if (beam.size() >= 2) std::stable_sort(beam.begin(), beam.end(), beam_order_before);
  if (beam.size() > config.beam_width) beam.resize(config.beam_width);

  EngineDiagnostics& d = state.diagnostics;
  d.best_edge_updates = state.best_edges.fold_count;
  d.best_edge_count = state.best_edges.keys.size();
  d.elite_entries = state.elite.entries.size();
  d.elite_distinct_structures = count_distinct_hashes(state.elite.entries);
  d.elite_niches = state.elite.niche_count;
  OperatorBudget const& budget = state.operator_budget;
  add_totals(d.operator_stats, budget.move_totals);
  add_totals(d.kind_stats, budget.perturbation_totals);
  add_totals(d.kind_band_stats, budget.band_totals);
  d.level_successes += budget.level_successes_total;
  d.band_level_moves += budget.level_moves;
  ++d.runs;

  RunResult result;
  result.diagnostics = std::move(state.diagnostics);
  result.config = config;
  result.best = std::move(state.best);
  result.beam = std::move(beam);
  result.run_index = state.run_index;
  result.engine_error = state.engine_error;
  return result;
}

std::vector<RunResult> run_batch(RunBatch batch, RunLoop const& loop) {
  std::vector<RunResult> results;
  results.reserve(batch.run_indices.size());
  for (std::uint64_t index : batch.run_indices) {
    // Each run's generator seed comes from the batch seed and the run index; diversified runs use
    // stream (0, index), so each index gets its own variation.
    std::uint64_t const seed = run_seed(batch.config.seed, index);
    EngineConfig const config = batch.config.diversify_runs
                                    ? diversify_run_config(batch.config, 0, index, batch.config.learning_enabled)
                                    : clone_engine_config(batch.config);
    RunState state = new_run_state(*batch.context, batch.seeds, config, index, batch.stop, seed);
    // The loop is given the run's whole configured iteration count in one call.
    loop(state, *batch.context, config.iterations);
    results.push_back(finish_run_with_polish(std::move(state), *batch.context));
  }
  return results;
}

}  // namespace trovane
