/*
 * Checks learned move keys, pairs and scores, and the ranking built on them. The helpers build
 * AdapterMoves of three shapes. learned_move_key gives the signature when one is set and a
 * positional key otherwise, and learned_move_pair picks a node pair per shape. learned_move_score
 * adds biases from a LearningState and a bonus from a built BestEdgeSet to a move's base score,
 * and learning_changes_ranking sorts moves by that score with fixed tie-breaks.
 */
#include "core/learned_moves.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace trovane {
namespace {

AdapterMove two_opt(std::uint64_t i, std::uint64_t j, std::optional<std::uint64_t> signature = std::nullopt,
                    std::int64_t score = 0) {
  AdapterMove m;
  m.score = score;
  m.move = AdapterMove::TwoOpt{i, j};
  m.signature = signature;
  return m;
}

AdapterMove relocation(std::uint64_t start, std::uint64_t length, std::uint64_t insert) {
  AdapterMove m;
  m.move = AdapterMove::Relocation{start, length, insert};
  return m;
}

AdapterMove four_cut(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  AdapterMove m;
  m.move = AdapterMove::FourCut{{a, b, c, d}};
  return m;
}

TEST(LearnedMoves, MoveKeysAndPairs) {
  // The expected four-cut key starts from the first cut position xored with 0x60, then xors in
  // each later position after a 13-bit left rotation.
  std::uint64_t four = std::rotl(std::uint64_t{1} ^ 0x60, 13);
  four = std::rotl(four ^ 2, 13);
  four = std::rotl(four ^ 3, 13);
  four ^= 4;
  AdapterMove with_edges = relocation(5, 2, 9);
  with_edges.signature = 0xABCD;
  // removed_edges replaces the relocation's positional pair.
  with_edges.removed_edges = std::pair<std::uint64_t, std::uint64_t>{11, 22};
  struct Case {
    std::string name;
    AdapterMove move;
    std::uint64_t key;
    std::pair<std::uint64_t, std::uint64_t> pair;
  };
  // Positional keys: a 2-opt is i<<28 ^ j with bit 56 set, and a relocation is start<<40 ^
  // length<<24 ^ insert with bit 57 set. Pairs are (i, j), (start, insert), or the first and third
  // cuts of a four-cut.
  Case const cases[] = {
      {"2-opt without signature", two_opt(3, 5), (std::uint64_t{3} << 28) ^ 5 ^ 0x100000000000000ULL, {3, 5}},
      {"2-opt with signature", two_opt(3, 5, 77), 77, {3, 5}},
      {"relocation without signature", relocation(5, 2, 9),
       (std::uint64_t{5} << 40) ^ (std::uint64_t{2} << 24) ^ 9 ^ 0x200000000000000ULL, {5, 9}},
      {"relocation with signature and edges", with_edges, 0xABCD, {11, 22}},
      {"four-cut", four_cut(1, 2, 3, 4), four, {1, 3}},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(learned_move_key(c.move), c.key) << c.name;
    EXPECT_EQ(learned_move_pair(c.move), c.pair) << c.name;
    EXPECT_EQ(learned_move_pair_key(c.move), c.pair.second * 0x9E3779B97F4A7C15ULL ^ std::rotl(c.pair.first, 17))
        << c.name;
  }
}

// A learning state in which move key 77 in context (1, 1) has bias 13, its
// pair (3, 5) in context (1, 3) bias 13, and operator (2, 0) bias 8.
LearningState admitted_state() {
  LearningState s;
  s.accept_weights[77] = 40;
  s.context_stats[ContextKey{1, 1, 77}] = {10, 8, 2};
  s.kind_sub_stats[KindSubKey{1, 1}] = {60, 30, 30};
  std::uint64_t const pair = learning_pair_key(3, 5);
  s.accept_weights[pair] = 40;
  s.context_stats[ContextKey{1, 3, pair}] = {10, 8, 2};
  s.kind_sub_stats[KindSubKey{1, 3}] = {60, 30, 30};
  s.operator_accept_weights[OperatorKey{2, 0}] = 40;
  s.context_operator_stats[ContextOperatorKey{1, OperatorKey{2, 0}}] = {12, 10, 2};
  s.kind_stats[1] = {60, 30, 30};
  // Only kind 1 is admitted; not_admitted replaces this with {2, 3}, which removes every learned
  // bias.
  s.admitted_kinds = {1};
  return s;
}

TEST(LearnedMoves, LearnedScore) {
  LearningState const learning = admitted_state();
  LearningState not_admitted = admitted_state();
  not_admitted.admitted_kinds = {2, 3};
  BestEdgeSet best;
  // Key 77 is in the set, and fold_count 1 makes the set count as built.
  best.keys = {77, 1000};
  best.fold_count = 1;
  BestEdgeSet unbuilt;
  unbuilt.keys = {77};
  BestEdgeSet built_empty;
  built_empty.fold_count = 2;
  // Base score 500, signature 77, operator (2, 0).
  ScoredMove const move{two_opt(3, 5, 77), 500, OperatorKey{2, 0}};
  ScoredMove const unkeyed{two_opt(3, 5), 500, OperatorKey{2, 0}};
  struct Case {
    std::string name;
    ScoredMove const* move;
    LearningState const* learning;
    BestEdgeSet const* best;
    std::int64_t score;
  };
  // The learned bias is twice the key and pair biases plus the operator bias: 2 x (13 + 13) + 8 =
  // 60. A built set holding the key adds 192, even when the kind is not admitted, while an unbuilt
  // or empty set adds nothing.
  Case const cases[] = {
      {"plain", &move, nullptr, nullptr, 500},
      {"learned", &move, &learning, nullptr, 500 + 2 * (13 + 13) + 8},
      {"learned with bonus", &move, &learning, &best, 500 + 60 + 192},
      {"kind 1 not admitted", &move, &not_admitted, &best, 500 + 192},
      {"best edges not built", &move, nullptr, &unbuilt, 500},
      {"built but empty", &move, nullptr, &built_empty, 500},
      // Without a signature the key is positional: no bonus, no key bias.
      {"positional key", &unkeyed, &learning, &best, 500 + 2 * 13 + 8},
  };
  for (auto const& c : cases) EXPECT_EQ(learned_move_score(*c.move, c.learning, c.best), c.score) << c.name;
}

std::vector<std::uint64_t> positions(std::vector<ScoredMove> const& moves) {
  std::vector<std::uint64_t> out;
  // TwoOpt i equals the move's input index, so this reads back the order after sorting.
  for (auto const& m : moves) out.push_back(std::get<AdapterMove::TwoOpt>(m.mv.move).i);
  return out;
}

TEST(LearnedMoves, RankingOrder) {
  // Move i has TwoOpt i; scores and operators chosen per case.
  struct Case {
    std::string name;
    std::vector<std::pair<std::int64_t, std::uint16_t>> moves;  // (score, operator kind)
    bool learned;
    bool keyed;  // move 1 carries the key 77 known to the learning state and the best edges
    std::vector<std::uint64_t> order;
  };
  // Equal scores put operator kind 2 ahead of kind 1, then the lower index first: 9 first, then
  // moves 1, 3, 0, 4.
  Case const cases[] = {
      {"single move", {{1, 1}}, false, false, {0}},
      {"score, then operator, then position", {{5, 1}, {5, 2}, {9, 1}, {5, 2}, {5, 1}}, false, false, {2, 1, 3, 0, 4}},
      // Move 1 is the keyed move 77 of the learning state: +60 and the bonus.
      {"learning lifts the keyed move", {{300, 1}, {100, 2}, {200, 1}}, true, true, {1, 0, 2}},
      {"without learning the bonus still counts", {{300, 1}, {100, 2}, {200, 1}}, false, true, {0, 1, 2}},
  };
  LearningState const learning = admitted_state();
  BestEdgeSet best;
  best.keys = {77};
  best.fold_count = 1;
  for (auto const& c : cases) {
    std::vector<ScoredMove> moves;
    for (std::uint64_t i = 0; i < c.moves.size(); ++i) {
      std::optional<std::uint64_t> signature;
      if (i == 1 && c.keyed) signature = 77;
      moves.push_back({two_opt(i, i + 2, signature), c.moves[i].first, OperatorKey{c.moves[i].second, 0}});
    }
    // Without learning, move 1 scores 100 + 192 = 292, above 200 but below 300, so the order stays
    // 0, 1, 2.
    learning_changes_ranking(moves, c.learned ? &learning : nullptr, &best);
    EXPECT_EQ(positions(moves), c.order) << c.name;
  }
}

}  // namespace
}  // namespace trovane
