/*
 * Responds to a stagnating run by perturbing every beam entry, polishing the results and choosing
 * a new beam; it can also rebuild the beam from the elite archive. For each entry,
 * stagnation_response plans the perturbation kinds and splits the per-state candidate count among
 * them. It picks each kind's kick strength, runs the kinds, and adds one fallback kick when an
 * entry produced nothing. All products then go through the kick-stage candidate build, outcome
 * recording, seen-state filtering and next-beam selection, and the single best result is
 * committed. Every return path resets the stagnation count. restart_from_elite also clears the
 * move records and admitted ids.
 */
#include "core/stagnation_response.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>
#include <unordered_set>
#include <utility>

#include "common/rng.hpp"
#include "core/batch_commit.hpp"
#include "core/beam_expansion.hpp"
#include "core/beam_filters.hpp"
#include "core/candidate_states.hpp"
#include "core/learning_refresh.hpp"
#include "core/next_beam.hpp"
#include "core/recombination.hpp"
#include "core/search_context.hpp"
#include "core/tour_kicks.hpp"
#include "core/tour_profile.hpp"
#include "elite/elite_archive.hpp"
#include "elite/recombination_partner.hpp"
#include "learning/engine_orderings.hpp"
#include "learning/learning_events.hpp"
#include "operator_budget/operator_outcomes.hpp"
#include "operator_budget/operator_statistics.hpp"

namespace trovane {

namespace {

using int128 = __int128;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
// All kicks are counted under this key: the kick kind's runs, the kicks after a learning refresh
// and the fallback kick.
constexpr PerturbationKey kKickPerturbation{1, 0};

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kU64Max : r;
}
std::int64_t clamp_i64(int128 v) {
  if (v > kI64Max) return kI64Max;
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}
// r must lie in 1..63, since a shift by 64 is undefined; the only call uses 17.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Returns 0 rather than a negative span if `now` reads earlier than `start`.
uint128 elapsed(std::chrono::steady_clock::time_point start) {
  auto const now = std::chrono::steady_clock::now();
  if (now < start) return 0;
  return static_cast<uint128>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
}

std::uint8_t default_band(std::uint64_t scale) { return band_of_value(scale); }

// A kind with no recent stats, or with at most one trial and both uses and yield at most 2, counts
// as exploring. Such kinds get a guaranteed attempt in share_perturbation_attempts.
bool exploring(OperatorBudget const& budget, PerturbationKey key) {
  auto const found = budget.perturbation_recent.find(key);
  if (found == budget.perturbation_recent.end()) return true;
  OperatorStats const& s = found->second;
  return s.trials <= 1 && std::max(s.uses, s.yield_total) <= 2;
}

std::int64_t priority_of(OperatorBudget const& budget, PerturbationKey key) {
  return perturbation_priority(budget.perturbation_recent, key);
}

// Kicks `count` copies of the entry's tour as perturbation kind `recorded`.
std::uint64_t run_kicks(RunState& run, SearchContext const& context, ScoredTour const& entry, StepContext const& step,
                        PlannedPerturbation const& planned, PerturbationKey perturbation,
                        std::vector<BeamState>& states) {
  std::uint64_t produced = 0;
  for (std::uint64_t e = 0; e < planned.attempts; ++e) {
    // The strength cycles through +0, +1, +2 across the attempts. Example: strength 3 gives 3, 4,
    // 5, 3, 4.
    std::uint64_t const kicks = sat_add(planned.strength, e % 3);
    KickResult kick = kick_tour(context, entry.tour, kicks, run.rng, step);
    run.diagnostics.accepted_moves += kick.applied;
    run.diagnostics.counter_g += kick.failed;
    // The edge distance between the kicked tour and its source is pushed into the kick kind's band
    // window for the requested kick count. Medians of these windows later drive
    // choose_kick_strength.
    std::uint64_t const distance = tour_edge_distance(kick.tour.nodes(), entry.tour.nodes());
    band_window_push(run.operator_budget, kKickPerturbation.kind, kicks, distance);
    run.diagnostics.wide_counter_b += distance;
    if (planned.target) run.diagnostics.wide_counter_a += *planned.target;
    run.diagnostics.counter_h += 1;
    std::uint64_t const hash = kick.tour.hash;
    // The child records the given key as its perturbation. For the kick kind it equals
    // kKickPerturbation, and the refresh path passes kKickPerturbation explicitly.
    BeamState state = child_state(entry, std::move(kick.tour), kPerturbationKickOperator, perturbation, kicks);
    if (kick.events) {
      kick.events->candidate_key = hash;
      state.pending_applied_moves = std::move(kick.events);
    }
    push_tour_event(state.learning_events, hash, kTourEventExpansion, state.provenance->operator_word, true);
    states.push_back(std::move(state));
    ++produced;
  }
  return produced;
}

}  // namespace

// Example x = 5: band 0 gives 1, band 1 gives 3, band 2 gives clamp(10, 4, 7) = 7, band 3 gives
// max(20, 8) = 20. Any band above 3 behaves like 3.
std::uint64_t band_strength(std::uint8_t band, std::uint64_t x) noexcept {
  switch (band) {
    case 0: return 1;
    case 1: return x < 3 ? 2 : 3;
    case 2: return std::clamp<std::uint64_t>(sat_mul(x, 2), 4, 7);
    default: return std::max<std::uint64_t>(sat_mul(x, 4), 8);
  }
}

// The scale rises linearly with the entry's index, from ks + 1 at index 0. Example length 5, ks 2:
// the spread is 6, and index 4 gives 4*6/4 + 1 + 2 = 9. Beams of 9 or more add i % 3, and a
// single-entry beam gets ks + 1.
std::uint64_t entry_kick_scale(std::uint64_t i, std::uint64_t length, std::uint64_t ks) noexcept {
  if (length <= 1) return sat_add(ks, 1);
  std::uint64_t const spread = sat_mul(length < 13 ? 3 : 5, ks);
  uint128 const part = static_cast<uint128>(i) * spread / (length - 1);
  std::uint64_t scale = part > kU64Max ? kU64Max : static_cast<std::uint64_t>(part);
  scale = sat_add(scale, 1);
  if (length >= 9) scale = sat_add(scale, i % 3);
  return sat_add(scale, ks);
}

// The plan order is fixed, and share_perturbation_attempts hands exploration attempts in this
// order. Kind 3 is planned when its limit is positive and the elite is not empty; kinds 2 and 1
// are always planned; kind 5 needs the second pass; kind 0 needs snapshots and a nonzero refresh
// mode; kind 4 needs a non-empty elite and partner_restart == 1.
std::vector<PlannedPerturbation> plan_perturbation_kinds(RunState const& run, EngineConfig const& config) {
  std::vector<PlannedPerturbation> plan;
  bool const elite = !run.elite.entries.empty();
  auto add = [&](std::uint16_t kind, std::uint16_t variant) {
    PlannedPerturbation p;
    p.key = {kind, variant};
    plan.push_back(p);
  };
  if (config.recombination_candidate_limit > 0 && elite) add(3, 0);
  add(2, 0);
  if (config.second_pass_enabled) add(5, kSecondPassVariant);
  add(1, 0);
  if (config.learning_snapshot_enabled && config.learning_refresh_mode != 0) add(0, 0);
  if (elite && run.partner_restart == 1) add(4, 0);
  return plan;
}

void share_perturbation_attempts(std::vector<PlannedPerturbation>& plan, OperatorBudget const& budget,
                                 std::uint64_t total, std::uint32_t share_cap_ppm) {
  if (plan.empty()) return;
  // Phase one gives one attempt to each exploring kind, in plan order, until `total` is spent.
  std::uint64_t given = 0;
  for (auto& p : plan) {
    if (given >= total) break;
    if (exploring(budget, p.key)) {
      p.attempts += 1;
      ++given;
    }
  }
  // Phase two splits the rest by priority in 128 bits. Example: remaining 5 with priorities 1, 1,
  // 2 (sum 4) gives shares 1, 1, 2 and remainders 1, 1, 2. The one attempt left over goes to the
  // first slot in sort_pairs16_stable_b's order of those remainders.
  std::uint64_t const remaining = total - given;
  std::vector<std::int64_t> priorities;
  int128 sum = 0;
  for (auto const& p : plan) {
    priorities.push_back(priority_of(budget, p.key));
    sum += priorities.back();
  }
  // The divisor is at least 1, so all-zero priorities give every kind a share of 0; the remainder
  // loop then hands out the attempts.
  int128 const divisor = std::max<int128>(sum, 1);
  std::uint64_t shared = 0;
  std::vector<SlotPair> remainders;
  for (std::size_t j = 0; j < plan.size(); ++j) {
    int128 const weighted = static_cast<int128>(remaining) * priorities[j];
    int128 const share = weighted / divisor;
    plan[j].attempts += static_cast<std::uint64_t>(share);
    shared += static_cast<std::uint64_t>(share);
    remainders.push_back({j, clamp_i64(weighted - share * sum)});
  }
  sort_pairs16_stable_b(remainders);
  for (std::size_t r = 0; shared < remaining && r < remainders.size(); ++r, ++shared) {
    plan[remainders[r].index].attempts += 1;
  }

  // Phase three caps each kind unless the cap is 1000000 ppm. The cap is ceil(ppm*total/1e6), but
  // never below ceil(total/k) or 1. Example: total 10, k 3 and 200000 ppm give c = 2 and a cap of
  // 4. Attempts cut above the cap are handed back one per kind per pass to kinds below the cap, in
  // sort_pairs16_stable_a's order of their priorities.
  std::uint32_t const p = std::clamp<std::uint32_t>(share_cap_ppm, 1, 1000000);
  if (p == 1000000) return;
  std::uint64_t const c = static_cast<std::uint64_t>((static_cast<uint128>(p) * total + 999999) / 1000000);
  std::uint64_t const k = plan.size();
  std::uint64_t const cap = std::max({(total + k - 1) / k, c, std::uint64_t{1}});
  std::uint64_t cut = 0;
  for (auto& planned : plan) {
    if (planned.attempts > cap) {
      cut += planned.attempts - cap;
      planned.attempts = cap;
    }
  }
  while (cut > 0) {
    std::vector<SlotPair> below;
    for (std::size_t j = 0; j < plan.size(); ++j) {
      if (plan[j].attempts < cap) below.push_back({j, priorities[j]});
    }
    sort_pairs16_stable_a(below);
    bool gave = false;
    for (auto const& pair : below) {
      if (cut == 0) break;
      if (plan[pair.index].attempts >= cap) continue;
      plan[pair.index].attempts += 1;
      --cut;
      gave = true;
    }
    // Stops once no kind below the cap can take an attempt, even if some of the cut remains.
    if (!gave) break;
  }
}

void choose_kick_strength(PlannedPerturbation& planned, OperatorBudget const& budget, EngineConfig const& config,
                          std::uint64_t scale, std::uint64_t quantity, std::uint64_t level,
                          std::uint64_t stagnation) {
  PerturbationKey const key = planned.key;
  // From escalation level 1, the target is the median of the default band's window times 2 at
  // level 1, or times 4 above it. The band whose own median lies closest to the target wins.
  // Example: a default median of 3 at level 1 gives target 6, and band medians 2, 5, 9 give
  // distances 4, 1, 3, so the band with median 5 wins.
  if (level >= 1 && !budget.band_windows.empty()) {
    auto const window = budget.band_windows.find(BandKey{key.kind, key.variant, default_band(scale)});
    std::optional<std::uint64_t> const median =
        window == budget.band_windows.end() ? std::nullopt : window_median(window->second);
    if (median) {
      std::uint64_t const target = sat_mul(*median, level == 1 ? 2 : 4);
      std::optional<std::uint8_t> chosen;
      std::uint64_t best_distance = 0;
      std::int64_t best_priority = 0;
      for (std::uint8_t band = 0; band < 4; ++band) {
        auto const w = budget.band_windows.find(BandKey{key.kind, key.variant, band});
        if (w == budget.band_windows.end()) continue;
        auto const m = window_median(w->second);
        if (!m) continue;
        std::uint64_t const distance = *m > target ? *m - target : target - *m;
        std::int64_t const priority = band_priority(budget.band_recent, key, band);
        // Later bands win ties of distance and priority.
        if (!chosen || distance < best_distance || (distance == best_distance && priority >= best_priority)) {
          chosen = band;
          best_distance = distance;
          best_priority = priority;
        }
      }
      if (chosen) {
        planned.band = chosen;
        planned.strength = band_strength(*chosen, scale);
        planned.target = target;
        return;
      }
    }
  }
  // The last two rules use quantity, while the band path above uses scale.
  std::uint64_t const x = std::max<std::uint64_t>(quantity, 1);
  // Picks the highest-priority band. Because the comparison is strict, the lowest band wins ties.
  if (config.band_priority_selection) {
    std::uint8_t chosen = 0;
    std::int64_t best = band_priority(budget.band_recent, key, 0);
    for (std::uint8_t band = 1; band < 4; ++band) {
      std::int64_t const priority = band_priority(budget.band_recent, key, band);
      if (priority > best) {
        best = priority;
        chosen = band;
      }
    }
    planned.band = chosen;
    planned.strength = band_strength(chosen, x);
    return;
  }
  // The default adds min(stagnation/8, 3), then 1 for any non-kick kind, then 1 when recent final
  // gains per trial reach 250000 ppm. Example: quantity 4, stagnation 20, kind 2 and a low rate
  // give 4 + 2 + 1 = 7.
  std::uint64_t strength = sat_add(x, std::min<std::uint64_t>(stagnation / 8, 3));
  if (key.kind != 1) strength = sat_add(strength, 1);
  std::uint64_t rate = 0;
  if (auto const found = budget.perturbation_recent.find(key); found != budget.perturbation_recent.end()) {
    std::uint64_t const e = std::max<std::uint64_t>(found->second.trials, 1);
    std::uint64_t product = 0;
    // On overflow, kU64Max / e stands in for the rate, which always passes the 250000 threshold.
    rate = __builtin_mul_overflow(std::uint64_t{1000000}, found->second.final_gains, &product) ? kU64Max / e
                                                                                                : product / e;
  }
  if (rate >= 250000) strength = sat_add(strength, 1);
  planned.strength = strength;
}

void stagnation_response(RunState& run, SearchContext const& context, EngineConfig const& config) {
  auto const response_start = std::chrono::steady_clock::now();
  // A stop before any work returns without counting a response but still resets stagnation.
  if (stop_check_full(run.stop, config, run.diagnostics)) {
    run.stagnation = 0;
    return;
  }
  run.diagnostics.stagnation_responses += 1;
  std::uint64_t const length = run.beam.size();
  std::uint64_t const total = std::max<std::uint64_t>(config.candidates_per_state, 1);
  std::uint64_t const ks = std::max<std::uint64_t>(config.kick_strength, 1);
  // The escalation level is capped at escalation_cap. `total` (at least 1) is the number of
  // attempts shared per entry.
  std::uint64_t const level = std::min(run.escalation, config.escalation_cap);
  std::vector<BeamState> perturbed;
  // The reservation is capped at 2^20 states, however large length times total gets.
  perturbed.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(sat_mul(length, total), 1u << 20)));
  LearningState* learning = config.learning_enabled ? &run.learning : nullptr;

  std::vector<ScoredTour> const beam = run.beam;  // entries stay valid while the run changes
  for (std::uint64_t i = 0; i < length; ++i) {
    if (stop_check_full(run.stop, config, run.diagnostics)) break;
    ScoredTour const& entry = beam[i];
    // One draw per entry, taken before planning; it feeds the step context, the recombination call
    // and the partner choice.
    std::uint64_t const draw = rng_next(run.rng);
    StepContext step;
    step.run_key = run.run_index;
    step.iteration = run.iteration;
    step.entry_index = i;
    step.stagnation = run.stagnation;
    step.draw = draw;
    step.phase = 3;

    // Once the elite is non-empty, an undecided partner_restart becomes 0. Kind 4 is therefore
    // planned only after the flag has been set to 1.
    if (!run.elite.entries.empty() && run.partner_restart == 2) run.partner_restart = 0;
    std::vector<PlannedPerturbation> plan = plan_perturbation_kinds(run, config);
    share_perturbation_attempts(plan, run.operator_budget, total, config.perturbation_share_cap_ppm);
    std::uint64_t const scale = entry_kick_scale(i, length, ks);
    // Example: scale 5 at level 2 gives quantity 15. The fallback kick also uses this value.
    std::uint64_t const quantity = sat_mul(scale, level + 1);
    // Kinds given no attempts keep their default strength; the run loop below skips them.
    for (auto& planned : plan) {
      if (planned.attempts > 0) {
        choose_kick_strength(planned, run.operator_budget, config, scale, quantity, level, run.stagnation);
      }
    }

    std::size_t const first = perturbed.size();
    bool stopped = false;
    for (auto const& planned : plan) {
      if (planned.attempts == 0) continue;
      // A stop found here still lets this entry's acceptance inheritance run, then breaks out of
      // the entry loop.
      if (stop_check_full(run.stop, config, run.diagnostics)) {
        stopped = true;
        break;
      }
      auto const kind_start = std::chrono::steady_clock::now();
      switch (planned.key.kind) {
        case 1: {
          std::uint64_t const produced = run_kicks(run, context, entry, step, planned, planned.key, perturbed);
          budget_record_outcome(run.operator_budget, planned.key, produced, false, elapsed(kind_start));
          break;
        }
        // The refresh outcome is recorded only when a refresh happened. The kicks run only when a
        // refresh was attempted, and their outcome is recorded under the kick key, not kind 0.
        case 0: {
          RefreshOutcome const refresh = learning_refresh(config, run.iteration, perturbed, run.diagnostics, learning,
                                                          kRefreshInStagnation, true, planned.attempts);
          if (refresh.refreshed) {
            budget_record_outcome(run.operator_budget, planned.key, refresh.count, refresh.attempted,
                                  refresh.refresh_time);
          }
          if (!refresh.attempted) break;
          std::uint64_t const produced =
              run_kicks(run, context, entry, step, planned, kKickPerturbation, perturbed);
          budget_record_outcome(run.operator_budget, kKickPerturbation, produced, true, elapsed(kind_start));
          break;
        }
        case 3: {
          PlannedRecombination recombination;
          // Children are limited by both the config limit and the attempts; zero children records
          // an empty outcome and runs nothing.
          recombination.children = std::min(config.recombination_candidate_limit, planned.attempts);
          recombination.strength = planned.strength;
          recombination.target = planned.target;
          if (recombination.children == 0) {
            budget_record_outcome(run.operator_budget, planned.key, 0, true, 0);
            break;
          }
          recombine_with_partner(run, context, config, entry, i, draw, recombination, perturbed);
          break;
        }
        case 4: {
          // The partner seed mixes the entry draw with the entry index rotated by 17. A success
          // sets partner_restart to 0, so kind 4 drops out of the plans of the remaining entries.
          if (choose_recombination_partner(context, run.elite, entry, draw ^ rotl(i, 17), run.operator_budget)) {
            run.partner_restart = 0;
            budget_record_outcome(run.operator_budget, planned.key, 0, true, elapsed(kind_start));
          }
          break;
        }
        default: {  // kinds 2 and 5: a recorded pass
          uint128 const time = elapsed(kind_start);
          budget_record_outcome(run.operator_budget, planned.key, 0, true, time);
          run.diagnostics.timers_d[1] += time;
          break;
        }
      }
    }
    // Only an entry that produced nothing, with no stop found, gets one fallback kick at strength
    // `quantity`. The kick is recorded as one product of the kick key.
    if (!stopped && perturbed.size() == first && !stop_check_full(run.stop, config, run.diagnostics)) {
      auto const fallback_start = std::chrono::steady_clock::now();
      KickResult kick = kick_tour(context, entry.tour, quantity, run.rng, step);
      run.diagnostics.accepted_moves += kick.applied;
      run.diagnostics.counter_g += kick.failed;
      std::uint64_t const distance = tour_edge_distance(kick.tour.nodes(), entry.tour.nodes());
      band_window_push(run.operator_budget, kKickPerturbation.kind, quantity, distance);
      run.diagnostics.wide_counter_b += distance;
      run.diagnostics.counter_h += 1;
      std::uint64_t const hash = kick.tour.hash;
      BeamState state = child_state(entry, std::move(kick.tour), kPerturbationKickOperator, kKickPerturbation,
                                    quantity);
      if (kick.events) {
        kick.events->candidate_key = hash;
        state.pending_applied_moves = std::move(kick.events);
      }
      perturbed.push_back(std::move(state));
      budget_record_outcome(run.operator_budget, kKickPerturbation, 1, true, elapsed(fallback_start));
    }
    // Only this entry's products, from index `first` on, inherit acceptance from the entry's move
    // record.
    if (config.adaptive_acceptance_enabled && !run.move_records.empty()) {
      inherit_acceptance(run.move_records, entry.identity,
                         std::span<BeamState>(perturbed.data() + first, perturbed.size() - first));
    }
    if (stopped) break;
  }

  // Kick stage.
  std::vector<BeamState> results =
      build_candidate_states(context, std::move(perturbed), config, run.stop, run.run_index, run.iteration,
                             run.stagnation, CooperationKind::Kick, config.intensify_budget, run.rng, run.diagnostics);
  // Keeps the first result with the highest score, since the comparison is strict. It is committed
  // only after the new beam is in place.
  std::optional<BeamState> set_aside;
  for (BeamState const& state : results) {
    if (!set_aside || score_of_cost(state.tour.cost) > score_of_cost(set_aside->tour.cost)) set_aside = state;
  }
  // Outcomes are recorded for every result before the seen filter, so states later dropped as
  // already visited still count, as phase 3.
  record_operator_outcomes(context, results, config.structure_key_width, 3, config.adaptive_acceptance_enabled,
                           config.outcome_share_ppm, learning, config.learning_enabled ? &run.gain_window : nullptr,
                           run.operator_budget, run.diagnostics);
  std::vector<BeamState> fresh;
  // Drops results whose hash is already in the visited set before next-beam selection.
  auto filter = skip_seen_states(results, run.visited_hashes.set);
  while (auto state = filter.next()) fresh.push_back(std::move(*state));
  auto next = select_next_beam(context, run.beam, run.move_records, std::move(fresh), run.elite,
                               config.beam_elite_slots, config.beam_width, config.structure_key_width,
                               run.visited_hashes.set, learning, run.operator_budget, run.diagnostics,
                               run.stop.clock);
  run.diagnostics.timers_d[0] += elapsed(response_start);
  // When selection fails, the error is stored and the beam, move records and elite stay as they
  // were.
  if (!next) {
    run.engine_error = next.error();
    run.stagnation = 0;
    return;
  }
  run.beam = std::move(next->beam);
  run.move_records = std::move(next->move_records);
  elite_insert_batch(run.elite, context, run.beam);
  if (set_aside) commit_batch_results(run, context, std::span<BeamState const>(&*set_aside, 1));
  // The new beam's hashes are remembered within visited_capacity, together with the identity of
  // the run's best.
  remember_recent_hashes(run.visited_hashes, run.visited_capacity, run.best.identity, run.beam);
  run.stagnation = 0;
}

void restart_from_elite(RunState& run, SearchContext const& context, EngineConfig const& config) {
  run.diagnostics.restarts += 1;
  std::uint64_t const width = std::max<std::uint64_t>(config.beam_width, 1);
  std::vector<ScoredTour> beam;
  beam.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(width, 1024)));
  // The current best always leads the restarted beam at slot 0, and its identity is marked as seen
  // so that kicks cannot duplicate it.
  ScoredTour first = run.best;
  first.slot = 0;
  beam.push_back(first);
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(width, 1024)) + 1);
  seen.insert(run.best.identity);

  std::vector<ScoredTour> representatives;
  for (ScoredTour const* entry : elite_niche_representatives(run.elite, context)) representatives.push_back(*entry);
  // Kicks use the strength of the highest escalation level. Example: kick_strength 2 and
  // escalation_cap 3 give 8 kicks.
  std::uint64_t const kicks = sat_mul(std::max<std::uint64_t>(config.kick_strength, 1),
                                      sat_add(config.escalation_cap, 1));
  // There are at least 4 attempts, otherwise two per representative. Representatives are used in
  // turn, and a kick that repeats a seen identity uses an attempt but adds nothing.
  std::uint64_t const attempts = std::max<std::uint64_t>(sat_mul(2, representatives.size()), 4);
  // With width 1 or no representatives, the beam holds only the best.
  if (width >= 2 && !representatives.empty()) {
    for (std::uint64_t a = 1;; ++a) {
      if (stop_check_full(run.stop, config, run.diagnostics)) break;
      ScoredTour const& representative = representatives[(a - 1) % representatives.size()];
      StepContext step;
      step.run_key = run.run_index;
      step.iteration = run.iteration;
      step.stagnation = run.stagnation;
      step.entry_index = beam.size();
      step.draw = rng_next(run.rng);
      step.phase = 3;
      KickResult kick = kick_tour(context, representative.tour, kicks, run.rng, step);
      run.diagnostics.accepted_moves += kick.applied;
      run.diagnostics.counter_g += kick.failed;
      ScoredTour kicked;
      kicked.structure_key =
          tour_structure_key(context, kick.tour, config.structure_key_width, &representative.tour);
      kicked.score = score_of_cost(kick.tour.cost);
      kicked.identity = kick.tour.hash;
      kicked.tour = std::move(kick.tour);
      if (seen.insert(kicked.identity).second) {
        kicked.slot = beam.size();
        beam.push_back(std::move(kicked));
      }
      if (beam.size() >= width || a >= attempts) break;
    }
  }
  if (beam.size() >= 2) {
    // Orders by cost ascending, then identity, then structure key.
    std::sort(beam.begin(), beam.end(), [](ScoredTour const& a, ScoredTour const& b) {
      if (a.tour.cost != b.tour.cost) return a.tour.cost < b.tour.cost;
      if (a.identity != b.identity) return a.identity < b.identity;
      return a.structure_key < b.structure_key;
    });
  }
  // The best changes only on a strictly higher score. The kicked tours all come from the elite, so
  // this can happen only if a kick found a cheaper tour.
  if (beam.front().score > run.best.score) {
    run.best = beam.front();
    run.diagnostics.global_best_updates += 1;
    elite_insert(run.elite, context, run.best);
    // A new best from a restart starts the run's best-edge record afresh.
    run.best_edges = BestEdgeSet{};
    fold_tour_edge_keys(run.best.tour.nodes(), run.best_edges);
    if (config.learning_enabled) {
      std::vector<LearningEvent> events;
      push_improvement_event(events, run.best.tour.hash, 4);
      push_tour_event(events, run.best.tour.hash, kTourEventRestart, operator_word({kNoOperatorKind, 0},
                                                                                  kNoPerturbation),
                      true);
      learning_record_events(run.learning, std::move(events));
    }
  }
  run.beam = std::move(beam);
  // The restarted entries have no provenance, so the move records and admitted ids from the old
  // beam are dropped.
  run.move_records.clear();
  run.operator_budget.admitted_ids.clear();
  run.stagnation = 0;
}

}  // namespace trovane
