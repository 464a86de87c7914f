#include "adapter/learned_edges.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/search_context.hpp"
#include "tests/refined_engine/core/context_fixture.hpp"
#include "tour/tour_moves.hpp"

namespace trovane {
namespace {

// Eight nodes; edges (1,2) and (4,5) cost 50, (1,4) and (2,5) cost 1, all
// others 10. The 2-opt at (1, 4) on the identity tour gains 98 and brings in
// (1,4) and (2,5).
struct Fixture {
  SearchContext context;
  Tour before, after;
  std::int64_t gain = 0;

  explicit Fixture(std::uint64_t width, std::uint64_t threshold = 3) {
    std::size_t const n = 8;
    std::vector<std::int64_t> costs(n * n, 10);
    for (std::size_t i = 0; i < n; ++i) costs[i * n + i] = 0;
    for (auto [u, v, c] : {std::tuple{1, 2, 50}, std::tuple{4, 5, 50}, std::tuple{1, 4, 1}, std::tuple{2, 5, 1}}) {
      costs[u * n + v] = costs[v * n + u] = c;
    }
    Metric metric = metric_explicit(n, costs, 1).value();
    AdapterCooperationSettings settings = testing::test_settings();
    settings.learned_edge_overlay_width = width;
    settings.advanced_guidance_min_dimension = threshold;
    context = testing::make_context(metric, testing::nearest_graph(metric, 3), settings);
    before = testing::identity_tour(context.metric());
    after = before;
    EXPECT_TRUE(apply_two_opt(after, 1, 4, context.metric()).value());
    gain = before.cost - after.cost;
  }
  std::map<std::uint64_t, LearnedEdge> node_map(std::uint64_t run, std::uint64_t node) const {
    std::lock_guard lock(context.run_memory->mutex);
    return context.run_memory->learned_edges.at(run).at(node);
  }
  bool has_table(std::uint64_t run) const {
    std::lock_guard lock(context.run_memory->mutex);
    return context.run_memory->learned_edges.contains(run);
  }
};

TEST(LearnImprovementEdges, RecordsNewEdgesBothWays) {
  Fixture f(8);
  ASSERT_EQ(f.gain, 98);
  learn_improvement_edges(f.context, 2, f.before, f.after, f.gain);
  EXPECT_EQ(run_event_count(f.context, 2), 1u);
  EXPECT_EQ(f.node_map(2, 1), (std::map<std::uint64_t, LearnedEdge>{{4, {1, 98, 1}}}));
  EXPECT_EQ(f.node_map(2, 4), (std::map<std::uint64_t, LearnedEdge>{{1, {1, 98, 1}}}));
  EXPECT_EQ(f.node_map(2, 2), (std::map<std::uint64_t, LearnedEdge>{{5, {1, 98, 1}}}));
  EXPECT_TRUE(f.node_map(2, 0).empty());
  learn_improvement_edges(f.context, 2, f.before, f.after, 5);
  EXPECT_EQ(f.node_map(2, 5).at(2), (LearnedEdge{2, 103, 2}));
  EXPECT_FALSE(f.has_table(3));  // runs never mix
}

TEST(LearnImprovementEdges, GatesLeaveEverythingUntouched) {
  struct Case {
    std::uint64_t width, threshold;
    std::int64_t gain;
  };
  Case const cases[] = {{8, 3, 0}, {8, 3, -5}, {0, 3, 98}, {8, 9, 98}};
  for (auto const& c : cases) {
    Fixture f(c.width, c.threshold);
    learn_improvement_edges(f.context, 1, f.before, f.after, c.gain);
    EXPECT_EQ(run_event_count(f.context, 1), 0u);
    EXPECT_FALSE(f.has_table(1));
  }
  // Passing the gates without a new edge still counts and creates the table.
  Fixture f(8);
  learn_improvement_edges(f.context, 1, f.before, f.before, 7);
  EXPECT_EQ(run_event_count(f.context, 1), 1u);
  ASSERT_TRUE(f.has_table(1));
  EXPECT_TRUE(f.node_map(1, 3).empty());
}

TEST(LearnImprovementEdges, CapEvictsTheWeakestEntry) {
  // Node 1 holds two entries when the improvement adds neighbour 4 (count 1,
  // gain 98, stamp 11); width 2 removes the smallest (average, count, stamp,
  // neighbour), the average truncated toward zero.
  struct Entry {
    std::uint64_t neighbour;
    LearnedEdge edge;
  };
  struct Case {
    std::vector<Entry> preset;
    std::vector<std::uint64_t> kept;
  };
  Case const cases[] = {
      {{{6, {1, 10, 1}}, {7, {1, 200, 1}}}, {4, 7}},   // lowest average goes
      {{{6, {2, 7, 1}}, {7, {2, 6, 2}}}, {4, 7}},      // equal average and count: older stamp goes
      {{{3, {2, 7, 3}}, {6, {2, 6, 3}}}, {4, 6}},      // all equal: smaller neighbour goes
      {{{6, {1, 500, 1}}, {7, {1, 400, 1}}}, {6, 7}},  // the updated entry itself may go
      {{{6, {2, 7, 1}}, {7, {2, 6, 5}}}, {4, 7}},      // 7 / 2 counts as 3, not 3.5
      {{{6, {2, -7, 5}}, {7, {2, -6, 1}}}, {4, 6}},    // -7 / 2 counts as -3, not -4
      {{{6, {3, 30, 1}}, {7, {2, 20, 1}}}, {4, 6}},    // equal average: lower count goes
  };
  for (auto const& c : cases) {
    Fixture f(2);
    {
      std::lock_guard lock(f.context.run_memory->mutex);
      auto& table = f.context.run_memory->learned_edges[0];
      table.resize(8);
      for (auto const& e : c.preset) table[1][e.neighbour] = e.edge;
      f.context.run_memory->event_counts[0] = 10;
    }
    learn_improvement_edges(f.context, 0, f.before, f.after, f.gain);
    std::vector<std::uint64_t> kept;
    for (auto const& [neighbour, edge] : f.node_map(0, 1)) kept.push_back(neighbour);
    EXPECT_EQ(kept, c.kept);
    EXPECT_LE(f.node_map(0, 4).size(), 2u);
  }
}

}  // namespace
}  // namespace trovane
