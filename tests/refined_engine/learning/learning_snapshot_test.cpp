/*
 * Checks when learning_bias_snapshot builds a snapshot, that each build bumps a counter in the
 * block, and what its context, ratio and operator lists hold.
 */
#include "learning/learning_snapshot.hpp"

#include <gtest/gtest.h>

namespace trovane {
namespace {

// Key 5 (delta 40, context 8/2, parent 30/30) scores bias 13, and key 6 mirrors it with delta -40.
// The operator entry 10/2 against kind 1's 30/30 scores 8.
LearningState state_with_biases() {
  LearningState s;
  s.kind_sub_stats[KindSubKey{1, 1}] = {60, 30, 30};
  // Key 5 leans towards acceptance (bias 13), key 6 towards rejection.
  s.accept_weights[5] = 40;
  s.context_stats[ContextKey{1, 1, 5}] = {10, 8, 2};
  s.reject_weights[6] = 40;
  s.context_stats[ContextKey{1, 1, 6}] = {10, 2, 8};
  s.operator_accept_weights[OperatorKey{2, 0}] = 40;
  s.context_operator_stats[ContextOperatorKey{1, OperatorKey{2, 0}}] = {12, 10, 2};
  s.kind_stats[1] = {60, 30, 30};
  return s;
}

TEST(LearningSnapshot, CadenceAndContents) {
  LearningState const s = state_with_biases();
  LearningCounterBlock block;
  struct Case {
    std::uint64_t period;
    bool flag;
    bool with_state;
    std::uint64_t iteration;
    bool built;
  };
  // A snapshot is built only with the flag set and a state given, at iterations that are multiples
  // of the period, so 16 builds and 12 does not. Period 0 builds even at iteration 3.
  Case const cases[] = {
      {8, false, true, 16, false}, {8, true, true, 12, false}, {8, true, true, 16, true},
      {0, true, true, 3, true},    {1, true, false, 4, false},
  };
  std::uint64_t builds = 0;
  for (auto const& c : cases) {
    auto const snapshot = learning_bias_snapshot(c.period, c.flag, c.with_state ? &s : nullptr, c.iteration, block);
    EXPECT_EQ(snapshot.has_value(), c.built) << c.period << " " << c.iteration;
    builds += c.built ? 1 : 0;
    // The counter must track exactly the builds so far, so a call that builds nothing leaves it
    // unchanged.
    EXPECT_EQ(block.counters[kSnapshotBuildCounter], builds);
    if (!snapshot) continue;
    ASSERT_EQ(snapshot->context_keys.size(), 1u);
    // Only key 5 appears in the context list, and the single ratio entry carries gain 600000.
    EXPECT_EQ(snapshot->context_keys[0], (SnapshotContextEntry{ContextKey{1, 1, 5}, 13}));
    ASSERT_EQ(snapshot->ratio_entries.size(), 1u);
    EXPECT_EQ(snapshot->ratio_entries[0].relative_gain_ppm, 600000);
    ASSERT_EQ(snapshot->operator_keys.size(), 1u);
    EXPECT_EQ(snapshot->operator_keys[0].bias, 8);
  }
}

TEST(LearningSnapshot, ListsAreCappedBestFirst) {
  LearningState s;
  s.kind_sub_stats[KindSubKey{1, 1}] = {60, 30, 30};
  for (std::uint64_t k = 0; k < 200; ++k) {
    // k stays below 300, so weights rise with the key. Every entry is 10/0 against a 30/30 parent,
    // so all gates open and the bias grows with k.
    s.accept_weights[k] = static_cast<std::int32_t>(10 + k % 300);
    s.context_stats[ContextKey{1, 1, k}] = {10, 10, 0};
  }
  LearningCounterBlock block;
  auto const snapshot = learning_bias_snapshot(1, true, &s, 0, block);
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_EQ(snapshot->context_keys.size(), kSnapshotListLimit);
  // Key 199 has the largest weight, so it heads the list, which is sorted by descending bias.
  EXPECT_EQ(snapshot->context_keys.front().context.key, 199u);
  for (std::size_t i = 1; i < snapshot->context_keys.size(); ++i) {
    EXPECT_GE(snapshot->context_keys[i - 1].bias, snapshot->context_keys[i].bias);
  }
  EXPECT_EQ(snapshot->ratio_entries.size(), kSnapshotListLimit);
}

}  // namespace
}  // namespace trovane
