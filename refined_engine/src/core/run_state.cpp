/*
 * Builds the starting state of one run, and supplies helpers the run loop shares: the
 * visited-window size, beam-entry scoring and ordering, and the new-best learning events.
 * new_run_state first sets the config, stop state, rng and memories, because polishing the seeds
 * reads the stop state and writes the diagnostics. It then polishes the seeds, keeps one entry per
 * tour hash, orders the entries with beam_order_before and cuts them to the beam width. It records
 * the resulting beam in the visited set, the recent-structure set and the elite archive, and takes
 * the beam's front as the run's first best.
 */
#include "core/run_state.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "common/rng.hpp"
#include "core/cooperation_step.hpp"
#include "core/tour_profile.hpp"
#include "learning/learning_events.hpp"

namespace trovane {
namespace {

// Returns UINT64_MAX instead of wrapping. For nonzero a, the test b > MAX / a is exact: a = 2 and
// b = 2^63 saturates, while b = 2^63 - 1 does not.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// Computes the budget in 128 bits, so that a large seconds value cannot overflow before it is
// compared with nanos_since.
uint128 budget_nanos(WallDuration const& budget) noexcept {
  return static_cast<uint128>(budget.seconds) * 1000000000u + budget.nanos;
}

// Polishes the seeds in order until a limit stops the walk; returns every
// seed walked with its polished tour right after it.
std::vector<Tour> polish_seeds(SearchContext const& context, std::span<Tour const> seeds, RunState& state) {
  EngineConfig const& config = state.config;
  EngineDiagnostics& d = state.diagnostics;
  std::optional<std::int64_t> const lower_bound = context.problem->lower_bound;
  std::vector<Tour> collected;
  // Both limits are checked before each seed. A seed reached after a limit is neither collected
  // nor polished, while the seeds walked before it keep both their raw and polished copies. When
  // the first check already fails, nothing is collected and new_run_state falls back to the first
  // seed.
  for (std::uint64_t s = 0; s < seeds.size(); ++s) {
    if (config.max_seconds &&
        nanos_since(state.stop.clock, state.stop.search_start) >= budget_nanos(*config.max_seconds)) {
      record_limit_stop(state.stop, StopReason::WallTime, d);
      break;
    }
    std::uint64_t const used = used_evaluations(d);
    if (config.work_limit && used >= *config.work_limit) {
      record_limit_stop(state.stop, StopReason::Evaluations, d);
      break;
    }
    // The draw comes before the lower-bound skip, so each seed walked advances the rng exactly
    // once, whether or not it is polished.
    std::uint64_t const draw = rng_next(state.rng);
    LocalSearchLimits limits;
    limits.step_budget = config.scout_budget;
    // Here used < work_limit, because the check above breaks otherwise. Example: limit 1000, used
    // 900 and scout_budget 500 give remaining 100 and a step budget of 100.
    if (config.work_limit) {
      limits.remaining_evaluations = *config.work_limit - used;
      limits.step_budget = std::min(config.scout_budget, *limits.remaining_evaluations);
    }
    Tour const& seed = seeds[s];
    collected.push_back(seed);
    // A seed already at the lower bound cannot get cheaper, so only its raw copy is kept and no
    // step is run.
    if (lower_bound && seed.cost == *lower_bound) continue;

    CooperationRequest const request{state.run_index, 0, s, 0, draw, CooperationKind::Seed};
    CooperationOutcome outcome = run_cooperation_step(context, seed, limits, request, state.stop.clock);
    ++d.local_search_calls;
    // Counts a step that reported more work than it was allowed. Its full work is still added to
    // scout_evaluations below.
    if (limits.remaining_evaluations && outcome.work_units > *limits.remaining_evaluations) ++d.task_limit_overruns;
    d.scout_evaluations += outcome.work_units;
    d.local_search_improvements += outcome.improved_calls;
    d.local_search_failures += outcome.failed;
    merge_batch_counters(d, outcome.counters);
    // Seed steps record no learning events.
    collected.push_back(std::move(outcome.tour));
  }
  return collected;
}

}  // namespace

// Iterations are clamped to [8, 2000], and a zero candidate count or width counts as 1. Example:
// candidates 4, width 8 and 100 iterations give 4*8*100*4 = 12800; tiny configs get the floor of
// 64.
std::uint64_t visited_window(EngineConfig const& config) noexcept {
  std::uint64_t const iterations = std::min<std::uint64_t>(std::max<std::uint64_t>(config.iterations, 8), 2000);
  std::uint64_t w = saturating_mul(std::max<std::uint64_t>(config.candidates_per_state, 1),
                                   std::max<std::uint64_t>(config.beam_width, 1));
  w = saturating_mul(saturating_mul(w, iterations), 4);
  return std::max<std::uint64_t>(64, w);
}

ScoredTour scored_tour(SearchContext const& context, Tour tour, std::uint64_t width, std::uint64_t slot) {
  ScoredTour entry;
  entry.score = score_of_cost(tour.cost);
  entry.identity = tour.hash;
  entry.structure_key = tour_structure_key(context, tour, width);
  entry.slot = slot;
  entry.tour = std::move(tour);
  return entry;
}

bool beam_order_before(ScoredTour const& a, ScoredTour const& b) noexcept {
  // Higher score comes first; ties go to the earlier slot, then to the smaller identity.
  if (a.score != b.score) return a.score > b.score;
  if (a.slot != b.slot) return a.slot < b.slot;
  return a.identity < b.identity;
}

void record_new_best_events(LearningState& learning, std::uint64_t tour_hash, std::optional<OperatorKey> op) {
  // Both events carry the same hash. The class 4 and stage 5 values are fixed here, and the stage
  // event is marked as a success.
  std::vector<LearningEvent> events(2);
  events[0].emplace<KeyOutcomeEvent>(KeyOutcomeEvent{tour_hash, 4});
  events[1].emplace<StageOutcomeEvent>(StageOutcomeEvent{op, tour_hash, true, 0, 5});
  learning_record_events(learning, std::move(events));
}

std::unordered_set<std::uint64_t> singleton_hash_set(std::uint64_t hash) {
  // The constructor argument is only a bucket-count hint for a set that will hold one element.
  std::unordered_set<std::uint64_t> set(1);
  set.insert(hash);
  return set;
}

RunState new_run_state(SearchContext const& context, std::span<Tour const> seeds, EngineConfig const& config,
                       std::uint64_t run_index, StopState stop, std::uint64_t seed) {
  RunState state;
  state.config = clone_engine_config(config);
  state.run_index = run_index;
  state.stop = stop;
  state.stop.limit_stop_recorded = false;  // every run counts its own stop
  state.rng = rng_state_from_seed(seed);
  state.learning = new_learning_state(config.learning_capacity);
  state.operator_budget = new_operator_budget(config.pair_stats_capacity);
  // Keeps the recent-structure capacity at least 1 even when the config gives 0.
  state.recent_structure_keys.capacity = std::max<std::uint64_t>(config.recent_set_capacity, 1);
  std::uint64_t const window = visited_window(config);
  // The reservation and the bound are capped separately. Example: a window of 12800 reserves 4096
  // slots but lets the memory grow to 12800; a window of 200000 is bounded at kMaxVisitedCapacity.
  state.visited_hashes.set.reserve(std::min(window, kVisitedReserve));
  state.visited_capacity = std::min(window, kMaxVisitedCapacity);
  state.diagnostics.first_value = context.problem->fingerprint;

  // t0 is taken before the polish, so seed_task_nanos covers the polish plus deduplication and
  // sorting.
  MonotonicInstant const t0 = state.stop.clock();
  std::vector<Tour> collected = polish_seeds(context, seeds, state);

  // One entry per distinct tour; a later duplicate replaces the kept one only
  // when strictly better.
  std::uint64_t const width = config.structure_key_width;
  std::vector<ScoredTour> kept;
  std::unordered_map<std::uint64_t, std::size_t> kept_at;
  for (std::size_t slot = 0; slot < collected.size(); ++slot) {
    ScoredTour entry = scored_tour(context, std::move(collected[slot]), width, slot);
    // For a duplicate, `it` points at the position of the entry already kept. A strictly better
    // later copy overwrites it there, bringing its own later slot, which then takes part in the
    // slot tie-break.
    auto const [it, fresh] = kept_at.try_emplace(entry.identity, kept.size());
    if (fresh) {
      kept.push_back(std::move(entry));
      continue;
    }
    ++state.diagnostics.duplicate_states;
    ++state.diagnostics.duplicate_hashes;
    if (entry.score > kept[it->second].score) kept[it->second] = std::move(entry);
  }
  // The sort is stable, but beam_order_before already orders any two entries with distinct
  // identities, and the map has left identities distinct.
  std::stable_sort(kept.begin(), kept.end(), beam_order_before);
  if (kept.size() > config.beam_width) kept.resize(config.beam_width);
  // This is reached only when a limit stopped the walk before the first seed. The unpolished first
  // seed then becomes the whole beam, which needs seeds to be non-empty.
  if (kept.empty()) kept.push_back(scored_tour(context, seeds.front(), width, 0));
  state.beam = std::move(kept);
  state.diagnostics.seed_task_nanos += nanos_since(state.stop.clock, t0);

  for (ScoredTour const& entry : state.beam) {
    visited_hashes_insert(state.visited_hashes, entry.identity);
    if (recent_set_insert(state.recent_structure_keys, entry.structure_key)) ++state.diagnostics.novel_structures;
  }
  state.elite = new_elite_archive(config.elite_capacity);
  elite_insert_batch(state.elite, context, state.beam);
  state.best = state.beam.front();
  // The best-edge set starts from exactly this tour's edges.
  fold_tour_edge_keys(state.best.tour.nodes(), state.best_edges);
  if (config.learning_enabled) record_new_best_events(state.learning, state.best.tour.hash);
  return state;
}

}  // namespace trovane
