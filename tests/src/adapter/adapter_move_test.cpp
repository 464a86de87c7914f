/*
 * Checks candidate-move generation for the adapter: two-opt and segment-relocation moves around
 * tour positions p and q. It covers their scores, signatures and removed-edge keys, the set that
 * keeps one move per identity, and the total order used to rank moves. The brute-force test
 * applies every generated move with the tour primitives and compares the cost change and the
 * exchanged edges with what the move claims. The table tests pin which position pairs and segment
 * lengths appear, how scores scale, saturate and take the alpha bonus, and how moves whose edge
 * sums overflow are dropped.
 */
#include "adapter/adapter_move.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "tests/refined_engine/core/context_fixture.hpp"
#include "tour/tour_moves.hpp"

namespace trovane {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Includes the closing edge from the last node back to the first. It is a multiset so that
// set_difference in minus keeps multiplicities.
std::multiset<std::uint64_t> edge_keys(Tour const& tour) {
  std::multiset<std::uint64_t> keys;
  auto const order = tour.nodes();
  for (std::size_t k = 0; k < order.size(); ++k) keys.insert(edge_key(order[k], order[(k + 1) % order.size()]));
  return keys;
}

// Both inputs are sorted multisets, as set_difference needs, so the output is sorted ascending
// too.
std::vector<std::uint64_t> minus(std::multiset<std::uint64_t> const& x, std::multiset<std::uint64_t> const& y) {
  std::vector<std::uint64_t> out;
  std::set_difference(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(out));
  return out;
}

// The signature as described: sorted removed keys, then sorted added keys,
// the first added key salted, FNV-style multiply by 0x100000001B3.
std::uint64_t described_signature(std::vector<std::uint64_t> removed, std::vector<std::uint64_t> added, bool reloc) {
  std::sort(removed.begin(), removed.end());
  std::sort(added.begin(), added.end());
  // Relocation and two-opt start from different values, so the same exchanged edges give different
  // signatures for the two kinds.
  std::uint64_t h = reloc ? 0xCBF29CE484222314ULL : 0xCBF29CE484222304ULL;
  for (auto k : removed) h = (h ^ k) * 0x100000001B3ULL;
  // Reads added[0], so at least one added key is needed; the callers here pass two or three.
  h = (h ^ added[0] ^ 0xA5A5A5A5A5A5A5A5ULL) * 0x100000001B3ULL;
  for (std::size_t i = 1; i < added.size(); ++i) h = (h ^ added[i]) * 0x100000001B3ULL;
  return h;
}

// Every generated move, applied with the tour primitives, changes the cost by
// -gain and exchanges exactly the edges its signature names.
TEST(AdapterMoveEnumeration, MovesMatchBruteForceApplication) {
  for (std::size_t n : {4u, 5u, 6u, 9u, 13u}) {
    Metric const metric = testing::random_points(n, n * 7);
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      Tour const tour = testing::shuffled_tour(metric, seed);
      auto const order = tour.nodes();
      auto const before = edge_keys(tour);
      // Every ordered pair of positions is tried, including p equal to q.
      for (std::uint64_t p = 0; p < n; ++p) {
        for (std::uint64_t q = 0; q < n; ++q) {
          AdapterMoveSet set;
          // The second position is the one before p, wrapping, so p = 0 gives n - 1.
          enumerate_two_opt_moves(order, metric, p, (p + n - 1) % n, q, std::nullopt, set);
          enumerate_relocation_moves(order, metric, p, q, 3, set);
          for (AdapterMove const& move : set.take()) {
            Tour applied = tour;
            bool changed = false;
            bool reloc = false;
            if (auto const* t = std::get_if<AdapterMove::TwoOpt>(&move.move)) {
              ASSERT_LT(t->i, t->j);
              changed = apply_two_opt(applied, t->i, t->j, metric).value();
            } else {
              auto const& r = std::get<AdapterMove::Relocation>(move.move);
              EXPECT_EQ(r.start, p);
              EXPECT_EQ(r.insert, q);
              EXPECT_LE(r.length, 3u);
              EXPECT_LE(r.start + r.length, n);
              changed = apply_segment_relocation(applied, r.start, r.length, r.insert, metric).value();
              reloc = true;
            }
            ASSERT_TRUE(changed) << "n " << n << " p " << p << " q " << q;
            // Gain is the old cost minus the new one, times 32; these small random metrics stay
            // far below the saturation bound.
            EXPECT_EQ(move.score, (tour.cost - applied.cost) * 32);
            auto const after = edge_keys(applied);
            auto const removed = minus(before, after);
            auto const added = minus(after, before);
            ASSERT_EQ(removed.size(), added.size());
            ASSERT_TRUE(move.removed_edges.has_value());
            EXPECT_LE(move.removed_edges->first, move.removed_edges->second);
            // Signatures are compared only when the edge difference has the full count: 3 for a
            // relocation, 2 for a two-opt. When fewer keys differ, the check is skipped.
            if (removed.size() == (reloc ? 3u : 2u)) {
              EXPECT_EQ(move.signature, described_signature(removed, added, reloc));
              if (!reloc) {
                // For a two-opt move, removed_edges holds the two removed keys in ascending order.
                EXPECT_EQ(move.removed_edges, std::make_pair(removed[0], removed[1]));
              }
            }
          }
        }
      }
    }
  }
}

TEST(AdapterMoveEnumeration, TwoOptPositionPairs) {
  struct Case {
    std::size_t n;
    std::uint64_t p, q;
    std::set<std::pair<std::uint64_t, std::uint64_t>> want;
  };
  // Each expected set holds the ordered pairs from {p, p-1} × {q, q-1}, minus pairs that are equal
  // or adjacent on the cycle. For n = 6, p = 0, q = 3, the position before p is 5, giving (0,3),
  // (0,2), (3,5) and (2,5). For n = 4, p = 0, q = 1, only (1,3) survives, since (0,3) is adjacent
  // through the wrap.
  Case const cases[] = {
      {3, 0, 1, {}},
      {3, 1, 2, {}},
      // n = 4: only (0, 2) and (1, 3) are valid pairs.
      {4, 0, 2, {{0, 2}, {1, 3}}},
      {4, 1, 3, {{0, 2}, {1, 3}}},
      {4, 2, 0, {{0, 2}, {1, 3}}},
      {4, 0, 1, {{1, 3}}},  // only (pp, q)
      {6, 1, 4, {{1, 4}, {1, 3}, {0, 4}, {0, 3}}},
      {6, 0, 3, {{0, 3}, {0, 2}, {3, 5}, {2, 5}}},
      {6, 2, 3, {{1, 3}}},  // (2,3) and (2,2), (1,2) degenerate
  };
  for (auto const& c : cases) {
    Metric const metric = testing::random_points(c.n, 5);
    Tour const tour = testing::identity_tour(metric);
    AdapterMoveSet set;
    // On the identity tour, position and node coincide, so the expected pairs can be written
    // directly.
    enumerate_two_opt_moves(tour.nodes(), metric, c.p, (c.p + c.n - 1) % c.n, c.q, std::nullopt, set);
    std::set<std::pair<std::uint64_t, std::uint64_t>> got;
    for (auto const& m : set.take()) {
      auto const& t = std::get<AdapterMove::TwoOpt>(m.move);
      got.insert({t.i, t.j});
    }
    EXPECT_EQ(got, c.want) << "n " << c.n << " p " << c.p << " q " << c.q;
  }
}

TEST(AdapterMoveEnumeration, RelocationLengthsAndExclusions) {
  struct Case {
    std::size_t n;
    std::uint64_t p, q, limit;
    std::vector<std::uint64_t> lengths;
  };
  // limit caps the segment length: 3 allows lengths 1 to 3, 1 allows only 1, and 0 yields nothing.
  Case const cases[] = {
      {8, 2, 6, 1, {1}},
      {8, 2, 6, 3, {1, 2, 3}},
      {8, 2, 4, 3, {1}},        // q inside p..p+L for L >= 2
      {8, 2, 3, 3, {}},         // q right after the one-node segment
      {8, 6, 1, 3, {1, 2}},     // L = 3 would wrap past the end
      {8, 6, 0, 3, {1}},        // p + L = n with q = 0 is never produced
      {8, 3, 1, 0, {}},
      {4, 1, 3, 9, {1}},        // L < n - 1
  };
  for (auto const& c : cases) {
    Metric const metric = testing::random_points(c.n, 9);
    Tour const tour = testing::identity_tour(metric);
    AdapterMoveSet set;
    enumerate_relocation_moves(tour.nodes(), metric, c.p, c.q, c.limit, set);
    std::vector<std::uint64_t> lengths;
    for (auto const& m : set.take()) lengths.push_back(std::get<AdapterMove::Relocation>(m.move).length);
    std::sort(lengths.begin(), lengths.end());
    EXPECT_EQ(lengths, c.lengths) << "n " << c.n << " p " << c.p << " q " << c.q;
  }
}

TEST(AdapterMoveScore, ScaleBoundsAndAlphaBonus) {
  struct Case {
    std::int64_t gain;
    std::optional<std::int64_t> alpha;
    std::int64_t want;
  };
  // 2^58 · 32 = 2^63 does not fit in int64, so gains from 2^58 up saturate to the maximum and
  // gains from -2^58 down to the minimum.
  std::int64_t const bound = std::int64_t{1} << 58;
  // In the alpha rows the bonus is 1000 minus alpha, held between 0 and 1000, and added to gain·32
  // = 64. So alpha 250 gives 814, alpha -5 gives 1064, and alpha 5000 gives 64. The addition
  // saturates too: kI64Max stays put and kI64Min rises by 1000.
  Case const cases[] = {
      {0, std::nullopt, 0},
      {5, std::nullopt, 160},
      {-3, std::nullopt, -96},
      {bound - 1, std::nullopt, (bound - 1) * 32},
      {bound, std::nullopt, kI64Max},
      {-bound, std::nullopt, kI64Min},
      {-bound - 1, std::nullopt, kI64Min},
      {kI64Max, 0, kI64Max},
      {kI64Min, 0, kI64Min + 1000},
      {2, 0, 1064},
      {2, 250, 814},
      {2, -5, 1064},
      {2, 1000, 64},
      {2, 5000, 64},
  };
  for (auto const& c : cases) EXPECT_EQ(adapter_move_score(c.gain, c.alpha), c.want) << c.gain;
}

TEST(AdapterMoveScore, OverflowingMovesAreOmitted) {
  // Edges (0,2), (0,3), (0,4) and (1,4) cost 2^62; every tour edge costs 1.
  std::size_t const n = 6;
  // One such edge fits in int64, but two summed give 2^63, which overflows.
  std::int64_t const huge = std::int64_t{1} << 62;
  std::vector<std::int64_t> costs(n * n, 1);
  // Zero on the diagonal, so a node's distance to itself is 0.
  for (std::size_t i = 0; i < n; ++i) costs[i * n + i] = 0;
  for (auto [u, v] : {std::pair{0, 2}, std::pair{0, 3}, std::pair{0, 4}, std::pair{1, 4}}) {
    costs[u * n + v] = costs[v * n + u] = huge;
  }
  Metric const metric = metric_explicit(n, costs, 1).value();
  Tour const tour = testing::identity_tour(metric);
  // Pairs of p = 0, q = 3: (0,3) adds (0,3) and (1,4), which overflows and is
  // dropped; (0,2), (3,5) and (2,5) lose more than 2^58 and score at the bound.
  AdapterMoveSet set;
  enumerate_two_opt_moves(tour.nodes(), metric, 0, 5, 3, std::nullopt, set);
  std::set<std::pair<std::uint64_t, std::uint64_t>> got;
  for (auto const& m : set.take()) {
    auto const& t = std::get<AdapterMove::TwoOpt>(m.move);
    got.insert({t.i, t.j});
    EXPECT_EQ(m.score, kI64Min);
  }
  EXPECT_EQ(got, (std::set<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {2, 5}, {3, 5}}));
  // Relocating node 0 before node 4 adds (5,1), (3,0), (0,4): the added sum
  // overflows, so nothing is produced.
  AdapterMoveSet reloc;
  enumerate_relocation_moves(tour.nodes(), metric, 0, 4, 1, reloc);
  EXPECT_EQ(reloc.size(), 0u);
}

TEST(AdapterMoveSetTest, KeepsGreatestScorePerIdentity) {
  AdapterMove a{10, AdapterMove::TwoOpt{1, 4}, 77, std::make_pair(std::uint64_t{1}, std::uint64_t{2})};
  AdapterMove b = a;
  b.score = 30;
  AdapterMove c = a;
  c.score = 20;
  AdapterMove d = a;
  d.signature = 78;  // a different identity
  AdapterMoveSet set;
  // a, b and c share signature 77, so one of them survives, with the greatest score, 30. d's
  // signature 78 makes it a second identity.
  for (auto const& m : {a, b, c, d}) set.insert(m);
  auto moves = set.take();
  ASSERT_EQ(moves.size(), 2u);
  // Ranking puts the higher score first, so moves[0] is the survivor of the signature-77 group.
  std::sort(moves.begin(), moves.end(), [](auto const& x, auto const& y) { return compare_candidate_moves(x, y) < 0; });
  EXPECT_EQ(moves[0].score, 30);
  EXPECT_EQ(moves[0].signature, std::optional<std::uint64_t>(77));
}

// The list orders by score descending, then by kind (two-opt, relocation, four-cut), then by the
// kind's fields in brace order, then by signature with absent first, then by removed_edges with
// absent first. TwoOpt{1,3} with signature 6 still ranks before TwoOpt{1,4}, so the fields outrank
// the signature.
TEST(CompareCandidateMoves, TotalOrderTable) {
  using P = std::pair<std::uint64_t, std::uint64_t>;
  // Listed in the expected order.
  std::vector<AdapterMove> const ordered = {
      {50, AdapterMove::Relocation{0, 1, 3}, 1, P{1, 2}},
      {10, AdapterMove::TwoOpt{1, 3}, std::nullopt, std::nullopt},
      {10, AdapterMove::TwoOpt{1, 3}, 5, std::nullopt},
      {10, AdapterMove::TwoOpt{1, 3}, 5, P{0, 9}},
      {10, AdapterMove::TwoOpt{1, 3}, 5, P{1, 0}},
      {10, AdapterMove::TwoOpt{1, 3}, 6, std::nullopt},
      {10, AdapterMove::TwoOpt{1, 4}, std::nullopt, std::nullopt},
      {10, AdapterMove::TwoOpt{2, 0}, std::nullopt, std::nullopt},
      {10, AdapterMove::Relocation{0, 2, 1}, std::nullopt, std::nullopt},
      {10, AdapterMove::Relocation{1, 1, 0}, std::nullopt, std::nullopt},
      {10, AdapterMove::Relocation{1, 1, 5}, std::nullopt, std::nullopt},
      {10, AdapterMove::FourCut{{0, 2, 4, 6}}, std::nullopt, std::nullopt},
      {10, AdapterMove::FourCut{{0, 2, 5, 6}}, std::nullopt, std::nullopt},
      {-4, AdapterMove::TwoOpt{0, 2}, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      auto const c = compare_candidate_moves(ordered[i], ordered[j]);
      // Every pair is compared both ways, so the check covers antisymmetry as well as the order
      // itself.
      EXPECT_EQ(c < 0, i < j) << i << " vs " << j;
      EXPECT_EQ(c == 0, i == j) << i << " vs " << j;
    }
  }
}

}  // namespace
}  // namespace trovane
