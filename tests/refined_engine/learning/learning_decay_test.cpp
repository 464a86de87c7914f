/*
 * Tests learning decay. Each call scales every weight map by three quarters, rounding down, and
 * erases entries that fall to 0. Counts and recent rings are left alone, and each call is counted
 * in decay_calls. Every fourth call rebuilds admitted_kinds from the contexts whose scores still
 * carry a bias, so between rebuilds the set can be stale. learning_rebuild_admitted is also called
 * directly.
 */
#include "learning/learning_decay.hpp"

#include <gtest/gtest.h>

#include "learning/learning_events.hpp"

namespace trovane {
namespace {

TEST(LearningDecay, ScalesByThreeQuartersAndDropsZeros) {
  struct Case {
    std::int32_t before;
    std::int32_t after;  // 0 = removed
  };
  // Worked values: 3 * 3 / 4 = 2.25 becomes 2, and 1 becomes 0 and is erased. INT32_MAX * 3 / 4 =
  // 1610612735.25 comes out as 1610612735 with no overflow, and a stored 0 is also removed.
  Case const cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {512, 384}, {0, 0}, {INT32_MAX, 1610612735}};
  for (auto const& c : cases) {
    KeyWeightMap keys{{5, c.before}};
    decay_weights(keys);
    OperatorWeightMap ops{{OperatorKey{6, 2}, c.before}};
    decay_operator_weights(ops);
    if (c.after == 0) {
      EXPECT_TRUE(keys.empty()) << c.before;
      EXPECT_TRUE(ops.empty()) << c.before;
    } else {
      EXPECT_EQ(keys.at(5), c.after) << c.before;
      EXPECT_EQ(ops.at(OperatorKey{6, 2}), c.after) << c.before;
    }
  }
}

TEST(LearningDecay, DecaysEveryWeightMapButNoCounts) {
  LearningState state;
  state.accept_weights[1] = 512;
  state.reject_weights[2] = 8;
  state.other_weights[3] = 4;
  state.operator_accept_weights[OperatorKey{1, 0}] = 100;
  state.operator_reject_weights[OperatorKey{2, 0}] = 1;
  state.key_stats[1] = {3, 2, 1};
  state.recent_accepted = {1};
  std::int32_t const expected_512[] = {384, 288, 216, 162};
  for (std::int32_t const w : expected_512) {
    learning_decay(state);
    EXPECT_EQ(state.accept_weights.at(1), w);
  }
  EXPECT_EQ(state.decay_calls, 4u);
  EXPECT_EQ(state.reject_weights.at(2), 2);  // 8, 6, 4, 3, 2
  EXPECT_TRUE(state.other_weights.empty());   // 4, 3, 2, 1, 0
  EXPECT_EQ(state.operator_accept_weights.at(OperatorKey{1, 0}), 31);  // 75, 56, 42, 31
  EXPECT_TRUE(state.operator_reject_weights.empty());
  // Key statistics and the recent ring stay exactly as they were after four decays.
  EXPECT_EQ(state.key_stats.at(1), (OutcomeStats{3, 2, 1}));
  EXPECT_EQ(state.recent_accepted, RecentRing{1});
}

TEST(LearningDecay, EveryFourthCallRebuildsTheAdmittedKinds) {
  LearningState state;
  // Calls one to three keep this set even though nothing supports it. The fourth call replaces it
  // with only the kinds whose entries still score a bias, which drops 2 and 9.
  state.admitted_kinds = {2, 9};  // as notes left them; no entry supports them
  // One entry whose bias survives decay keeps kind 1.
  state.accept_weights[7] = 512;
  state.context_stats[ContextKey{1, 1, 7}] = {10, 10, 0};
  state.kind_sub_stats[KindSubKey{1, 1}] = {40, 20, 20};
  for (int call = 1; call <= 3; ++call) {
    learning_decay(state);
    EXPECT_EQ(state.admitted_kinds, (std::set<std::uint8_t>{2, 9})) << call;
  }
  learning_decay(state);
  EXPECT_EQ(state.admitted_kinds, (std::set<std::uint8_t>{1}));
}

TEST(LearningDecay, KindLeavesOnlyAtTheRebuildAfterItsBiasFaded) {
  LearningState state;
  state.kind_sub_stats[KindSubKey{1, 1}] = {40, 20, 20};
  state.context_stats[ContextKey{1, 1, 7}] = {10, 10, 0};
  state.accept_weights[7] = 2;
  state.operator_accept_weights[OperatorKey{2, 0}] = 512;
  state.context_operator_stats[ContextOperatorKey{4, OperatorKey{2, 0}}] = {30, 30, 0};
  state.kind_stats[4] = {40, 20, 20};
  // Kind 4 is admitted through the operator context: operator (2, 0) has weight 512 and 30 samples
  // under kind 4.
  learning_rebuild_admitted(state);
  // Weight 2 with 10 samples: shrunk = 20 / 18 = 1, bias 1.
  EXPECT_EQ(state.admitted_kinds, (std::set<std::uint8_t>{1, 4}));
  learning_decay(state);  // weight 2 -> 1: bias 0, but no rebuild yet
  EXPECT_TRUE(state.admitted_kinds.contains(1));
  // The fourth decay triggers the rebuild. By then key 7 has lost its weight, so kind 1 has no
  // bias, while the operator weight is still 162 and keeps kind 4.
  for (int i = 0; i < 3; ++i) learning_decay(state);
  EXPECT_EQ(state.admitted_kinds, (std::set<std::uint8_t>{4}));
}

TEST(LearningDecay, EmptyStateOnlyCountsTheCall) {
  LearningState state;
  // Four calls reach a rebuild, yet with no contexts nothing is admitted and no map gains entries.
  for (int i = 0; i < 4; ++i) learning_decay(state);
  EXPECT_EQ(state.decay_calls, 4u);
  EXPECT_TRUE(state.admitted_kinds.empty());
  EXPECT_TRUE(state.accept_weights.empty());
  learning_rebuild_admitted(state);
  EXPECT_TRUE(state.admitted_kinds.empty());
}

}  // namespace
}  // namespace trovane
