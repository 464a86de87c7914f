#include "core/tour_kicks.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "context_fixture.hpp"
#include "core/search_context.hpp"

namespace trovane {
namespace {

using testing::identity_tour;
using testing::make_context;
using testing::nearest_graph;
using testing::random_points;
using testing::test_settings;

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
  for (auto const& c : {Case{0, 0, 1, 2}, Case{1, 0, 1, 2}, Case{2, 0, 1, 1}, Case{1, 5, 1, 1},
                        Case{3, 0, 1, 0}, Case{0, 0, 3, 0}, Case{1, 0, 3, 0}}) {
    EXPECT_EQ(kick_band_table(c.kicks, step_of(c.stagnation, c.phase)), c.table) << c.kicks << " " << c.phase;
  }
  struct Draw {
    std::uint8_t table;
    std::uint64_t percent;
    std::uint8_t band;
  };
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
    KickResult const result = kick_tour(context, tour, 4, rng, step_of(0, 3));
    ASSERT_TRUE(check_tour_caches(result.tour, metric)) << n;
    ASSERT_TRUE(validate_tour_permutation(result.tour.nodes(), n)) << n;
    EXPECT_EQ(result.applied + result.failed >= 4, true);
    ASSERT_TRUE(result.events.has_value());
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
    for (int call = 0; call < 5; ++call) tour = kick_tour(context, tour, 3, rng, step_of(0, 3, 9)).tour;
    std::scoped_lock lock(context.run_memory->mutex);
    if (n < 50) {
      EXPECT_FALSE(context.run_memory->event_counts.contains(9));
      EXPECT_FALSE(context.run_memory->kick_memory.contains(9));
    } else {
      EXPECT_EQ(context.run_memory->event_counts.at(9), 5u);
      auto const& queue = context.run_memory->kick_memory.at(9);
      EXPECT_EQ(queue.size(), 8u);
      std::set<std::pair<std::uint64_t, std::uint64_t>> distinct(queue.begin(), queue.end());
      EXPECT_EQ(distinct.size(), queue.size());
      for (auto const& [u, v] : queue) EXPECT_LT(u, v);
    }
  }
}

}  // namespace
}  // namespace trovane
