/*
 * Drives the operator budget through 3000 rounds of random batches and other random records,
 * checking invariants after each round. record_operator_outcomes must either keep a state or count
 * it as an adaptive rejection, must clear pending applied moves, and must leave a level on every
 * state whose level flag is set. Recent statistics must stay below 256 trials, windows and the
 * pair table must stay within capacity with pair_order mirroring pair_stats, quantiles must stay
 * positive and ordered, and schedules must fill every slot with listed operators.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "common/rng.hpp"
#include "operator_budget/operator_outcomes.hpp"
#include "operator_budget/operator_statistics.hpp"
#include "operator_budget/pair_statistics.hpp"

namespace trovane {
namespace {

TEST(BudgetInvariants, RandomOutcomeSequences) {
  // Seed 77 fixes the draw sequence, so any failing round reproduces on rerun.
  std::uint64_t rng = rng_state_from_seed(77);
  auto draw = [&](std::uint64_t m) { return rng_draw(rng, m); };
  OperatorBudget budget = new_operator_budget(12);
  EngineDiagnostics diagnostics;
  LearningState learning;
  GainWindow gain_window;
  // Structure keys take only five values, so parent, partner and result structures often coincide.
  StructureKeyOf const structure = [](Tour const& t) { return t.hash % 5; };
  std::vector<OperatorKey> const operators{{1, 0}, {2, 0}, {3, 0}, {6, 1}, {6, 2}};

  for (int step = 0; step < 3000; ++step) {
    std::vector<BeamState> batch;
    for (std::uint64_t n = draw(5); n > 0; --n) {
      BeamState s;
      std::int64_t const parent = -1000 + static_cast<std::int64_t>(draw(200));
      s.tour.cost = 900 + static_cast<std::int64_t>(draw(200));
      s.tour.hash = draw(20);
      s.identity = draw(20);
      // About four in five states get provenance; the rest exercise the path without it.
      if (draw(5) != 0) {
        Provenance p;
        p.parent_score = parent;
        p.move_score = parent + static_cast<std::int64_t>(draw(100)) - 50;
        p.band_value = draw(12);
        p.same_parent_structure = draw(2) == 0;
        p.parent_structure_key = draw(5);
        if (draw(2) == 0) p.partner_structure_key = draw(5);
        // One in three perturbations carries no kind; the subkind is 0 or 59303.
        PerturbationKey const pk{draw(3) == 0 ? kNoPerturbationKind : static_cast<std::uint16_t>(draw(6)),
                                 static_cast<std::uint16_t>(draw(2) * 59303)};
        p.operator_word = operator_word(operators[draw(operators.size())], pk);
        if (draw(3) == 0) p.first_level = static_cast<std::uint8_t>(draw(6));
        p.level_flag = draw(2) == 0;
        // Admission ids come from the same 0..9 range as the ids inserted into admitted_ids, so
        // some admissions match.
        if (draw(4) == 0) {
          p.admission_score = parent + static_cast<std::int64_t>(draw(50));
          p.admission_id = draw(10);
          p.second_level = static_cast<std::uint8_t>(draw(7));
        }
        s.provenance = p;
      }
      if (draw(3) == 0) s.pending_applied_moves = PendingAppliedMoves{std::nullopt, 0, 0, {AppliedMove{}}};
      batch.push_back(std::move(s));
    }
    if (draw(4) == 0) budget.admitted_ids.insert(draw(10));
    std::size_t const before = batch.size();
    std::uint64_t const rejected_before = diagnostics.adaptive_rejections;
    bool const with_learning = draw(2) == 0;
    // Mode 1 to 3, adaptive acceptance at threshold 250000, with a learning state and gain window
    // in about half the rounds.
    record_operator_outcomes(structure, batch, static_cast<std::uint8_t>(draw(3) + 1), true, 250000,
                             with_learning ? &learning : nullptr, with_learning ? &gain_window : nullptr, budget,
                             diagnostics);
    // No state is created or lost silently: kept states plus new rejections equal the batch size
    // before the call.
    ASSERT_EQ(batch.size() + (diagnostics.adaptive_rejections - rejected_before), before);
    for (auto const& s : batch) {
      ASSERT_FALSE(s.pending_applied_moves.has_value());
      if (s.provenance && s.provenance->level_flag) {
        ASSERT_TRUE(s.provenance->first_level.has_value());
      }
    }

    PerturbationKey const used{static_cast<std::uint16_t>(draw(6)), 59303};
    // Feeds the other recording paths random data so their caps are exercised in the same run.
    budget_record_outcome(budget, used, draw(4), draw(3) == 0, draw(1000));
    band_window_push(budget, static_cast<std::uint16_t>(draw(4)), draw(16), draw(100));
    pair_stats_entry(budget, draw(8), draw(8)).uses += 1;
    std::uint64_t const slots = draw(9);
    // Schedules of 0 to 8 slots, with or without the stagnation flag.
    auto const schedule = allocate_operator_schedule(budget, operators, slots, draw(2) == 0);
    ASSERT_EQ(schedule.size(), slots);
    for (auto const& op : schedule) ASSERT_NE(std::find(operators.begin(), operators.end(), op), operators.end());

    for (auto const& op : operators) {
      std::int64_t const w = operator_weight(budget.move_recent, op, true);
      ASSERT_GE(w, 8);
      ASSERT_LE(w, 92 + 24 + 48 + 12);
    }
    // The recent records halve on reaching 256 trials, so their trial counts stay below 256.
    for (auto const& [key, s] : budget.move_recent) ASSERT_LT(s.trials, 256u);
    for (auto const& [key, s] : budget.perturbation_recent) {
      ASSERT_LT(s.uses, 256u);
      ASSERT_LT(s.trials, 256u);
      ASSERT_GE(perturbation_priority(budget.perturbation_recent, key), 4);
    }
    for (auto const& [key, s] : budget.band_recent) ASSERT_LT(s.trials, 256u);
    ASSERT_LE(budget.improvement_window.size(), kImprovementWindowCapacity);
    for (auto const& [key, window] : budget.band_windows) ASSERT_LE(window.size(), kBandWindowCapacity);
    ASSERT_LE(gain_window.size(), kGainWindowCapacity);
    ASSERT_LE(budget.pair_stats.size(), budget.pair_capacity);
    ASSERT_EQ(budget.pair_order.size(), budget.pair_stats.size());
    for (auto const& key : budget.pair_order) ASSERT_TRUE(budget.pair_stats.contains(key));
    // Once computed, the quantiles are positive and nondecreasing from the first to the fourth.
    if (budget.improvement_quantiles) {
      auto const& q = *budget.improvement_quantiles;
      ASSERT_GT(q[0], 0);
      ASSERT_TRUE(q[0] <= q[1] && q[1] <= q[2] && q[2] <= q[3]);
    }
    ASSERT_EQ(budget.default_level, 2);
  }
  // These hold only if the run actually reached quantile computation, adaptive rejection and an
  // admission success, so the invariants above were checked on those paths too.
  EXPECT_TRUE(budget.improvement_quantiles.has_value());
  EXPECT_GT(diagnostics.adaptive_rejections, 0u);
  EXPECT_GT(budget.level_successes_total, 0u);
}

}  // namespace
}  // namespace trovane
