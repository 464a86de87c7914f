/*
 * Tests the kick routines in three groups. First, how the band table follows the kick count,
 * stagnation and phase, and how a percent draw maps to a band. Second, that kick_tour returns a
 * valid new tour, advances the caller's rng state the same way for the same seed, and writes kick
 * edges into run memory only from the advanced guidance dimension. Third, the segment relocation
 * used by band 3: its length bound, which tries count as no change, and that a band-3 kick applies
 * exactly the relocation replayed from the same rng state.
 */
#include "core/tour_kicks.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "context_fixture.hpp"
#include "core/search_context.hpp"
#include "tour/tour_moves.hpp"

namespace trovane {
namespace {

using testing::identity_tour;
using testing::make_context;
using testing::nearest_graph;
using testing::random_points;
using testing::test_settings;

// Sets only the three fields the kick code reads here; run_key defaults to 3, and the memory test
// passes 9 so it can find its own entries.
StepContext step_of(std::uint64_t stagnation, std::uint8_t phase, std::uint64_t run_key = 3) {
  StepContext step;
  step.run_key = run_key;
  step.stagnation = stagnation;
  step.phase = phase;
  return step;
}

TEST(KickBands, TableFollowsKicksStagnationAndPhase) {
  struct Case {
    std::uint64_t kicks, stagnation;
    std::uint8_t phase, table;
  };
  // With no stagnation at phase 1, zero or one kick gives table 2, two kicks give table 1 and
  // three give table 0; stagnation 5 with one kick already gives table 1, and phase 3 gives table
  // 0 for both zero and one kick.
  for (auto const& c : {Case{0, 0, 1, 2}, Case{1, 0, 1, 2}, Case{2, 0, 1, 1}, Case{1, 5, 1, 1},
                        Case{3, 0, 1, 0}, Case{0, 0, 3, 0}, Case{1, 0, 3, 0}}) {
    EXPECT_EQ(kick_band_table(c.kicks, step_of(c.stagnation, c.phase)), c.table) << c.kicks << " " << c.phase;
  }
  struct Draw {
    std::uint8_t table;
    std::uint64_t percent;
    std::uint8_t band;
  };
  // The draws pin band edges: in table 0, 29 is band 1 and 30 is band 2, 74 is still band 3, 89 is
  // band 4 and 90 is band 5; table 1 moves from band 1 to 2 at 25.
  for (auto const& d : {Draw{0, 29, 1}, Draw{0, 30, 2}, Draw{0, 74, 3}, Draw{0, 89, 4}, Draw{0, 90, 5},
                        Draw{1, 24, 1}, Draw{1, 25, 2}, Draw{2, 14, 1}, Draw{2, 54, 3}, Draw{2, 80, 5}}) {
    EXPECT_EQ(kick_band_of_draw(d.table, d.percent), d.band);
  }
}

TEST(TourKicks, ResultIsAValidTourWithOneEventPerAppliedKick) {
  for (std::size_t n : {7u, 10u, 60u}) {
    Metric metric = random_points(n, 5);
    auto context = make_context(metric, nearest_graph(metric, 6), test_settings());
    Tour const tour = identity_tour(metric);
    std::uint64_t rng = 99;
    // Phase 3 selects table 0 (see the band cases), so all five bands can be drawn here.
    KickResult const result = kick_tour(context, tour, 4, rng, step_of(0, 3));
    ASSERT_TRUE(check_tour_caches(result.tour, metric)) << n;
    ASSERT_TRUE(validate_tour_permutation(result.tour.nodes(), n)) << n;
    // Failed tries are counted too, so applied plus failed reaches at least the four requested
    // kicks.
    EXPECT_EQ(result.applied + result.failed >= 4, true);
    ASSERT_TRUE(result.events.has_value());
    // Each applied kick leaves exactly one event, and every event carries operator kind 4.
    EXPECT_EQ(result.events->moves.size(), result.applied);
    for (auto const& event : result.events->moves) EXPECT_EQ(event.operator_kind, 4);
    EXPECT_NE(result.tour.hash, tour.hash);
    // The input tour is never changed.
    EXPECT_EQ((*tour.order)[1], 1u);
  }
}

TEST(TourKicks, SameSeedSameKick) {
  Metric metric = random_points(40, 2);
  auto context = make_context(metric, nearest_graph(metric, 6), test_settings());
  Tour const tour = identity_tour(metric);
  // Both runs start from the same state; equal end states show kick_tour advances the caller's rng
  // by reference and deterministically.
  std::uint64_t a = 1234, b = 1234;
  auto const x = kick_tour(context, tour, 2, a, step_of(1, 1));
  auto const y = kick_tour(context, tour, 2, b, step_of(1, 1));
  EXPECT_EQ(x.tour.hash, y.tour.hash);
  EXPECT_EQ(a, b);
}

TEST(TourKicks, TinyTourCannotBeKicked) {
  // Three nodes: every 2-opt is adjacent or the closing pair, nothing applies.
  Metric metric = random_points(3, 2);
  auto context = make_context(metric, nearest_graph(metric, 2), test_settings());
  Tour const tour = identity_tour(metric);
  std::uint64_t rng = 7;
  // Even with zero kicks requested, one failed try is recorded; with nothing applied there is no
  // event list and the hash is unchanged.
  auto const result = kick_tour(context, tour, 0, rng, step_of(0, 1));
  EXPECT_EQ(result.applied, 0u);
  EXPECT_EQ(result.failed, 1u);
  EXPECT_FALSE(result.events.has_value());
  EXPECT_EQ(result.tour.hash, tour.hash);
}

TEST(TourKicks, KickEdgesRememberedOnlyFromTheGuidanceDimension) {
  auto settings = test_settings();
  settings.guidance_width = 4;  // queue bound max(4, 8) = 8
  settings.advanced_guidance_min_dimension = 50;
  for (std::size_t n : {49u, 50u}) {
    Metric metric = random_points(n, 8);
    auto context = make_context(metric, nearest_graph(metric, 6), settings);
    Tour tour = identity_tour(metric);
    std::uint64_t rng = 77;
    // Five calls of three kicks each, all under run key 9, so that key is the one that should
    // appear in run memory.
    for (int call = 0; call < 5; ++call) tour = kick_tour(context, tour, 3, rng, step_of(0, 3, 9)).tour;
    std::scoped_lock lock(context.run_memory->mutex);
    if (n < 50) {
      EXPECT_FALSE(context.run_memory->event_counts.contains(9));
      EXPECT_FALSE(context.run_memory->kick_memory.contains(9));
    } else {
      // The event count grows once per call, not once per kick: 5 calls and not 15 kicks.
      EXPECT_EQ(context.run_memory->event_counts.at(9), 5u);
      auto const& queue = context.run_memory->kick_memory.at(9);
      // Fifteen kicks ran, but the queue is held to the bound of 8.
      EXPECT_EQ(queue.size(), 8u);
      // Edges are stored as ordered pairs with u < v, and none is stored twice.
      std::set<std::pair<std::uint64_t, std::uint64_t>> distinct(queue.begin(), queue.end());
      EXPECT_EQ(distinct.size(), queue.size());
      for (auto const& [u, v] : queue) EXPECT_LT(u, v);
    }
  }
}

TEST(RelocationKick, SegmentLengthBound) {
  struct Case {
    std::uint64_t n, bound;
  };
  // The cases fit n / 5 rounded down with a floor of 1 from n = 4 and a cap of 64: 14 gives 2, 15
  // gives 3, 320 reaches 64 and 1000 stays at 64; 3 nodes allow no segment at all.
  for (auto const& c : {Case{3, 0}, Case{4, 1}, Case{5, 1}, Case{9, 1}, Case{10, 2}, Case{14, 2}, Case{15, 3},
                        Case{320, 64}, Case{1000, 64}}) {
    EXPECT_EQ(relocation_length_bound(c.n), c.bound) << c.n;
  }
}

TEST(RelocationKick, TriesThatChangeNothingAreRejected) {
  struct Case {
    std::uint64_t start, length, insert;
    bool rejected;
  };
  // On 10 nodes.
  for (auto const& c : {Case{2, 3, 2, true}, Case{2, 3, 4, true}, Case{2, 3, 5, true}, Case{2, 3, 6, false},
                        Case{2, 3, 1, false}, Case{0, 2, 10, true}, Case{0, 2, 9, false}, Case{8, 2, 0, true},
                        Case{8, 2, 1, false}, Case{7, 2, 0, false}, Case{7, 2, 10, false}}) {
    // The segment at positions 2..4 put back anywhere from insert 2 to 5 leaves the tour as it
    // was. Moving the leading segment to the end (insert 10), or the trailing segment 8..9 to the
    // front (insert 0), only rotates the cyclic order, so those tries are rejected as well.
    EXPECT_EQ(relocation_try_rejected(10, {c.start, c.length, c.insert}), c.rejected)
        << c.start << " " << c.length << " " << c.insert;
  }
}

TEST(RelocationKick, DrawnTriesRespectTheBoundAndTheRejections) {
  struct Case {
    std::uint64_t n, bound;
  };
  for (auto const [n, bound] : {Case{4, 1}, Case{10, 2}, Case{1000, 64}}) {
    std::set<std::uint64_t> lengths;
    // 3000 seeds are enough that even the 64 lengths for 1000 nodes all show up.
    for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
      std::uint64_t rng = rng_state_from_seed(seed);
      auto const move = draw_segment_relocation(n, rng);
      ASSERT_TRUE(move.has_value()) << n << " " << seed;
      auto const [g, length, h] = *move;
      lengths.insert(length);
      ASSERT_LE(g + length, n);
      ASSERT_LE(h, n);
      EXPECT_FALSE(g <= h && h <= g + length) << n << " " << seed;
      EXPECT_FALSE(g == 0 && h == n) << n << " " << seed;
      EXPECT_FALSE(g + length == n && h == 0) << n << " " << seed;
    }
    // Every length from 1 to the bound is drawn, and none above it.
    EXPECT_EQ(lengths.size(), bound) << n;
    EXPECT_EQ(*lengths.begin(), 1u) << n;
    EXPECT_EQ(*lengths.rbegin(), bound) << n;
  }
}

TEST(RelocationKick, BandThreeAppliesTheDrawnRelocation) {
  for (std::size_t const n : {4u, 10u, 1000u}) {
    Metric metric = random_points(n, 6);
    auto context = make_context(metric, nearest_graph(metric, 3), test_settings());
    Tour const tour = testing::shuffled_tour(metric, 2);
    int checked = 0;
    for (std::uint64_t seed = 1; checked < 20; ++seed) {
      std::uint64_t rng = rng_state_from_seed(seed);
      // The replay copy repeats the draws kick_tour makes: a percent draw against table 0 (phase
      // 3), then the relocation draw.
      std::uint64_t replay = rng;
      if (kick_band_of_draw(0, rng_draw(replay, 100)) != 3) continue;
      auto const move = draw_segment_relocation(n, replay);
      ASSERT_TRUE(move.has_value());
      Tour want = tour;
      auto const moved = apply_segment_relocation(want, move->start, move->length, move->insert, metric);
      if (!moved || !*moved) continue;  // the kick falls back to 2-opt then
      KickResult const kicked = kick_tour(context, tour, 1, rng, step_of(0, 3));
      EXPECT_EQ(kicked.tour.hash, want.hash) << n << " " << seed;
      // Equal states mean the kick consumed exactly the replayed draws and nothing more.
      EXPECT_EQ(rng, replay) << n << " " << seed;
      ASSERT_TRUE(kicked.events.has_value());
      ASSERT_EQ(kicked.events->moves.size(), 1u);
      // Start and insert are taken mod n because insert may equal n and address the slot after the
      // last node; the event keys are the node ids at those positions.
      EXPECT_EQ(kicked.events->moves[0].move_key, (*tour.order)[move->start % n]);
      EXPECT_EQ(kicked.events->moves[0].first_key, (*tour.order)[move->insert % n]);
      ++checked;
    }
  }
}

}  // namespace
}  // namespace trovane
