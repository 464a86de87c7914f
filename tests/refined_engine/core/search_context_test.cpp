/*
 * Tests the shared search context built from a small random instance. A fresh context starts with
 * empty caches and holds the KLS access it was given. Full-polish visit records decide whether a
 * KLS visit is still needed for a key and cost, and copies of the context see the same records.
 * Resetting a run's records clears that run's memory and advances its event count. FifoCache
 * evicts in insertion order.
 */
#include "core/search_context.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/refined_engine/core/context_fixture.hpp"

namespace trovane {
namespace {

using testing::FakeKls;

// Largest cost, used as a query cost: after a reset a visit is needed just below it but not at it.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Twelve random points with seed 3 and a 4-nearest candidate graph. The default argument gives
// each context a fresh FakeKls; a test passes its own to inspect the calls.
SearchContext small_context(std::shared_ptr<KlsCooperationAccess> kls = std::make_shared<FakeKls>()) {
  Metric metric = testing::random_points(12, 3);
  CandidateGraph graph = testing::nearest_graph(metric, 4);
  return testing::make_context(std::move(metric), std::move(graph), testing::test_settings(), std::move(kls));
}

TEST(SearchContext, FreshContextHasEmptyCachesAndSharesTheBackend) {
  auto fake = std::make_shared<FakeKls>();
  SearchContext const context = small_context(fake);
  // Two owners, the test's pointer and the context's, so building the context kept one reference
  // to the backend.
  EXPECT_EQ(fake.use_count(), 2);
  EXPECT_EQ(context.problem->fingerprint, 77u);
  EXPECT_EQ(context.settings.guidance_width, 32u);
  EXPECT_TRUE(context.tour_profiles->cache.entries.empty());
  EXPECT_TRUE(context.adapter_moves->cache.entries.empty());
  // With nothing recorded, a visit is needed for every key and cost tried, including both extreme
  // costs and key 0.
  for (std::int64_t cost : {std::numeric_limits<std::int64_t>::min(), std::int64_t{0}, kI64Max}) {
    for (std::uint64_t key : {0u, 5u}) EXPECT_TRUE(kls_visit_needed(context, key, cost));
  }
  // A copy of the context shares its caches.
  SearchContext const copy = context;
  // Recording through the copy and querying through the original shows both use the same record
  // store.
  record_full_polish_visit(copy, 1, 10);
  EXPECT_FALSE(kls_visit_needed(context, 1, 10));
}

TEST(SearchContext, KlsCallsGoThroughTheAccess) {
  auto fake = std::make_shared<FakeKls>();
  SearchContext const context = small_context(fake);
  Tour const tour = testing::identity_tour(context.metric());
  auto polished = context.kls->polish_tour(tour, context.metric(), 2, 15, 300);
  ASSERT_TRUE(polished.ok());
  EXPECT_EQ(polished->tour.hash, tour.hash);
  fake->fail_polish = true;
  auto failed = context.kls->polish_tour(tour, context.metric(), 0, 0, 0);
  ASSERT_FALSE(failed.ok());
  context.kls->record_bridge_failure(failed.error());
  ASSERT_EQ(fake->polish_calls.size(), 2u);
  EXPECT_EQ(fake->polish_calls[0].mode, 2u);
  EXPECT_EQ(fake->polish_calls[0].budget, 300u);
  ASSERT_EQ(fake->failures.size(), 1u);
  EXPECT_NE(fake->failures[0].find("fake polish failure"), std::string::npos);
}

// Each case gets its own key (11, 12, ...), so records from one case cannot affect another.
TEST(SearchContext, FullPolishRecordsAndRunReset) {
  SearchContext const context = small_context();
  struct Step {
    char op;  // 'v' visit, 'r' reset
    std::int64_t cost;
  };
  struct Case {
    std::vector<Step> steps;
    std::int64_t query;
    bool want;
  };
  // A visit at 100 makes a query at 100 unneeded but one at 99 needed, so a visit is needed only
  // below the recorded cost. After a reset the key behaves as if its record held kI64Max, and a
  // later visit at 50 still counts.
  Case const cases[] = {
      {{{'v', 100}}, 100, false},
      {{{'v', 100}}, 99, true},
      {{{'v', 100}, {'v', 120}}, 110, false},  // the record keeps the cheaper cost
      {{{'v', 100}, {'r', 0}}, kI64Max - 1, true},
      {{{'v', 100}, {'r', 0}}, kI64Max, false},
      {{{'r', 0}, {'v', 50}}, 50, false},
  };
  std::uint64_t key = 10;
  for (auto const& c : cases) {
    ++key;
    for (Step const& s : c.steps) {
      if (s.op == 'v') record_full_polish_visit(context, key, s.cost);
      else reset_run_records(context, key);
    }
    // The streamed key names the failing case.
    EXPECT_EQ(kls_visit_needed(context, key, c.query), c.want) << "case key " << key;
  }
}

// Run memory is filled for runs 3 and 4, then only run 3 is reset.
TEST(SearchContext, ResetRemovesRunMemoryAndAdvancesEventCount) {
  SearchContext const context = small_context();
  {
    // The block scope releases this lock before reset_run_records and run_event_count are called.
    std::lock_guard lock(context.run_memory->mutex);
    context.run_memory->learned_edges[3] = LearnedEdgeTable(12);
    context.run_memory->kick_memory[3] = {{1, 2}};
    context.run_memory->kick_memory[4] = {{5, 6}};
    context.run_memory->event_counts[3] = 7;
  }
  reset_run_records(context, 3);
  // The reset advances run 3's count from 7 to 8. A run that was never touched reads 0.
  EXPECT_EQ(run_event_count(context, 3), 8u);
  EXPECT_EQ(run_event_count(context, 9), 0u);
  std::lock_guard lock(context.run_memory->mutex);
  EXPECT_FALSE(context.run_memory->learned_edges.contains(3));
  EXPECT_FALSE(context.run_memory->kick_memory.contains(3));
  // Run 4 keeps its kick memory, so a reset touches only its own key.
  EXPECT_TRUE(context.run_memory->kick_memory.contains(4));
}

TEST(FifoCache, EvictsOldestByInsertionNotUse) {
  FifoCache<TourProfileKey, int, TourProfileKeyHash> cache;
  std::size_t const capacity = 4;
  // Capacity is passed on each insert. Keys {0,0,5} to {3,0,5} fill the cache, and each insert
  // reports true because it added an entry.
  for (std::uint64_t i = 0; i < capacity; ++i) EXPECT_TRUE(cache.insert({i, 0, 5}, static_cast<int>(i), capacity));
  ASSERT_NE(cache.find({0, 0, 5}), nullptr);  // a hit does not refresh the entry
  EXPECT_FALSE(cache.insert({1, 0, 5}, 99, capacity));  // a present key keeps its entry
  EXPECT_EQ(*cache.find({1, 0, 5}), 1);
  // The fifth distinct key evicts {0,0,5}, the first inserted, even though it was just looked up.
  // The size stays at 4.
  EXPECT_TRUE(cache.insert({9, 0, 5}, 9, capacity));
  EXPECT_EQ(cache.entries.size(), capacity);
  EXPECT_EQ(cache.find({0, 0, 5}), nullptr);
  EXPECT_NE(cache.find({1, 0, 5}), nullptr);
  EXPECT_EQ(cache.find({9, 0, 6}), nullptr);  // every part of the key counts
}

}  // namespace
}  // namespace trovane
