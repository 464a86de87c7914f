/*
 * Checks the learned bias scorers against worked numbers. learning_bias shrinks a weight delta by
 * the entry's decided samples against a prior, then scales it by the relative gain in ppm, which
 * is the entry's acceptance balance minus the parent's. The bias stays 0 unless three gates are
 * open: the entry has min_samples, the parent has 16 decided samples, and the gain passes 25000
 * ppm in the delta's direction. learning_score_context and learning_score_operator read their
 * weights and samples out of a LearningState and apply this same rule, and the last test
 * recomputes the rule independently for both.
 */
#include "learning/learning_scores.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace trovane {
namespace {

// Sets the first field, the decided count, to accepted plus rejected, so decided() equals the two
// outcomes together.
OutcomeStats stats(std::uint64_t accepted, std::uint64_t rejected) {
  return OutcomeStats{accepted + rejected, accepted, rejected};
}

TEST(LearningBias, WorkedCases) {
  struct Case {
    std::string name;
    std::int64_t delta;
    std::optional<OutcomeStats> entry;
    std::optional<OutcomeStats> parent;
    std::uint64_t min_samples;
    std::uint64_t prior;
    std::int64_t bias;
    std::int64_t relative_gain;
  };
  // First case traced: 10 samples and prior 8 give shrunk = 40 * 10 / 18 = 22; the entry balance
  // (8 - 2) / 10 is 600000 ppm and the parent balance is 0, so the bias is 22 * 600000 / 1e6 = 13.
  // In the capped case the balances are +1e6 and -1e6, giving a gain of 2000000, but the scale
  // uses at most 1e6, so the bias equals shrunk, 22.
  Case const cases[] = {
      {"shrunk and scaled", 40, stats(8, 2), stats(30, 30), 4, 8, 13, 600000},
      {"mirror truncates toward zero", -40, stats(2, 8), stats(30, 30), 4, 8, -13, -600000},
      {"no weight delta", 0, stats(8, 2), stats(30, 30), 4, 8, 0, 600000},
      {"gain exactly at the threshold", 512, stats(41, 39), stats(30, 30), 4, 8, 0, 25000},
      // shrunk = 512 * 80 / 88 = 465; 465 * 25001 / 1e6 = 11.
      {"gain just above the threshold", 512, stats(41, 39), stats(499999, 500000), 4, 8, 11, 25001},
      {"positive delta, negative gain", 40, stats(2, 8), stats(30, 30), 4, 8, 0, -600000},
      {"negative delta, positive gain", -40, stats(8, 2), stats(30, 30), 4, 8, 0, 600000},
      {"entry below minimum samples", 40, stats(3, 0), stats(30, 30), 4, 8, 0, 1000000},
      {"parent below 16 samples", 40, stats(8, 2), stats(8, 7), 4, 8, 0, 600000 - 66666},
      {"operator entry with 11 samples", 40, stats(11, 0), stats(30, 30), 12, 24, 0, 1000000},
      {"gain capped at a million", 40, stats(10, 0), stats(0, 20), 4, 8, 22, 2000000},
      {"missing entry and parent", 40, std::nullopt, std::nullopt, 4, 8, 0, 0},
  };
  for (auto const& c : cases) {
    std::uint64_t const samples = c.entry ? c.entry->decided() : 0;
    LearningScore const s = learning_bias(c.delta, samples, c.entry, c.parent, c.min_samples, c.prior);
    EXPECT_EQ(s.bias, c.bias) << c.name;
    EXPECT_EQ(s.relative_gain_ppm, c.relative_gain) << c.name;
    EXPECT_EQ(s.weight_delta, c.delta) << c.name;
    EXPECT_EQ(s.samples, samples) << c.name;
    EXPECT_EQ(s.min_samples, c.min_samples) << c.name;
    EXPECT_EQ(s.parent_samples, c.parent ? c.parent->decided() : 0) << c.name;
  }
}

TEST(LearningBias, BalanceIsTruncatedAndBounded) {
  struct Case {
    std::optional<OutcomeStats> stats;
    std::int64_t balance;
  };
  // The balance is (accepted - rejected) * 1e6 / decided, truncated toward zero, so 2 and 1 give
  // 333333. A null pointer, or a decided count with no accepts or rejects, gives 0, and 2^40
  // outcomes on one side still give exactly ±1e6.
  Case const cases[] = {
      {std::nullopt, 0},
      {OutcomeStats{5, 0, 0}, 0},
      {stats(2, 1), 333333},
      {stats(1, 2), -333333},
      {stats(std::uint64_t{1} << 40, 0), 1000000},
      {stats(0, std::uint64_t{1} << 40), -1000000},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(acceptance_balance_ppm(c.stats ? &*c.stats : nullptr), c.balance);
  }
}

TEST(LearningBias, ContextAndOperatorScoresReadTheState) {
  LearningState state;
  std::uint64_t const key = 77;
  state.accept_weights[key] = 50;
  state.reject_weights[key] = 10;
  state.context_stats[ContextKey{1, 1, key}] = stats(8, 2);
  state.kind_sub_stats[KindSubKey{1, 1}] = stats(30, 30);
  // Weights 50 - 10 give a delta of 40; the context 8/2 against the sub-kind's 30/30 reproduces
  // the first worked case, bias 13.
  EXPECT_EQ(learning_score_context(state, 1, 1, key).bias, 13);
  // The weights are the bare key's, the samples those of the key in context:
  // another sub-kind has no entry.
  LearningScore const other = learning_score_context(state, 1, 3, key);
  EXPECT_EQ(other.bias, 0);
  EXPECT_EQ(other.samples, 0u);
  EXPECT_EQ(other.weight_delta, 40);

  // Operator scoring reads operator weights, context_operator_stats keyed by kind and operator,
  // and kind_stats as the parent; the gates test shows its minimum of 12 and prior of 24.
  OperatorKey const op{6, 2};
  state.operator_accept_weights[op] = 40;
  state.context_operator_stats[ContextOperatorKey{1, op}] = stats(10, 2);
  state.kind_stats[1] = stats(30, 30);
  // shrunk = 40 * 12 / 36 = 13; balance 666666 -> 13 * 666666 / 1e6 = 8.
  EXPECT_EQ(learning_score_operator(state, 1, op).bias, 8);
  EXPECT_EQ(learning_score_operator(state, 1, OperatorKey{6, 3}).bias, 0);
  // 11 decided samples is one below the operator minimum of 12, so the same weights now give bias
  // 0.
  state.context_operator_stats[ContextOperatorKey{1, op}] = stats(9, 2);
  EXPECT_EQ(learning_score_operator(state, 1, op).bias, 0);
}

// Each gate of both scorers one below, at and one above its minimum (entry
// samples: 4 in context, 12 per operator; parent samples: 16; gain: above
// 25000 ppm either way): closed below, open from the minimum on, and when
// open the bias is the shrunk delta scaled by the gain.
TEST(LearningBias, GatesOpenExactlyAtTheirMinimum) {
  struct Case {
    std::string name;
    bool sign_negative;
    OutcomeStats entry, parent;
    std::int32_t weight = 40;
  };
  std::vector<Case> cases;
  // Entry counts straddle each minimum, once all accepts and once all rejects, to cover both signs
  // of delta; against a 30/30 parent the gain is the entry's own ±1e6.
  for (bool const op : {false, true}) {
    std::uint64_t const min = op ? 12 : 4;
    for (std::uint64_t samples : {min - 1, min, min + 1}) {
      cases.push_back({"entry samples " + std::to_string(samples), false, stats(samples, 0), stats(30, 30)});
      cases.push_back({"entry samples (rejects) " + std::to_string(samples), true, stats(0, samples), stats(30, 30)});
    }
  }
  // A 12-sample entry passes both scorers' sample gates, which isolates the parent gate at 15, 16
  // and 17.
  cases.push_back({"parent 15", false, stats(12, 0), stats(8, 7)});
  cases.push_back({"parent 16", false, stats(12, 0), stats(8, 8)});
  cases.push_back({"parent 17", false, stats(12, 0), stats(9, 8)});
  // 41/39 has balance 25000, exactly at the threshold; the 499999/500000 parent truncates to -1,
  // lifting the gain to 25001.
  cases.push_back({"gain 25000", false, stats(41, 39), stats(30, 30), 512});
  cases.push_back({"gain 25001", false, stats(41, 39), stats(499999, 500000), 512});
  cases.push_back({"gain -25000", true, stats(39, 41), stats(30, 30), 512});
  cases.push_back({"gain -25001", true, stats(39, 41), stats(500000, 499999), 512});

  for (bool const op : {false, true}) {
    std::uint64_t const min = op ? 12 : 4;
    std::int64_t const prior = op ? 24 : 8;
    for (auto const& c : cases) {
      SCOPED_TRACE(std::string(op ? "operator, " : "context, ") + c.name);
      std::int64_t const delta = c.sign_negative ? -c.weight : c.weight;
      LearningState state;
      std::uint64_t const key = 77;
      OperatorKey const opkey{6, 2};
      LearningScore score;
      if (op) {
        (c.sign_negative ? state.operator_reject_weights : state.operator_accept_weights)[opkey] = c.weight;
        state.context_operator_stats[ContextOperatorKey{1, opkey}] = c.entry;
        state.kind_stats[1] = c.parent;
        score = learning_score_operator(state, 1, opkey);
      } else {
        (c.sign_negative ? state.reject_weights : state.accept_weights)[key] = c.weight;
        state.context_stats[ContextKey{1, 1, key}] = c.entry;
        state.kind_sub_stats[KindSubKey{1, 1}] = c.parent;
        score = learning_score_context(state, 1, 1, key);
      }
      std::int64_t const samples = static_cast<std::int64_t>(c.entry.decided());
      std::int64_t const m = acceptance_balance_ppm(&c.entry) - acceptance_balance_ppm(&c.parent);
      // Restates the gates independently: enough entry samples, at least 16 parent samples, and a
      // gain strictly beyond 25000 ppm on the delta's side.
      bool const open = samples >= static_cast<std::int64_t>(min) && c.parent.decided() >= 16 &&
                        (delta > 0 ? m > 25000 : m < -25000);
      std::int64_t const shrunk = delta * samples / (samples + prior);
      // Shrink, then scale by |gain| capped at 1e6, truncating at each step; the EXPECT_NE ensures
      // every open case yields a nonzero bias.
      std::int64_t const expected = open ? shrunk * std::min<std::int64_t>(m < 0 ? -m : m, 1000000) / 1000000 : 0;
      if (open) {
        EXPECT_NE(expected, 0);
      }
      EXPECT_EQ(score.bias, expected);
      EXPECT_EQ(score.samples, c.entry.decided());
      EXPECT_EQ(score.min_samples, min);
      EXPECT_EQ(score.relative_gain_ppm, m);
    }
  }
}

}  // namespace
}  // namespace trovane
