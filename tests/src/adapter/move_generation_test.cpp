/*
 * Checks generate_adapter_moves against a reference enumerator. all_moves walks the focus nodes'
 * candidate lists with enumerate_two_opt_moves or enumerate_relocation_moves, collects the moves
 * in an AdapterMoveSet, sorts them with compare_candidate_moves, and the test cuts the result to
 * generated_move_limit before comparing. The other tests cover unsupported kinds and empty
 * guidance, enrichment gated by advanced_guidance_min_dimension, learned edges read from
 * run_memory, the move cache with its first-in-first-out eviction at kAdapterMoveCapacity, and
 * concurrent misses from eight threads. Every context comes from the shared fixture helpers, built
 * on random points with a nearest-neighbour candidate graph.
 */
#include "adapter/move_generation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "adapter/learned_edges.hpp"
#include "core/guidance_pairs.hpp"
#include "core/search_context.hpp"
#include "tests/refined_engine/core/context_fixture.hpp"
#include "tour/tour_moves.hpp"

namespace trovane {
namespace {

// compare_candidate_moves returns a negative value when x ranks ahead of y, so this gives
// std::sort and std::is_sorted a best-first order.
bool ranks_before(AdapterMove const& x, AdapterMove const& y) { return compare_candidate_moves(x, y) < 0; }

// Every move the focus nodes' lists can produce, by the enumeration rules,
// ordered and unbounded.
std::vector<AdapterMove> all_moves(SearchContext const& context, Tour const& tour, std::vector<std::uint64_t> focus,
                                   std::uint16_t kind) {
  auto const order = tour.nodes();
  std::uint64_t const n = order.size();
  AdapterMoveSet set;
  // Sorting and removing repeats means a node named twice is enumerated only once, as in the pair
  // {9, 9} or a node shared by two guidance pairs.
  std::sort(focus.begin(), focus.end());
  focus.erase(std::unique(focus.begin(), focus.end()), focus.end());
  for (std::uint64_t r : focus) {
    // The enumerators take tour positions rather than node ids, so both r and its candidate
    // neighbour are mapped through tour.position.
    std::uint64_t const p = (*tour.position)[r];
    auto const& list = (*context.graph().lists)[r];
    // Only the first wide_width entries of a list count; a list shorter than that is used in full.
    for (std::size_t e = 0; e < std::min<std::size_t>(list.size(), context.graph().wide_width); ++e) {
      std::uint64_t const q = (*tour.position)[list[e].neighbour];
      // The predecessor position wraps around the tour: with p = 0 and n = 40 it is (0 + 39) % 40
      // = 39.
      if (kind == 2) enumerate_two_opt_moves(order, context.metric(), p, (p + n - 1) % n, q, list[e].alpha, set);
      if (kind == 1) enumerate_relocation_moves(order, context.metric(), p, q, context.settings.relocate_segment_limit, set);
    }
  }
  // The set's output order is not relied on, so the moves are sorted after take().
  auto moves = set.take();
  std::sort(moves.begin(), moves.end(), ranks_before);
  return moves;
}

SearchContext context_of(std::size_t n, AdapterCooperationSettings settings, std::size_t candidates = 5) {
  Metric metric = testing::random_points(n, n + 3);
  CandidateGraph graph = testing::nearest_graph(metric, candidates);
  return testing::make_context(std::move(metric), std::move(graph), settings);
}

// The cases cover a limit larger than the move count (48), truncation (5), a limit of 0 with an
// empty expected list, a reversed pair, a node paired with itself, and guidance built by the
// generator when no pair is given.
TEST(GenerateAdapterMoves, BestMovesOfTheFocusNodesInOrder) {
  struct Case {
    std::size_t n;
    std::uint64_t limit;
    std::uint16_t kind;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> pair;
  };
  Case const cases[] = {
      {40, 48, 2, std::pair{3ul, 17ul}}, {40, 5, 2, std::pair{17ul, 3ul}}, {40, 5, 1, std::pair{9ul, 9ul}},
      {40, 3, 2, std::nullopt},          {40, 100, 1, std::nullopt},       {30, 0, 2, std::pair{1ul, 2ul}},
  };
  for (auto const& c : cases) {
    AdapterCooperationSettings settings = testing::test_settings();
    settings.generated_move_limit = c.limit;
    settings.guidance_width = 4;
    SearchContext const context = context_of(c.n, settings);
    Tour const tour = testing::shuffled_tour(context.metric(), 4);
    // The same step is given to build_guidance_pairs and to the generator, so the reference sees
    // the same guidance pairs.
    StepContext const step{1, 2, 0, 0, 12345, 1};
    std::vector<std::uint64_t> focus;
    if (c.pair) {
      focus = {c.pair->first, c.pair->second};
    } else {
      for (auto const& g : build_guidance_pairs(context, tour, settings.guidance_width, step)) {
        focus.push_back(g.u);
        focus.push_back(g.v);
      }
    }
    auto want = all_moves(context, tour, focus, c.kind);
    // The generator keeps only the best `limit` moves, so the reference is cut the same way.
    if (want.size() > c.limit) want.resize(c.limit);
    auto const got = generate_adapter_moves(context, tour, c.pair, c.kind, 0, step);
    EXPECT_EQ(got, want) << "n " << c.n << " limit " << c.limit << " kind " << c.kind;
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), ranks_before));
  }
}

// Kind 3 enumerates nothing, and a guidance width of 0 leaves no focus nodes; both calls still
// store their empty result, which is why two cache entries appear.
TEST(GenerateAdapterMoves, OtherKindsAndEmptyGuidanceGiveNothingAndAreCached) {
  AdapterCooperationSettings settings = testing::test_settings();
  settings.guidance_width = 0;
  SearchContext const context = context_of(20, settings);
  Tour const tour = testing::identity_tour(context.metric());
  StepContext const step{};
  EXPECT_TRUE(generate_adapter_moves(context, tour, std::pair{1ul, 2ul}, 3, 0, step).empty());
  EXPECT_TRUE(generate_adapter_moves(context, tour, std::nullopt, 2, 0, step).empty());
  EXPECT_EQ(context.adapter_moves->cache.entries.size(), 2u);
}

// A threshold of 100 lies above the 12 nodes and 10 lies below them, so enrichment is off in the
// first pass and on in the second.
TEST(GenerateAdapterMoves, EnrichmentOnlyAtOrAboveTheThreshold) {
  // Node 0 has an empty candidate list; every other node lists its nearest.
  for (std::uint64_t threshold : {100u, 10u}) {
    Metric metric = testing::random_points(12, 8);
    CandidateGraph graph = testing::nearest_graph(metric, 3);
    auto lists = std::make_shared<std::vector<std::vector<CandidateEdge>>>(*graph.lists);
    (*lists)[0].clear();
    graph.lists = lists;
    AdapterCooperationSettings settings = testing::test_settings();
    settings.advanced_guidance_min_dimension = threshold;
    SearchContext const context = testing::make_context(std::move(metric), std::move(graph), settings);
    Tour const tour = testing::identity_tour(context.metric());
    auto const moves = generate_adapter_moves(context, tour, std::pair{0ul, 0ul}, 2, 0, StepContext{});
    if (threshold == 100) {
      EXPECT_TRUE(moves.empty());
    } else {
      // The tour neighbours 11 and 1 give the 2-opt moves of (0, 11) and (0, 1)
      // with the full alpha bonus.
      AdapterMoveSet set;
      auto const order = tour.nodes();
      // On the identity tour a position equals its node id, so 0 and 11 serve as the positions of
      // node 0 and its tour predecessor.
      for (std::uint64_t q : {11u, 1u}) enumerate_two_opt_moves(order, context.metric(), 0, 11, q, 0, set);
      auto want = set.take();
      std::sort(want.begin(), want.end(), ranks_before);
      EXPECT_EQ(moves, want);
      EXPECT_FALSE(moves.empty());
    }
  }
}

TEST(GenerateAdapterMoves, LearnedNeighboursJoinWithoutAlphaBonus) {
  AdapterCooperationSettings settings = testing::test_settings();
  settings.advanced_guidance_min_dimension = 10;
  settings.generated_move_limit = 1000;
  SearchContext const context = context_of(24, settings, 2);
  Tour const tour = testing::identity_tour(context.metric());
  // A far node that is neither a candidate nor a tour neighbour of node 5.
  std::uint64_t far = 0;
  auto const& list5 = (*context.graph().lists)[5];
  for (std::uint64_t v = 23; v > 0; --v) {
    bool listed = std::any_of(list5.begin(), list5.end(), [&](auto const& e) { return e.neighbour == v; });
    if (!listed && v != 4 && v != 6 && v != 5) {
      far = v;
      break;
    }
  }
  // The first field, 7, is the index under which learned_edges and event_counts are seeded below.
  StepContext const step{7, 0, 0, 0, 1, 1};
  // This call runs before any learned table exists, so it gives the baseline without learned
  // neighbours.
  auto const without = generate_adapter_moves(context, tour, std::pair{5ul, 5ul}, 2, 0, step);
  {
    std::lock_guard lock(context.run_memory->mutex);
    auto& table = context.run_memory->learned_edges[7];
    table.resize(24);
    table[5][far] = LearnedEdge{3, 40, 1};
    context.run_memory->event_counts[7] = 1;  // a new generation retires the cached list
  }
  auto const with = generate_adapter_moves(context, tour, std::pair{5ul, 5ul}, 2, 0, step);
  AdapterMoveSet set;
  for (auto const& m : without) set.insert(m);
  // The expected list is the baseline plus the 2-opt moves from position 5 (predecessor 4) to the
  // far node, with no alpha value.
  enumerate_two_opt_moves(tour.nodes(), context.metric(), 5, 4, far, std::nullopt, set);
  auto want = set.take();
  std::sort(want.begin(), want.end(), ranks_before);
  EXPECT_EQ(with, want);
  EXPECT_GT(with.size(), without.size());
}

TEST(GenerateAdapterMoves, CacheHitsEqualMissesAndEvictsFirstInFirstOut) {
  AdapterCooperationSettings settings = testing::test_settings();
  SearchContext const context = context_of(16, settings);
  Tour const tour = testing::shuffled_tour(context.metric(), 2);
  StepContext const first_step{0, 0, 0, 0, 0, 1};
  auto const first = generate_adapter_moves(context, tour, std::pair{2ul, 9ul}, 2, 0, first_step);
  ASSERT_FALSE(first.empty());
  // A repeated call with the same key must return the same list without adding an entry.
  EXPECT_EQ(generate_adapter_moves(context, tour, std::pair{2ul, 9ul}, 2, 0, first_step), first);
  EXPECT_EQ(context.adapter_moves->cache.entries.size(), 1u);
  // The reversed pair is another key with the same moves; for kind 2 the
  // sub-kind does not count, for kind 6 it would.
  EXPECT_EQ(generate_adapter_moves(context, tour, std::pair{9ul, 2ul}, 2, 0, first_step), first);
  // The entry count of 2 after both calls shows that the reversed pair added a key and that
  // sub-kind 5 did not.
  EXPECT_EQ(generate_adapter_moves(context, tour, std::pair{2ul, 9ul}, 2, 5, first_step), first);
  EXPECT_EQ(context.adapter_moves->cache.entries.size(), 2u);

  // The loop ends only once the cache is full, so each new draw of a kind-1 call must make a new
  // key. If the loop reaches draw 3000, the first key is requested again; because that key is
  // still evicted afterwards, a hit does not renew its place in the queue.
  for (std::uint64_t draw = 1; context.adapter_moves->cache.entries.size() < kAdapterMoveCapacity; ++draw) {
    (void)generate_adapter_moves(context, tour, std::pair{2ul, 9ul}, 1, 0, StepContext{0, 0, 0, 0, draw, 1});
    if (draw == 3000) (void)generate_adapter_moves(context, tour, std::pair{2ul, 9ul}, 2, 0, first_step);
  }
  (void)generate_adapter_moves(context, tour, std::pair{2ul, 9ul}, 1, 0, StepContext{0, 0, 0, 0, 999999, 1});
  EXPECT_EQ(context.adapter_moves->cache.entries.size(), kAdapterMoveCapacity);
  AdapterMoveKey first_key;
  // The first node goes in the upper 32 bits and the second in the lower ones: (2 << 32) ^ 9 =
  // 8589934601.
  first_key.focus_pair = (2ul << 32) ^ 9ul;
  first_key.tour_hash = tour.hash;
  first_key.tour_cost = tour.cost;
  first_key.first_node = (*tour.order)[0];
  first_key.second_node = (*tour.order)[1];
  first_key.op = OperatorKey{2, 0};
  EXPECT_FALSE(context.adapter_moves->cache.entries.contains(first_key));
  // Regenerated after eviction, the list is the same.
  EXPECT_EQ(generate_adapter_moves(context, tour, std::pair{2ul, 9ul}, 2, 0, first_step), first);
}


// Eight threads request draws 0 to 19 on the same tour and guidance. They differ only in the third
// step field (t % 2), yet must produce equal lists and share one cache entry per draw.
TEST(GenerateAdapterMoves, ThreadsMissingTogetherReturnEqualLists) {
  AdapterCooperationSettings settings = testing::test_settings();
  settings.advanced_guidance_min_dimension = 20;
  SearchContext const context = context_of(40, settings);
  Tour const tour = testing::shuffled_tour(context.metric(), 6);
  {
    std::lock_guard lock(context.run_memory->mutex);
    // A kick-memory edge between the nodes at positions 3 and 4 is stored as a (smaller, larger)
    // pair for run 1, which is the run the steps below name.
    context.run_memory->kick_memory[1] = {{std::min((*tour.order)[3], (*tour.order)[4]),
                                           std::max((*tour.order)[3], (*tour.order)[4])}};
  }
  std::vector<std::vector<AdapterMove>> results(8);
  {
    // The jthreads join when this block ends, so results is read only after every thread has
    // finished.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
      threads.emplace_back([&, t] {
        for (std::uint64_t draw = 0; draw < 20; ++draw) {
          auto moves = generate_adapter_moves(context, tour, std::nullopt, 2, 0, StepContext{1, 0, t % 2, 0, draw, 1});
          if (draw == 7) results[t] = std::move(moves);
        }
      });
    }
  }
  for (auto const& r : results) EXPECT_EQ(r, results[0]);
  EXPECT_FALSE(results[0].empty());
  EXPECT_EQ(context.adapter_moves->cache.entries.size(), 20u);  // one entry per draw
}

}  // namespace
}  // namespace trovane
