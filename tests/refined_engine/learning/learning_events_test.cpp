/*
 * Tests learning_record_events and its helpers. It covers weight addition clamped to 0 through
 * 512; weights by stage and level, by key or move class and by reject reason; recent rings of at
 * most 32 distinct keys; and applied-move batches. It also checks that context kinds are admitted
 * using the weights current at each note, how saturation is detected, that a saturated state
 * records only one batch in sixteen, other-key notes, and operator sub-kind merging. Each event is
 * fed as its own batch through record_one unless a test needs several events in one batch.
 */
#include "learning/learning_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace trovane {
namespace {

// A missing key reads as -1, so an absent entry can be told apart from a stored weight of 0.
std::int32_t weight(KeyWeightMap const& map, std::uint64_t key) {
  auto it = map.find(key);
  return it == map.end() ? -1 : it->second;
}
std::int32_t weight(OperatorWeightMap const& map, OperatorKey op) {
  auto it = map.find(op);
  return it == map.end() ? -1 : it->second;
}

// learning_record_events takes its batch by value, so even a single event is wrapped in a vector
// and moved in.
void record_one(LearningState& state, LearningEvent event) {
  std::vector<LearningEvent> events;
  events.push_back(std::move(event));
  learning_record_events(state, std::move(events));
}

TEST(LearningEvents, WeightsSaturateAndClamp) {
  struct Case {
    std::int32_t start;  // -1 = missing
    std::int32_t add;
    std::int32_t result;
  };
  // A missing key gets an entry even when the sum clamps to 0, so the result is 0, not -1; decay,
  // by contrast, erases zeros. Sums saturate instead of wrapping: 512 + INT32_MAX stays 512, and 3
  // + INT32_MIN gives 0.
  Case const cases[] = {
      {510, 4, 512}, {-1, -5, 0}, {0, -5, 0}, {-1, 0, 0}, {100, -30, 70}, {512, INT32_MAX, 512}, {3, INT32_MIN, 0},
  };
  for (auto const& c : cases) {
    KeyWeightMap map;
    if (c.start >= 0) map[9] = c.start;
    learning_add_weight(map, 9, c.add);
    EXPECT_EQ(weight(map, 9), c.result) << c.start << " + " << c.add;
  }
}

TEST(LearningEvents, StageOutcomeWeights) {
  struct Case {
    std::uint8_t stage;
    std::uint8_t level;
    bool accepted;
    std::int32_t weight;     // on the accept map when accepted, else on the reject map
    std::uint8_t context;    // context kind of the key and operator notes
  };
  // A stage 1, level 0 outcome adds 2 when accepted but only 1 when rejected. The context kind is
  // 1 for stages 1 and 2, 2 for stage 3, and 3 for stages 4 and 5.
  Case const cases[] = {
      {1, 0, true, 2, 1}, {2, 1, true, 6, 1}, {3, 2, true, 9, 2}, {4, 1, false, 4, 3},
      {5, 0, true, 6, 3}, {5, 2, false, 9, 3}, {1, 0, false, 1, 1},
  };
  OperatorKey const op{2, 0};
  for (auto const& c : cases) {
    LearningState state;
    record_one(state, StageOutcomeEvent{op, 42, c.accepted, c.level, c.stage});
    auto const& keys = c.accepted ? state.accept_weights : state.reject_weights;
    auto const& ops = c.accepted ? state.operator_accept_weights : state.operator_reject_weights;
    auto const& ring = c.accepted ? state.recent_accepted : state.recent_rejected;
    std::string const name = "stage " + std::to_string(c.stage) + " level " + std::to_string(c.level);
    EXPECT_EQ(weight(keys, 42), c.weight) << name;
    EXPECT_EQ(weight(ops, op), c.weight) << name;
    EXPECT_EQ(ring, RecentRing{42}) << name;
    // The key's context note always uses sub-kind 0, and the operator note uses the same context
    // kind.
    EXPECT_EQ(state.context_stats.count(ContextKey{c.context, 0, 42}), 1u) << name;
    EXPECT_EQ(state.context_operator_stats.count(ContextOperatorKey{c.context, op}), 1u) << name;
  }
}

TEST(LearningEvents, StageZeroAndMoveClassTwoOnlyCountSeen) {
  LearningState state;
  OperatorKey const op{1, 0};
  std::vector<LearningEvent> events;
  // The fields are operator, key, accepted, level and stage. Stage 0 only counts the key as seen,
  // even though the event is marked accepted.
  events.push_back(StageOutcomeEvent{op, 5, true, 2, 0});
  events.push_back(MoveOutcomeEvent{7, std::pair<std::uint64_t, std::uint64_t>{3, 4}, op, 2});
  learning_record_events(state, std::move(events));
  EXPECT_TRUE(state.accept_weights.empty());
  EXPECT_TRUE(state.reject_weights.empty());
  EXPECT_TRUE(state.operator_accept_weights.empty());
  EXPECT_TRUE(state.recent_accepted.empty());
  EXPECT_EQ(state.key_stats.at(5), (OutcomeStats{1, 0, 0}));
  EXPECT_EQ(state.key_stats.at(7), (OutcomeStats{1, 0, 0}));
  EXPECT_EQ(state.key_stats.at(learning_pair_key(3, 4)), (OutcomeStats{1, 0, 0}));
  EXPECT_EQ(state.context_stats.at(ContextKey{1, 0, 5}).seen, 1u);
  EXPECT_EQ(state.context_stats.at(ContextKey{1, 1, 7}).seen, 1u);
  // Per these expectations, a stage key is noted under sub-kind 0, a move key under sub-kind 1 and
  // its pair key under sub-kind 3, all within context kind 1.
  EXPECT_EQ(state.context_stats.at(ContextKey{1, 3, learning_pair_key(3, 4)}).seen, 1u);
  // The operator is counted once per event, so the two events make seen 2.
  EXPECT_EQ(state.operator_stats.at(op), (OutcomeStats{2, 0, 0}));
  EXPECT_EQ(state.context_operator_stats.at(ContextOperatorKey{1, op}), (OutcomeStats{2, 0, 0}));
  EXPECT_EQ(state.kind_sub_stats.at(KindSubKey{1, 1}).seen, 1u);
}

TEST(LearningEvents, KeyAndMoveOutcomesByClass) {
  struct Case {
    std::uint8_t key_class;
    std::int32_t weight;  // -1: no accept weight (class 2 is "seen")
  };
  // Class 2 only counts as seen and adds no weight. Class 5 creates a weight of 0 yet still enters
  // the ring, because ring size follows the entry, not the weight.
  Case const key_cases[] = {{0, 3}, {1, 1}, {2, -1}, {3, 1}, {4, 4}, {5, 0}};
  for (auto const& c : key_cases) {
    LearningState state;
    record_one(state, KeyOutcomeEvent{11, c.key_class});
    EXPECT_EQ(weight(state.accept_weights, 11), c.weight) << int(c.key_class);
    EXPECT_EQ(state.recent_accepted.size(), c.weight < 0 ? 0u : 1u) << int(c.key_class);
    EXPECT_EQ(state.context_stats.count(ContextKey{3, 0, 11}), 1u);
  }
  // The move key, its pair key and the operator all receive the same class weight.
  Case const move_cases[] = {{0, 3}, {1, 1}, {3, 1}, {4, 4}};
  for (auto const& c : move_cases) {
    LearningState state;
    OperatorKey const op{3, 0};
    record_one(state, MoveOutcomeEvent{11, std::pair<std::uint64_t, std::uint64_t>{1, 2}, op, c.key_class});
    EXPECT_EQ(weight(state.accept_weights, 11), c.weight);
    EXPECT_EQ(weight(state.accept_weights, learning_pair_key(1, 2)), c.weight);
    EXPECT_EQ(weight(state.operator_accept_weights, op), c.weight);
    // Only the move key enters the ring, not its pair.
    EXPECT_EQ(state.recent_accepted, RecentRing{11});
  }
  // The weight added to the reject maps for each reject reason from 0 to 7.
  std::int32_t const reason_weights[] = {2, 3, 3, 2, 1, 1, 1, 2};
  for (std::uint16_t reason = 0; reason < 8; ++reason) {
    LearningState state;
    OperatorKey const op{2, 0};
    record_one(state, MoveRejectedEvent{11, std::nullopt, op, reason});
    EXPECT_EQ(weight(state.reject_weights, 11), reason_weights[reason]) << reason;
    EXPECT_EQ(weight(state.operator_reject_weights, op), reason_weights[reason]) << reason;
    EXPECT_EQ(state.recent_rejected, RecentRing{11});
  }
}

TEST(LearningEvents, RecentRingKeepsPlacesAndDropsTheOldest) {
  LearningState state;
  // Keys 1 to 32 fill the ring. Recording 5 again leaves it at position 4 instead of moving it to
  // the back.
  for (std::uint64_t k = 1; k <= 32; ++k) record_one(state, KeyOutcomeEvent{k, 0});
  record_one(state, KeyOutcomeEvent{5, 0});
  ASSERT_EQ(state.recent_accepted.size(), 32u);
  EXPECT_EQ(recent_ring_position(state.recent_accepted, 5), 4u);
  // A 33rd distinct key evicts the oldest, 1, so the front becomes 2 and the size stays 32.
  record_one(state, KeyOutcomeEvent{33, 0});
  EXPECT_EQ(state.recent_accepted.size(), 32u);
  EXPECT_EQ(state.recent_accepted.front(), 2u);
  EXPECT_EQ(state.recent_accepted.back(), 33u);
  EXPECT_FALSE(recent_ring_position(state.recent_accepted, 1).has_value());
}

TEST(LearningEvents, AppliedMoves) {
  OperatorKey const op{4, 0};
  // From the expectations: 100 is the first key, 200 the second key, 300 the move key and 4 the
  // operator kind.
  AppliedMove const item{std::uint64_t{100}, std::uint64_t{200}, 300, 4, 0};

  LearningState empty;
  // An empty move list records nothing, not even the candidate key 9.
  record_one(empty, AppliedMovesEvent{std::uint64_t{9}, 0, 0, {}, 2});
  EXPECT_TRUE(empty.key_stats.empty());
  EXPECT_TRUE(empty.recent_accepted.empty());
  EXPECT_TRUE(empty.context_stats.empty());

  LearningState rejected;
  // Result 0 is a rejection. The move key, the second key and pair (300, 100) get 3, while the
  // first key gets only 1. The candidate key 9 enters recent_rejected but receives no weight, so
  // the map holds four entries.
  record_one(rejected, AppliedMovesEvent{std::uint64_t{9}, 0, 0, {item}, 0});
  EXPECT_EQ(weight(rejected.reject_weights, 300), 3);
  EXPECT_EQ(weight(rejected.reject_weights, 100), 1);
  EXPECT_EQ(weight(rejected.reject_weights, learning_pair_key(300, 100)), 3);
  EXPECT_EQ(weight(rejected.reject_weights, 200), 3);
  EXPECT_EQ(rejected.reject_weights.size(), 4u);
  EXPECT_TRUE(rejected.accept_weights.empty());
  EXPECT_EQ(weight(rejected.operator_reject_weights, op), 3);
  EXPECT_EQ(rejected.context_operator_stats.at(ContextOperatorKey{4, op}).rejected, 1u);
  EXPECT_EQ(rejected.context_stats.at(ContextKey{4, 4, 200}).rejected, 1u);
  EXPECT_EQ(rejected.recent_rejected, RecentRing{9});

  struct Case {
    std::uint8_t result;
    std::int32_t w;
  };
  // Results 1 and 2 are acceptances weighing 2 and 3. With no candidate key, the accepted ring
  // stays empty.
  for (auto const& c : {Case{1, 2}, Case{2, 3}}) {
    LearningState accepted;
    record_one(accepted, AppliedMovesEvent{std::nullopt, 0, 0, {item}, c.result});
    EXPECT_EQ(weight(accepted.accept_weights, 300), c.w);
    EXPECT_EQ(weight(accepted.accept_weights, 100), 1);
    EXPECT_EQ(weight(accepted.accept_weights, learning_pair_key(300, 100)), c.w);
    EXPECT_EQ(weight(accepted.accept_weights, 200), c.w);
    EXPECT_EQ(weight(accepted.operator_accept_weights, op), c.w);
    EXPECT_TRUE(accepted.recent_accepted.empty());
  }
}

TEST(LearningEvents, NotesScoreWithTheWeightsOfThatMoment) {
  // Applied-move items add their weight before the context note, so the very
  // first one can admit kind 4; key outcomes add it after, so kind 3 needs a
  // second event.
  LearningState state;
  state.kind_sub_stats[KindSubKey{4, 4}] = {61, 30, 31};
  state.context_stats[ContextKey{4, 4, 300}] = {20, 20, 0};
  state.kind_sub_stats[KindSubKey{3, 0}] = {61, 30, 31};
  state.context_stats[ContextKey{3, 0, 500}] = {20, 20, 0};
  record_one(state, AppliedMovesEvent{std::nullopt, 0, 0, {AppliedMove{std::nullopt, std::nullopt, 300, 1, 0}}, 2});
  EXPECT_TRUE(state.admitted_kinds.contains(4));
  record_one(state, KeyOutcomeEvent{500, 4});
  EXPECT_FALSE(state.admitted_kinds.contains(3));
  record_one(state, KeyOutcomeEvent{500, 4});
  EXPECT_TRUE(state.admitted_kinds.contains(3));
}

TEST(LearningEvents, Saturation) {
  LearningState state;
  state.admitted_kinds = {3};
  state.kind_sub_stats[KindSubKey{3, 0}] = {8191, 8191, 0};
  // These three steps show that saturation depends both on the kind statistics present and on
  // which kinds are admitted: the same counts stop counting as saturated once kind 1 is admitted.
  EXPECT_FALSE(learning_events_saturated(state));
  state.kind_stats[2] = {1, 0, 1};
  EXPECT_TRUE(learning_events_saturated(state));
  state.admitted_kinds.insert(1);
  EXPECT_FALSE(learning_events_saturated(state));
}

TEST(LearningEvents, SaturatedStateRecordsOneBatchInSixteen) {
  LearningState state;
  // Capacity 1 with two stored key statistics means any batch that does get recorded must prune.
  state.capacity = 1;
  state.admitted_kinds = {3};
  state.kind_sub_stats[KindSubKey{2, 0}] = {9000, 9000, 0};
  state.key_stats[1000] = {};
  state.key_stats[1001] = {};
  // Each of the first fifteen batches raises the saturated_batches counter but records nothing.
  for (std::uint64_t batch = 1; batch <= 15; ++batch) {
    record_one(state, KeyOutcomeEvent{batch, 0});
    EXPECT_EQ(state.saturated_batches, batch);
  }
  // Dropped batches neither record nor prune.
  EXPECT_EQ(state.key_stats.size(), 2u);
  // The sixteenth batch is the recorded one; it puts an other-key note ahead of a key outcome.
  std::vector<LearningEvent> events;
  events.push_back(OtherKeyEvent{77});
  events.push_back(KeyOutcomeEvent{16, 4});
  learning_record_events(state, std::move(events));
  EXPECT_EQ(state.saturated_batches, 16u);
  // Recorded and pruned to capacity 1; the other-key note saw a saturated state.
  EXPECT_EQ(state.key_stats.size(), 1u);
  EXPECT_TRUE(state.key_stats.contains(16));
  EXPECT_TRUE(state.other_weights.empty());
}

TEST(LearningEvents, OtherKeyNotes) {
  LearningState state;
  record_one(state, OtherKeyEvent{8});
  // The event and the direct call each add to key 8, for a total of 2.
  learning_note_other(state, 8);
  EXPECT_EQ(weight(state.other_weights, 8), 2);
}

TEST(LearningEvents, OperatorSubKindCountsOnlyForKindSix) {
  LearningState state;
  record_one(state, MoveOutcomeEvent{std::nullopt, std::nullopt, OperatorKey{5, 1}, 0});
  record_one(state, MoveOutcomeEvent{std::nullopt, std::nullopt, OperatorKey{5, 9}, 0});
  record_one(state, MoveOutcomeEvent{std::nullopt, std::nullopt, OperatorKey{6, 1}, 0});
  record_one(state, MoveOutcomeEvent{std::nullopt, std::nullopt, OperatorKey{6, 9}, 0});
  // Kind 5 collapses sub-kinds 1 and 9 into one entry, which a lookup with sub-kind 4 still finds,
  // while kind 6 keeps two entries; three in all. The kind 5 weight is stored under sub-kind 0 as
  // 3 + 3.
  EXPECT_EQ(state.operator_stats.size(), 3u);
  EXPECT_EQ(state.operator_stats.at(OperatorKey{5, 4}).accepted, 2u);
  EXPECT_EQ(state.operator_stats.at(OperatorKey{6, 1}).accepted, 1u);
  EXPECT_EQ(weight(state.operator_accept_weights, OperatorKey{5, 0}), 6);
  // The entry keeps the sub-kind it was first inserted with.
  EXPECT_EQ(state.operator_stats.find(OperatorKey{5, 9})->first.sub_kind, 1);
}

}  // namespace
}  // namespace trovane
