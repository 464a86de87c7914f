/*
 * Checks the sort helpers in engine_orderings. All four slot-pair sorts must put higher values
 * first and break ties by the smaller index; the cases include INT64 extremes, a single pair and
 * an empty list. A 40-element list is checked pair by pair for the same order. Weighted keys sort
 * by weight descending, then by key ascending. Key ids sort by learned weight, then by decided
 * samples, then by key, using a LearningState.
 */
#include "learning/engine_orderings.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace trovane {
namespace {

TEST(EngineOrderings, SlotPairsByValueThenIndex) {
  struct Case {
    std::vector<SlotPair> input;
    std::vector<SlotPair> sorted;
  };
  Case const cases[] = {
      {{{7, 5}, {3, 5}, {9, 6}}, {{9, 6}, {3, 5}, {7, 5}}},
      {{{0, -1}, {1, 0}}, {{1, 0}, {0, -1}}},
      {{{4, INT64_MIN}, {2, INT64_MAX}, {1, 0}}, {{2, INT64_MAX}, {1, 0}, {4, INT64_MIN}}},
      {{{3, 1}}, {{3, 1}}},
      {{}, {}},
  };
  for (auto const& c : cases) {
    // Each sort is applied to a fresh copy of the input, so every function is judged on the same
    // unsorted data.
    for (auto sort : {sort_index_value_desc, sort_pairs16_stable_budget, sort_pairs16_stable_a,
                      sort_pairs16_stable_b}) {
      std::vector<SlotPair> v = c.input;
      sort(v);
      EXPECT_EQ(v, c.sorted);
    }
  }
}

TEST(EngineOrderings, LongSlotListsUseTheSameOrder) {
  std::vector<SlotPair> v;
  // Values cycle through -1 to 2 while indices fall from 39 to 0, so every tie in value must be
  // reordered by ascending index.
  for (std::uint64_t i = 0; i < 40; ++i) v.push_back({39 - i, static_cast<std::int64_t>(i % 4) - 1});
  sort_index_value_desc(v);
  for (std::size_t k = 1; k < v.size(); ++k) {
    bool const ordered = v[k - 1].value > v[k].value || (v[k - 1].value == v[k].value && v[k - 1].index < v[k].index);
    EXPECT_TRUE(ordered) << k;
  }
}

TEST(EngineOrderings, WeightedKeysByWeightThenKey) {
  std::vector<WeightedKey> v{{3, 9}, {5, 1}, {3, 2}, {0, 0}, {-1, 4}};
  sort_scored_pairs_unstable(v);
  EXPECT_EQ(v, (std::vector<WeightedKey>{{5, 1}, {3, 2}, {3, 9}, {0, 0}, {-1, 4}}));
}

TEST(EngineOrderings, RankedKeysByLearnedWeightSamplesAndKey) {
  LearningState state;
  state.accept_weights[1] = 3;
  state.reject_weights[2] = 1;
  state.accept_weights[2] = 2;                // 1 and 2 both weigh 3
  state.key_stats[2] = {1, 1, 0};             // 2 has a decided sample
  state.key_stats[5] = {9, 0, 0};             // seen only: 0 decided samples
  state.key_stats[6] = {2, UINT64_MAX, 1};    // decided samples saturate
  state.key_stats[7] = {1, 0, 1};
  std::vector<std::uint64_t> keys{8, 7, 6, 5, 2, 1};
  sort_ids_by_scores_unstable(keys, state);
  // Keys 1 and 2 both weigh 3, and 2 leads because it has a decided sample. Among the keys with
  // weight 0, key 6 with saturated samples comes before key 7 with one sample. Keys 5 and 8 have
  // no decided samples, so they fall back to key order.
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{2, 1, 6, 7, 5, 8}));
  std::vector<std::uint64_t> single{42};
  sort_ids_by_scores_unstable(single, state);
  EXPECT_EQ(single, std::vector<std::uint64_t>{42});
}

}  // namespace
}  // namespace trovane
