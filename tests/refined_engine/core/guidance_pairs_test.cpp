/*
 * Checks how guidance pairs, tour edges with a priority, are chosen, and the saturating multiply
 * behind their priorities. Below advanced_guidance_min_dimension the pairs are simply the tour
 * profile's longest edges. On the larger instances here, several sources are merged: longest
 * edges, recent kick edges still in the tour, and a stride sample of the tour from a per-step
 * start. The merged pairs are deduplicated, ordered by falling priority and filled to the
 * requested width. context_of builds a random instance whose threshold decides which path runs.
 */
#include "core/guidance_pairs.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "core/search_context.hpp"
#include "core/tour_profile.hpp"
#include "tests/refined_engine/core/context_fixture.hpp"

namespace trovane {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

TEST(SaturatingScale, Bounds) {
  struct Case {
    std::int64_t x, m, want;
  };
  // 1<<59 times 16 is 2^63, one past the int64 maximum, so it clamps; -(1<<59) times 16 is exactly
  // the minimum and needs no clamp.
  std::int64_t const p59 = std::int64_t{1} << 59;
  Case const cases[] = {
      {3, 16, 48},           {-3, 16, -48},          {p59 - 1, 16, (p59 - 1) * 16}, {p59, 16, kI64Max},
      {-p59, 16, kI64Min},   {-p59 - 1, 16, kI64Min}, {p59, 8, p59 * 8},            {2 * p59, 8, kI64Max},
      {4 * p59 - 1, 4, (4 * p59 - 1) * 4},
  };
  for (auto const& c : cases) EXPECT_EQ(saturating_scale(c.x, c.m), c.want) << c.x << " x " << c.m;
}

SearchContext context_of(std::size_t n, std::uint64_t threshold) {
  AdapterCooperationSettings settings = testing::test_settings();
  // The tests use 256 to stay on the simple path with 20 nodes and 30 to take the mixed path with
  // 40 or 60 nodes.
  settings.advanced_guidance_min_dimension = threshold;
  Metric metric = testing::random_points(n, 21);
  CandidateGraph graph = testing::nearest_graph(metric, 4);
  return testing::make_context(std::move(metric), std::move(graph), settings);
}

TEST(GuidancePairs, SmallProblemsTakeTheLongestEdges) {
  SearchContext const context = context_of(20, 256);
  Tour const tour = testing::shuffled_tour(context.metric(), 3);
  auto const profile = tour_profile(context, tour);
  // Width 0 gives no pairs, and widths above the node count are capped at the 20 tour edges.
  for (std::uint64_t width : {0u, 1u, 7u, 20u, 500u}) {
    auto const pairs = build_guidance_pairs(context, tour, width, StepContext{});
    std::size_t const want = std::min<std::size_t>(width, 20);
    ASSERT_EQ(pairs.size(), want);
    for (std::size_t i = 0; i < want; ++i) {
      // Priority is the edge cost scaled by 16, kept in the profile's longest-first order.
      EXPECT_EQ(pairs[i], (GuidancePair{profile->longest_edges[i].value * 16, profile->longest_edges[i].a,
                                        profile->longest_edges[i].b}));
    }
  }
}

bool is_tour_edge(Tour const& tour, std::uint64_t u, std::uint64_t v) {
  std::size_t const n = tour.size();
  std::uint64_t const pu = (*tour.position)[u];
  // Checks both tour neighbours of u through the position array, wrapping at either end of the
  // order.
  return (*tour.order)[(pu + 1) % n] == v || (*tour.order)[(pu + n - 1) % n] == v;
}

TEST(GuidancePairs, LargeProblemsMixSourcesAndFillToWidth) {
  SearchContext const context = context_of(60, 30);
  Tour const tour = testing::shuffled_tour(context.metric(), 9);
  auto const profile = tour_profile(context, tour);
  std::uint64_t const width = 10;  // h = 5, g = 3
  StepContext const step{4, 17, 0, 0, 99, 1};
  auto const pairs = build_guidance_pairs(context, tour, width, step);
  ASSERT_EQ(pairs.size(), width);
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Every pair is a tour edge stored with u < v, no pair repeats, and priorities never rise
    // along the list.
    EXPECT_LT(pairs[i].u, pairs[i].v);
    EXPECT_TRUE(is_tour_edge(tour, pairs[i].u, pairs[i].v));
    EXPECT_TRUE(seen.insert({pairs[i].u, pairs[i].v}).second);
    if (i > 0) {
      EXPECT_GE(pairs[i - 1].priority, pairs[i].priority);
    }
  }
  // The most expensive edge leads with 16 x cost + h.
  EXPECT_EQ(pairs[0], (GuidancePair{profile->longest_edges[0].value * 16 + 5, profile->longest_edges[0].a,
                                    profile->longest_edges[0].b}));
  // Same step on the same tour: same result; another draw may sample elsewhere.
  EXPECT_EQ(build_guidance_pairs(context, tour, width, step), pairs);
}

TEST(GuidancePairs, RecentKickEdgesStillInTheTour) {
  SearchContext const context = context_of(60, 30);
  Tour const tour = testing::shuffled_tour(context.metric(), 9);
  auto const order = tour.nodes();
  auto const edge = [&](std::size_t k) {
    return std::pair{std::min(order[k], order[k + 1]), std::max(order[k], order[k + 1])};
  };
  // Oldest first: a tour edge, a pair that is not a tour edge, a tour edge.
  auto const old_edge = edge(10);
  // order[20] and order[22] are two positions apart in a 60-node tour, so this pair is not a tour
  // edge.
  auto const gone = std::pair{std::min(order[20], order[22]), std::max(order[20], order[22])};
  auto const new_edge = edge(30);
  {
    // kick_memory sits in the shared run memory and is written under its mutex.
    std::lock_guard lock(context.run_memory->mutex);
    // Slot 4 matches the first field of the StepContext passed below; entries are stored oldest
    // first.
    context.run_memory->kick_memory[4] = {old_edge, gone, new_edge};
  }
  std::uint64_t const width = 12;  // g = 3: all three queue entries are walked
  auto const pairs = build_guidance_pairs(context, tour, width, StepContext{4, 0, 0, 0, 0, 1});
  auto const priority_of = [&](std::pair<std::uint64_t, std::uint64_t> p) -> std::optional<std::int64_t> {
    for (auto const& g : pairs) {
      if (g.u == p.first && g.v == p.second) return g.priority;
    }
    return std::nullopt;
  };
  auto const cost = [&](std::pair<std::uint64_t, std::uint64_t> p) { return metric_cost(context.metric(), p.first, p.second); };
  // Walked newest first: index 0 new_edge, 1 gone (ignored but counted), 2 old_edge.
  ASSERT_TRUE(priority_of(new_edge).has_value());
  // The queue bonus is the width minus the entry's index when walked newest first: new_edge at
  // index 0 gets 12 + 8 x cost and old_edge at index 2 gets 10 + 8 x cost. The checks are lower
  // bounds only.
  EXPECT_GE(*priority_of(new_edge), 12 + 8 * cost(new_edge));
  ASSERT_TRUE(priority_of(old_edge).has_value());
  EXPECT_GE(*priority_of(old_edge), 10 + 8 * cost(old_edge));
  // The pair that left the tour takes up index 1 but yields no guidance pair.
  EXPECT_FALSE(priority_of(gone).has_value());
  EXPECT_EQ(pairs.size(), width);
}


TEST(GuidancePairs, StrideSamplingStartAndStride) {
  struct StartCase {
    std::uint64_t iteration, draw, n, want;
  };
  // Iteration 0 with draw 0 starts at position 0; other starts depend on iteration, draw and n
  // together.
  StartCase const starts[] = {{0, 0, 60, 0}, {1, 0, 60, 49}, {5, 3, 97, 89}, {17, 99, 60, 31}, {0, 12345, 1000, 873}};
  for (auto const& c : starts) {
    EXPECT_EQ(guidance_sampling_start(StepContext{0, c.iteration, 0, 0, c.draw, 1}, c.n), c.want);
  }
  struct StrideCase {
    std::uint64_t n, want;
  };
  // Every expected stride is coprime with n, so stepping by it from any start reaches each tour
  // position before repeating; n = 2 gives 1.
  StrideCase const strides[] = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {6, 5}, {10, 7}, {12, 7}, {60, 31}, {64, 33}, {97, 49}};
  for (auto const& c : strides) EXPECT_EQ(guidance_sampling_stride(c.n), c.want) << c.n;
}

TEST(GuidancePairs, FullWidthOnALargeProblemCoversEveryTourEdge) {
  SearchContext const context = context_of(40, 30);
  Tour const tour = testing::shuffled_tour(context.metric(), 12);
  for (std::uint64_t draw : {0u, 7u}) {
    // Width 1000 exceeds the 40 tour edges, so the result stops at 40 and must hold each edge
    // once, whatever the draw.
    auto const pairs = build_guidance_pairs(context, tour, 1000, StepContext{0, 3, 0, 0, draw, 1});
    ASSERT_EQ(pairs.size(), 40u);
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (auto const& g : pairs) seen.insert({g.u, g.v});
    for (std::size_t k = 0; k < 40; ++k) {
      std::uint64_t const a = (*tour.order)[k], b = (*tour.order)[(k + 1) % 40];
      EXPECT_TRUE(seen.contains({std::min(a, b), std::max(a, b)}));
    }
  }
}

}  // namespace
}  // namespace trovane
