/*
 * Checks the core record types: which fields take part in equality, ordering and hashing of the
 * operator, perturbation and band keys, and how an operator key and a perturbation key pack into
 * one 64-bit word and back. It also checks the tag number of each learning event, saturating cost
 * negation, and how folding tours into a BestEdgeSet keeps only the edges common to all of them.
 * Most tests are tables of cases checked in a loop.
 */
#include "core/engine_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <unordered_set>

namespace trovane {
namespace {

// Kinds 3 and 5 ignore sub_kind in ==, <=> and the hash, while kind 6 compares it, so {6,1} and
// {6,9} differ.
TEST(OperatorKeys, EqualityOrderAndHashUseSubKindOnlyWhereItCounts) {
  struct Case {
    OperatorKey a, b;
    bool equal;
  };
  Case const cases[] = {
      {{3, 1}, {3, 2}, true}, {{5, 1}, {5, 9}, true}, {{6, 1}, {6, 9}, false}, {{6, 4}, {6, 4}, true},
      {{2, 0}, {3, 0}, false},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ((c.a <=> c.b) == 0, c.equal);
    if (c.equal) {
      // The hash is checked only for equal pairs, because unequal keys may still share a hash.
      EXPECT_EQ(OperatorKeyHash{}(c.a), OperatorKeyHash{}(c.b));
    }
  }
  EXPECT_LT((OperatorKey{6, 1}), (OperatorKey{6, 2}));
  // Kind orders first: {5,9} sorts before {6,0} whatever the sub-kind.
  EXPECT_LT((OperatorKey{5, 9}), (OperatorKey{6, 0}));

  struct PCase {
    PerturbationKey a, b;
    bool equal;
  };
  // Kind 5 compares the variant and kind 4 ignores it; {0,0} and {1,0} differ by kind alone.
  PCase const pcases[] = {{{5, 59303}, {5, 1}, false}, {{4, 1}, {4, 7}, true}, {{0, 0}, {1, 0}, false}};
  for (auto const& c : pcases) {
    EXPECT_EQ(c.a == c.b, c.equal);
    if (c.equal) {
      EXPECT_EQ(PerturbationKeyHash{}(c.a), PerturbationKeyHash{}(c.b));
    }
  }
  // For band kind 2 the middle field is ignored in equality, yet the last field still orders
  // ({2,9,0} < {2,3,1}); for kind 5 the middle field orders before the last.
  EXPECT_EQ((BandKey{2, 9, 1}), (BandKey{2, 3, 1}));
  EXPECT_LT((BandKey{5, 1, 3}), (BandKey{5, 2, 0}));
  EXPECT_LT((BandKey{2, 9, 0}), (BandKey{2, 3, 1}));

  // A map entry keeps the sub-kind it was first inserted with.
  std::map<OperatorKey, int> m;
  m[{3, 7}] = 1;
  // {3,2} compares equal to {3,7}, so this updates the existing entry instead of adding a second
  // one.
  m[{3, 2}] += 1;
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.begin()->first.sub_kind, 7);
  EXPECT_EQ(m.begin()->second, 2);
}

TEST(OperatorWord, PacksBothKeys) {
  struct Case {
    OperatorKey op;
    PerturbationKey perturbation;
    std::uint64_t word;
  };
  // The layout, read from the expected words: operator kind in bits 0-15, sub-kind in 16-31,
  // perturbation kind in 32-47 and variant in 48-63. Both "no kind" values appear as 0xFFFF.
  Case const cases[] = {
      {{1, 0}, {kNoPerturbationKind, 0}, 0x0000FFFF00000001ULL},
      {{6, 3}, {5, 59303}, (std::uint64_t{59303} << 48) | (std::uint64_t{5} << 32) | (3u << 16) | 6u},
      {{kNoOperatorKind, 0}, {2, 0}, 0x000000020000FFFFULL},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(operator_word(c.op, c.perturbation), c.word);
    // Unpacking must give back every field, including the sub-kind and variant that equality may
    // ignore.
    OperatorKey const op = operator_key_of_word(c.word);
    PerturbationKey const p = perturbation_key_of_word(c.word);
    EXPECT_EQ(op.kind, c.op.kind);
    EXPECT_EQ(op.sub_kind, c.op.sub_kind);
    EXPECT_EQ(p.kind, c.perturbation.kind);
    EXPECT_EQ(p.variant, c.perturbation.variant);
  }
}

TEST(LearningEvents, TagNumbers) {
  struct Case {
    LearningEvent event;
    std::uint8_t tag;
  };
  Case const cases[] = {
      {AppliedMovesEvent{}, 0},
      {AppliedMovesEvent{std::uint64_t{4}, 0, 0, {}, 1}, 1},
      {KeyOutcomeEvent{1, 4}, 2},
      {MoveOutcomeEvent{}, 3},
      {MoveRejectedEvent{}, 4},
      {OtherKeyEvent{9}, 5},
      {StageOutcomeEvent{}, 7},
  };
  for (auto const& c : cases) EXPECT_EQ(learning_event_tag(c.event), c.tag);
}

TEST(Scores, SaturatingNegation) {
  // Negation that saturates: the int64 minimum has no positive counterpart, so it maps to the
  // maximum.
  EXPECT_EQ(score_of_cost(12), -12);
  EXPECT_EQ(score_of_cost(-5), 5);
  EXPECT_EQ(score_of_cost(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(score_of_cost(std::numeric_limits<std::int64_t>::max()), -std::numeric_limits<std::int64_t>::max());
}

TEST(BestEdgeSet, FoldKeepsCommonEdgesAndCounts) {
  struct Case {
    std::vector<std::vector<std::uint64_t>> tours;
    std::set<std::uint64_t> keys;
    std::uint64_t folds;
  };
  // Each fold intersects the set with the tour's edges, closing edge included. A key is min<<32 |
  // max, so tour {0,1,2} gives 1 (0-1), 0x100000002 (1-2) and 2 (2-0); {0,1,2,3} and {0,2,1,3}
  // share only 1-2 and 3-0.
  Case const cases[] = {
      {{}, {}, 0},
      {{{0, 1, 2}}, {1, 2, 0x0000000100000002ULL}, 1},
      {{{}}, {}, 0},                                   // an empty tour changes nothing
      {{{0, 1, 2, 3}, {0, 2, 1, 3}}, {edge_key(1, 2), edge_key(0, 3)}, 2},
      {{{0, 1, 2, 3}, {}, {0, 1, 3, 2}}, {edge_key(0, 1), edge_key(2, 3)}, 2},
      {{{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 1, 3, 2}}, {}, 3},  // folds never add keys back
  };
  for (auto const& c : cases) {
    BestEdgeSet edges;
    for (auto const& t : c.tours) fold_tour_edge_keys(t, edges);
    EXPECT_EQ(edges.keys, c.keys);
    EXPECT_EQ(edges.fold_count, c.folds);
    // built() turns true once any non-empty tour has been folded, even if the intersection later
    // becomes empty.
    EXPECT_EQ(edges.built(), c.folds > 0);
  }
}

}  // namespace
}  // namespace trovane
