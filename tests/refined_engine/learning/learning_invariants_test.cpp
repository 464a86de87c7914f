/*
 * Property test that drives LearningState with random event batches over a small key space,
 * occasionally decaying it, for capacities 40 and 200. After every step it checks bounds: map
 * sizes within learning_limit, weights within 0 and kMaxLearningWeight, recent rings bounded with
 * distinct keys, and per-context seen counts no larger than their kind totals. It also checks that
 * each context's bias is no larger in magnitude than its weight delta and shares its sign. After
 * every fourth decay, and again after a final rebuild, admitted_kinds must equal a recomputation
 * from the scores. Both the admitted and the saturated regimes must occur.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "common/rng.hpp"
#include "learning/learning_decay.hpp"
#include "learning/learning_events.hpp"
#include "learning/learning_prune.hpp"
#include "learning/learning_scores.hpp"

namespace trovane {
namespace {

// Random events over a small key space, so that keys repeat, contexts gain
// evidence and pruning runs often.
LearningEvent random_event(std::uint64_t& rng) {
  auto draw = [&](std::uint64_t m) { return rng_draw(rng, m); };
  auto key = [&] { return draw(300); };
  auto op = [&] { return OperatorKey{static_cast<std::uint16_t>(draw(8)), static_cast<std::uint16_t>(draw(3))}; };
  auto maybe_key = [&]() -> std::optional<std::uint64_t> {
    if (draw(4) == 0) return std::nullopt;
    return key();
  };
  auto maybe_pair = [&]() -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    if (draw(3) == 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{draw(20), draw(20)};
  };
  // Draws 0 to 4 pick the first five event types; draw 5 falls to the default, which builds stage
  // outcomes.
  switch (draw(6)) {
    case 0: {
      AppliedMovesEvent e;
      if (draw(2) == 0) e.candidate_key = key();
      for (std::uint64_t n = draw(4); n > 0; --n) {
        AppliedMove m;
        m.first_key = maybe_key();
        m.second_key = maybe_key();
        m.move_key = key();
        m.operator_kind = static_cast<std::uint16_t>(draw(8));
        e.moves.push_back(m);
      }
      e.result = static_cast<std::uint8_t>(draw(3));
      return e;
    }
    case 1: return KeyOutcomeEvent{key(), static_cast<std::uint8_t>(draw(6))};
    case 2: return MoveOutcomeEvent{maybe_key(), maybe_pair(), op(), static_cast<std::uint8_t>(draw(5))};
    case 3: return MoveRejectedEvent{maybe_key(), maybe_pair(), op(), static_cast<std::uint16_t>(draw(8))};
    case 4: return OtherKeyEvent{key()};
    default: {
      std::optional<OperatorKey> o;
      if (draw(3) != 0) o = op();
      // Small keys are always accepted, so that some contexts lean one way.
      std::uint64_t const k = key();
      return StageOutcomeEvent{o, k, k < 40 || draw(2) == 0, static_cast<std::uint8_t>(draw(3)),
                               static_cast<std::uint8_t>(draw(6))};
    }
  }
}

// A kind counts as admitted when any context or operator context of that kind scores a nonzero
// bias; this is the reference the engine's set is compared with.
std::set<std::uint8_t> recomputed_admitted(LearningState const& s) {
  std::set<std::uint8_t> kinds;
  for (auto const& [c, stats] : s.context_stats) {
    if (learning_score_context(s, c.kind, c.sub_kind, c.key).bias != 0) kinds.insert(c.kind);
  }
  for (auto const& [c, stats] : s.context_operator_stats) {
    if (learning_score_operator(s, c.kind, c.op).bias != 0) kinds.insert(c.kind);
  }
  return kinds;
}

void check_bounds(LearningState const& s) {
  std::uint64_t const limit = learning_limit(s);
  ASSERT_LE(s.key_stats.size(), limit);
  ASSERT_LE(s.accept_weights.size(), limit);
  ASSERT_LE(s.reject_weights.size(), limit);
  ASSERT_LE(s.other_weights.size(), limit);
  for (auto const* map : {&s.accept_weights, &s.reject_weights, &s.other_weights}) {
    for (auto const& [k, w] : *map) ASSERT_TRUE(w >= 0 && w <= kMaxLearningWeight);
  }
  for (auto const* map : {&s.operator_accept_weights, &s.operator_reject_weights}) {
    for (auto const& [k, w] : *map) ASSERT_TRUE(w >= 0 && w <= kMaxLearningWeight);
  }
  for (auto const* ring : {&s.recent_accepted, &s.recent_rejected}) {
    ASSERT_LE(ring->size(), kRecentRingCapacity);
    ASSERT_EQ(std::set<std::uint64_t>(ring->begin(), ring->end()).size(), ring->size());
  }
  for (auto const& [c, stats] : s.context_stats) {
    ASSERT_TRUE(s.kind_sub_stats.contains(KindSubKey{c.kind, c.sub_kind}));
    ASSERT_GE(s.kind_sub_stats.at(KindSubKey{c.kind, c.sub_kind}).seen, stats.seen);
  }
  // .at() is used here, so an operator context whose kind has no kind statistics fails the test
  // rather than passing.
  for (auto const& [c, stats] : s.context_operator_stats) ASSERT_GE(s.kind_stats.at(c.kind).seen, stats.seen);
  for (auto const& [c, stats] : s.context_stats) {
    LearningScore const score = learning_score_context(s, c.kind, c.sub_kind, c.key);
    std::int64_t const magnitude = score.bias < 0 ? -score.bias : score.bias;
    std::int64_t const delta = score.weight_delta < 0 ? -score.weight_delta : score.weight_delta;
    ASSERT_LE(magnitude, delta);
    // A nonzero bias must share the sign of the weight delta it comes from.
    ASSERT_TRUE(score.bias == 0 || (score.bias > 0) == (score.weight_delta > 0));
  }
}

TEST(LearningInvariants, RandomEventSequences) {
  // A fixed seed makes every run replay the same event sequence, so a failing step number can be
  // reproduced.
  std::uint64_t rng = rng_state_from_seed(2026);
  for (std::uint64_t capacity : {40u, 200u}) {
    LearningState state;
    state.capacity = capacity;
    learning_prune(state);
    std::uint64_t decays = 0;
    std::uint64_t admitted_steps = 0;
    std::uint64_t saturated_steps = 0;
    for (int step = 0; step < 2500; ++step) {
      std::vector<LearningEvent> events;
      for (std::uint64_t n = rng_draw(rng, 5); n > 0; --n) events.push_back(random_event(rng));
      learning_record_events(state, std::move(events));
      if (rng_draw(rng, 8) == 0) {
        learning_decay(state);
        ++decays;
        if (decays % 4 == 0) {
          // The comparison is made only on every fourth decay, because that is when the set is
          // rebuilt; in between it may still hold kinds whose bias has faded.
          ASSERT_EQ(state.admitted_kinds, recomputed_admitted(state)) << step;
        }
      }
      check_bounds(state);
      // An ASSERT inside check_bounds only returns from that helper, so the test has to check for
      // a fatal failure itself and stop.
      if (HasFatalFailure()) return;
      admitted_steps += state.admitted_kinds.empty() ? 0 : 1;
      saturated_steps += learning_events_saturated(state) ? 1 : 0;
    }
    EXPECT_EQ(state.decay_calls, decays);
    // The sequence reaches both regimes of the model.
    EXPECT_GT(admitted_steps, 0u);
    EXPECT_GT(saturated_steps, 0u);
    // An explicit rebuild at the end must match the recomputation, whatever the count of decays so
    // far.
    learning_rebuild_admitted(state);
    EXPECT_EQ(state.admitted_kinds, recomputed_admitted(state));
  }
}

}  // namespace
}  // namespace trovane
