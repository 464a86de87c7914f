#include "learning/learning_prune.hpp"

#include <gtest/gtest.h>

#include <set>

namespace trovane {
namespace {

std::set<std::uint64_t> keys_of(auto const& map) {
  std::set<std::uint64_t> keys;
  for (auto const& entry : map) keys.insert(entry.first);
  return keys;
}

TEST(LearningPrune, KeepCounts) {
  struct Case {
    std::uint64_t limit;
    std::uint64_t n;
    std::uint64_t keep;
  };
  Case const cases[] = {{65536, 70000, 49152}, {65536, 100, 100}, {0, 5, 1}, {1, 5, 1}, {2, 5, 2},
                        {3, 5, 3}, {4, 5, 3}, {8, 9, 6}, {0, 0, 0}};
  for (auto const& c : cases) EXPECT_EQ(learning_keep_count(c.limit, c.n), c.keep) << c.limit << " " << c.n;
}

TEST(LearningPrune, NewStateCapacity) {
  EXPECT_EQ(new_learning_state(0).capacity, 1u);
  EXPECT_EQ(new_learning_state(65536).capacity, 65536u);
  EXPECT_EQ(learning_limit(LearningState{}), 65536u);
}

TEST(LearningPrune, LimitIsExceededOnlyAboveCapacity) {
  LearningState state;
  state.capacity = 4;
  for (std::uint64_t k = 0; k < 4; ++k) state.key_stats[k] = {};
  learning_prune(state);
  EXPECT_EQ(state.key_stats.size(), 4u);
  state.key_stats[4] = {};
  learning_prune(state);
  EXPECT_EQ(state.key_stats.size(), 3u);  // keep(5) = 4 - 1
}

TEST(LearningPrune, FirstPassRanksByWeightThenSamplesThenKey) {
  LearningState state;
  state.capacity = 4;  // keeps 3 of the 5 distinct keys
  for (std::uint64_t k : {10u, 30u, 50u}) state.key_stats[k] = {};  // 5 entries: above the limit
  state.accept_weights[50] = 0;              // weight 0, no samples
  state.key_stats[40] = {9, 5, 4};           // weight 0, 9 decided samples
  state.reject_weights[30] = 1;              // weight 1
  state.key_stats[20] = {0, 0, 0};           // weight 0, 0 samples, smaller key than 50
  state.accept_weights[10] = 2;
  state.reject_weights[10] = 3;              // weight 5
  state.context_stats[ContextKey{1, 1, 20}] = {1, 1, 0};
  state.context_stats[ContextKey{2, 0, 40}] = {1, 1, 0};
  state.context_stats[ContextKey{1, 1, 99}] = {1, 1, 0};  // only in context_stats
  state.recent_accepted = {99, 20, 40, 10};
  state.recent_rejected = {30, 50};
  state.admitted_kinds = {7};
  learning_prune(state);
  // Kept: 10 (weight 5), 30 (weight 1), 40 (9 samples).
  EXPECT_EQ(keys_of(state.key_stats), (std::set<std::uint64_t>{10, 30, 40}));
  EXPECT_EQ(keys_of(state.accept_weights), (std::set<std::uint64_t>{10}));
  EXPECT_EQ(keys_of(state.reject_weights), (std::set<std::uint64_t>{10, 30}));
  EXPECT_EQ(state.context_stats.size(), 1u);
  EXPECT_TRUE(state.context_stats.contains(ContextKey{2, 0, 40}));
  EXPECT_EQ(state.recent_accepted, (RecentRing{40, 10}));
  EXPECT_EQ(state.recent_rejected, (RecentRing{30}));
  EXPECT_TRUE(state.admitted_kinds.empty());  // rebuilt after the pass
}

TEST(LearningPrune, EqualRanksKeepTheSmallerKeys) {
  LearningState state;
  state.capacity = 2;  // keeps 2 (limit - limit / 4 = 2)
  for (std::uint64_t k : {9u, 3u, 7u, 5u}) state.key_stats[k] = {2, 1, 1};
  learning_prune(state);
  EXPECT_EQ(keys_of(state.key_stats), (std::set<std::uint64_t>{3, 5}));
}

TEST(LearningPrune, SecondPassAloneLeavesAdmittedKinds) {
  LearningState state;
  state.capacity = 4;
  state.admitted_kinds = {7};
  state.key_stats[1] = {};
  for (std::uint64_t k = 0; k < 5; ++k) state.other_weights[100 + k] = static_cast<std::int32_t>(k % 2);
  learning_prune(state);
  // Weights 1 (keys 101, 103) first, then weight 0 by key: 100.
  EXPECT_EQ(keys_of(state.other_weights), (std::set<std::uint64_t>{100, 101, 103}));
  EXPECT_EQ(state.admitted_kinds, (std::set<std::uint8_t>{7}));
  EXPECT_EQ(state.key_stats.size(), 1u);
}

TEST(LearningPrune, DefaultCapacityKeepsExactlyTheBestKeys) {
  LearningState state;  // capacity absent: 65536
  std::uint64_t const n = 65537;
  for (std::uint64_t k = 0; k < n; ++k) {
    // Key k has k mod 3 decided samples; the ranking is samples, then key.
    state.key_stats[k] = {k % 3, k % 3, 0};
  }
  learning_prune(state);
  ASSERT_EQ(state.key_stats.size(), 49152u);
  // 21845 keys have 2 samples and 21846 have 1: all survive; the remaining
  // 49152 - 43691 = 5461 places go to the smallest keys without samples.
  std::uint64_t with_none = 0;
  std::uint64_t largest_none = 0;
  for (auto const& [key, stats] : state.key_stats) {
    if (stats.accepted == 0) {
      ++with_none;
      largest_none = std::max(largest_none, key);
    }
  }
  EXPECT_EQ(with_none, 5461u);
  EXPECT_EQ(largest_none, 3u * 5460u);
}

}  // namespace
}  // namespace trovane
