/*
 * Drives one run's iterations. run_search_state loops until the iteration target, a stop limit, an
 * engine error or a tour at the lower bound. Each run_iteration expands every beam entry, runs the
 * scout batch, ranks and admits candidates, runs the intensify batch and selects the next beam. It
 * then updates stagnation and, once stagnation reaches its limit, calls the stagnation response
 * and possibly restarts from the elite archive.
 */
#include "core/run_loop.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/rng.hpp"
#include "core/batch_commit.hpp"
#include "core/beam_expansion.hpp"
#include "core/beam_filters.hpp"
#include "core/candidate_ranking.hpp"
#include "core/candidate_states.hpp"
#include "core/multi_run_driver.hpp"
#include "core/next_beam.hpp"
#include "core/refined_search.hpp"
#include "core/run_limits.hpp"
#include "core/run_state.hpp"
#include "core/stagnation_response.hpp"
#include "elite/elite_archive.hpp"
#include "learning/learning_decay.hpp"
#include "operator_budget/operator_outcomes.hpp"

namespace trovane {

namespace {

// One iteration after the stop checks; false when the run must end early.
bool run_iteration(RunState& run, SearchContext const& context, EngineConfig const& config) {
  run.diagnostics.iterations += 1;
  // Learning decays on iterations 0, 4, 8 and so on; the null learning and gain-window pointers
  // below keep callees from touching either when learning is off.
  if (run.iteration % 4 == 0 && config.learning_enabled) learning_decay(run.learning);
  LearningState* learning = config.learning_enabled ? &run.learning : nullptr;
  GainWindow* gain_window = config.learning_enabled ? &run.gain_window : nullptr;

  std::int64_t const best_at_start = run.best.score;
  // Expansion counts as stagnating from half the limit: a limit of 10 gives 5, and limits of 0 or
  // 1 give 1.
  std::uint64_t const half = std::max<std::uint64_t>(config.no_improvement_limit / 2, 1);
  bool const stagnating = run.stagnation >= half;

  // Expansion.
  std::vector<BeamState> candidates;
  // A copy, so the loop walks the beam as it stood when the iteration began while
  // expand_beam_entry receives the run mutably.
  std::vector<ScoredTour> const beam = run.beam;
  for (std::uint64_t i = 0; i < beam.size(); ++i) {
    // A spent limit stops only the expansion; the candidates built so far still go through both
    // stages.
    if (stop_check_full(run.stop, config, run.diagnostics)) break;
    auto const entry_start = run.stop.clock();
    StepContext step;
    step.run_key = run.run_index;
    step.iteration = run.iteration;
    step.entry_index = i;
    step.stagnation = run.stagnation;
    step.draw = rng_next(run.rng);
    step.phase = 1;
    std::size_t const before = candidates.size();
    expand_beam_entry(run, context, config, beam[i], step, stagnating, candidates);
    run.diagnostics.expanded_entries += 1;
    run.diagnostics.expansion_states += candidates.size() - before;
    run.diagnostics.candidate_construction_nanos += nanos_since(run.stop.clock, entry_start);
  }

  // Scout stage.
  std::vector<BeamState> scouted = build_candidate_states(
      context, std::move(candidates), config, run.stop, run.run_index, run.iteration, run.stagnation,
      CooperationKind::Scout, config.scout_budget, run.rng, run.diagnostics);
  commit_batch_results(run, context, scouted);
  // Outcomes are recorded with phase 1 for scouted states here and with phase 2 for intensified
  // states below.
  record_operator_outcomes(context, scouted, config.structure_key_width, 1, config.adaptive_acceptance_enabled,
                           config.outcome_share_ppm, learning, gain_window, run.operator_budget, run.diagnostics);
  auto const ranking_start = run.stop.clock();
  std::vector<BeamState> admitted =
      rank_and_admit_candidates(context, std::move(scouted), config.beam_width, config.structure_key_width,
                                &run.recent_structure_keys, run.visited_hashes.set, learning, run.diagnostics);
  run.diagnostics.candidate_ranking_time += nanos_since(run.stop.clock, ranking_start);

  // Intensify stage and the next beam.
  std::vector<BeamState> intensified = build_candidate_states(
      context, std::move(admitted), config, run.stop, run.run_index, run.iteration, run.stagnation,
      CooperationKind::Intensify, config.intensify_budget, run.rng, run.diagnostics);
  commit_batch_results(run, context, intensified);
  record_operator_outcomes(context, intensified, config.structure_key_width, 2, config.adaptive_acceptance_enabled,
                           config.outcome_share_ppm, learning, gain_window, run.operator_budget, run.diagnostics);
  auto next = select_next_beam(context, run.beam, run.move_records, std::move(intensified), run.elite,
                               config.beam_elite_slots, config.beam_width, config.structure_key_width,
                               run.visited_hashes.set, learning, run.operator_budget, run.diagnostics,
                               run.stop.clock);
  // A failed beam selection stores the error and ends the run; run_search_state then marks it
  // finished.
  if (!next) {
    run.engine_error = next.error();
    return false;
  }
  run.beam = std::move(next->beam);
  run.move_records = std::move(next->move_records);
  elite_insert_batch(run.elite, context, run.beam);

  // Improvement means the run's best score rose at any point during this iteration.
  bool const improved = run.best.score > best_at_start;
  if (improved) {
    run.escalation = 0;
    run.stagnation = 0;
  } else {
    run.stagnation += 1;
  }
  remember_recent_hashes(run.visited_hashes, run.visited_capacity, run.best.identity, run.beam);
  // Until stagnation reaches no_improvement_limit, the iteration ends here without a stagnation
  // response.
  if (improved || run.stagnation < config.no_improvement_limit) return true;

  std::int64_t const best_before_response = run.best.score;
  stagnation_response(run, context, config);
  if (run.engine_error) return false;
  // A response that raises the best score resets escalation and ends the iteration.
  if (run.best.score > best_before_response) {
    run.escalation = 0;
    return true;
  }
  run.escalation += 1;
  run.diagnostics.escalations += 1;
  // A restart_escalation of 0 wraps to the largest value: never restart.
  if (run.escalation <= config.restart_escalation - 1) return true;
  // The restart needs elite entries and no spent limit; escalation is cleared whether or not the
  // restart happened.
  if (!run.elite.entries.empty() && !stop_check_full(run.stop, config, run.diagnostics)) {
    restart_from_elite(run, context, config);
  }
  run.escalation = 0;
  return true;
}

}  // namespace

void run_search_state(RunState& run, SearchContext const& context, std::uint64_t target_iterations) {
  EngineConfig const config = clone_engine_config(run.config);
  // target_iterations lets a caller advance the run in slices across calls; the run's own
  // iteration count bounds every slice.
  std::uint64_t const limit = std::min(config.iterations, target_iterations);
  if (run.iteration >= limit) return;
  auto const& lower_bound = context.problem->lower_bound;
  while (true) {
    bool const optimal = lower_bound && run.best.tour.cost == *lower_bound;
    if (optimal || run.engine_error || stop_check_full(run.stop, config, run.diagnostics) ||
        !run_iteration(run, context, config)) {
      // Setting the counter to config.iterations makes the check above return at once on any later
      // call.
      run.iteration = config.iterations;  // no later call continues the run
      return;
    }
    run.iteration += 1;
    if (run.iteration >= limit) return;
  }
}

Result<RefinedSearchOutcome, RefinedEngineError> run_refined_search(SearchContext const& context,
                                                                   std::vector<Tour> seeds, EngineConfig config) {
  // Delegates to the multi-run driver with run_search_state as each run's loop.
  return run_refined_search_with(context, std::move(seeds), std::move(config), run_search_state);
}

}  // namespace trovane
