/*
 * Checks tour_profile against Expected, a profile written out directly from each tour edge. For
 * every tour the profile holds the longest edges and four hash bucket counts; from the advanced
 * dimension on it also holds each edge's excess over its cheapest alternative candidate and the
 * number of candidate edges. Further tests check that tour_structure_key hashes a window of the
 * longest edges, and that tour_feature_vector appends a fixed layout. They also check that the
 * cache keeps 1024 profiles in insertion order, and that profiles read through the candidate
 * summary or derived from a parent tour equal ones built from scratch.
 */
#include "core/tour_profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <mutex>

#include "tests/refined_engine/core/context_fixture.hpp"
#include "tour/tour_moves.hpp"

namespace trovane {
namespace {

// The profile written out directly from its description.
struct Expected {
  // Both lists are sorted by the profile order and cut to max(guidance_width, 64) entries.
  std::vector<ProfileEdge> longest, excess;
  // Buckets are counted for every edge, below the threshold too; only the excess and the candidate
  // count wait for the advanced dimension.
  std::array<std::int64_t, 4> buckets{};
  std::uint64_t candidate_edges = 0;
};

// Edges are stored with the smaller node first, so (5, 2) and (2, 5) give the same entry and
// bucket. For the excess, both ends' lists are scanned up to wide_width entries, and entries
// leading to either end of the edge are skipped. For example, an edge of cost 50 whose cheapest
// other entry costs 30 has excess 20; an edge with no other entry gets 0. The edge counts as a
// candidate if either end lists the other.
Expected expected_profile(SearchContext const& context, Tour const& tour) {
  Expected e;
  auto const order = tour.nodes();
  std::size_t const n = order.size();
  auto const& lists = *context.graph().lists;
  std::size_t const wide = context.graph().wide_width;
  bool const advanced = n >= context.settings.advanced_guidance_min_dimension;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t a = std::min(order[i], order[(i + 1) % n]);
    std::uint64_t b = std::max(order[i], order[(i + 1) % n]);
    std::int64_t cost = metric_cost(context.metric(), a, b);
    e.longest.push_back({cost, a, b});
    std::uint64_t z = splitmix64_mix((a << 32) ^ b);
    ++e.buckets[z % 4];
    if (!advanced) continue;
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    bool any = false, candidate = false;
    for (std::uint64_t end : {a, b}) {
      auto const& list = lists[end];
      for (std::size_t k = 0; k < std::min(wide, list.size()); ++k) {
        if (list[k].neighbour == (end == a ? b : a)) candidate = true;
        if (list[k].neighbour == a || list[k].neighbour == b) continue;
        any = true;
        best = std::min(best, list[k].cost);
      }
    }
    e.excess.push_back({any ? cost - best : 0, a, b});
    e.candidate_edges += candidate;
  }
  // Orders by value descending, then by a and b ascending, so equal costs still sort in one fixed
  // order.
  auto by_profile = [](ProfileEdge const& x, ProfileEdge const& y) {
    return std::tie(y.value, x.a, x.b) < std::tie(x.value, y.a, y.b);
  };
  // Cutting at the larger of guidance_width and 64 means a width of 4 still keeps 64 entries,
  // while a width of 80 keeps 80.
  std::size_t const k = std::max<std::uint64_t>(context.settings.guidance_width, 64);
  for (auto* list : {&e.longest, &e.excess}) {
    std::sort(list->begin(), list->end(), by_profile);
    if (list->size() > k) list->resize(k);
  }
  return e;
}

// A window of 0 is used as 1, and a window wider than the list uses the whole list. Only the node
// ids of the edges are mixed in, never their costs, and the bucket counts are added only in the
// advanced case.
std::uint64_t expected_key(Expected const& e, std::uint64_t window, bool advanced) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < std::min<std::size_t>(std::max<std::uint64_t>(window, 1), e.longest.size()); ++i) {
    h = std::rotl(h ^ (e.longest[i].a << 32) ^ e.longest[i].b, 11) * 0x100000001b3ULL;
  }
  if (advanced) {
    for (auto bucket : e.buckets) h = std::rotl(h ^ static_cast<std::uint64_t>(bucket), 9);
  }
  return h;
}

TEST(TourProfile, MatchesDescriptionBelowAndAboveThreshold) {
  struct Case {
    std::size_t n;
    std::uint64_t threshold, guidance_width;
    std::size_t candidates;
  };
  // The cases cover n below the threshold (12 and 90 under 256), above it, and equal to it (40 at
  // 40, which counts as advanced); a guidance width of 80 raises the list cap above 64.
  Case const cases[] = {{12, 256, 32, 4}, {90, 256, 32, 5}, {90, 50, 32, 5}, {150, 100, 80, 6}, {40, 40, 4, 3}};
  for (auto const& c : cases) {
    AdapterCooperationSettings settings = testing::test_settings();
    settings.advanced_guidance_min_dimension = c.threshold;
    settings.guidance_width = c.guidance_width;
    Metric metric = testing::random_points(c.n, c.n + 1);
    CandidateGraph graph = testing::nearest_graph(metric, c.candidates);
    SearchContext const context = testing::make_context(metric, graph, settings);
    Tour const tour = testing::shuffled_tour(context.metric(), 5);
    bool const advanced = c.n >= c.threshold;
    Expected const want = expected_profile(context, tour);
    auto const profile = tour_profile(context, tour);
    EXPECT_EQ(profile->longest_edges, want.longest);
    EXPECT_EQ(profile->excess_edges, want.excess);
    EXPECT_EQ(profile->edge_buckets, want.buckets);
    EXPECT_EQ(profile->candidate_edge_count, want.candidate_edges);
    EXPECT_EQ(profile->excess_edges.empty(), !advanced);
    for (std::uint64_t window : {0u, 1u, 12u, 32u, 1000u}) {
      EXPECT_EQ(tour_structure_key(context, tour, window), expected_key(want, window, advanced));
    }
    // The leading -1 must survive, which shows tour_feature_vector appends to the vector rather
    // than replacing it.
    std::vector<std::int64_t> features{-1};
    tour_feature_vector(context, tour, features);
    // Layout: tour cost, the longest edge cost, and the sum of the four longest; then either the
    // four bucket counts and the candidate count, or, below the threshold, n.
    std::vector<std::int64_t> expected_features{-1, tour.cost, want.longest[0].value,
                                                want.longest[0].value + want.longest[1].value +
                                                    want.longest[2].value + want.longest[3].value};
    if (advanced) {
      for (auto b : want.buckets) expected_features.push_back(b);
      expected_features.push_back(static_cast<std::int64_t>(want.candidate_edges));
    } else {
      expected_features.push_back(static_cast<std::int64_t>(c.n));
    }
    EXPECT_EQ(features, expected_features);
  }
}

TEST(TourProfile, WindowZeroActsAsOneAndCostIsNotMixed) {
  // Node pair (0, 1) is by far the longest edge: every tour through it shares
  // its first profile entry, hence its window-1 key below the threshold.
  std::size_t const n = 6;
  std::vector<std::int64_t> costs(n * n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // Every other cost lies between 1 and 5, so 1000 stays far above any of them.
      if (i != j) costs[i * n + j] = static_cast<std::int64_t>(1 + (i * j) % 5);
    }
  }
  costs[0 * n + 1] = costs[1 * n + 0] = 1000;
  Metric metric = metric_explicit(n, costs, 1).value();
  SearchContext const context =
      testing::make_context(metric, testing::nearest_graph(metric, 2), testing::test_settings());
  Tour const t1 = tour_from_order(context.metric(), {0, 1, 2, 3, 4, 5}).value();
  Tour const t2 = tour_from_order(context.metric(), {1, 0, 3, 5, 2, 4}).value();
  // The costs differ while the window-1 keys agree below, which shows cost is not part of the key.
  ASSERT_NE(t1.cost, t2.cost);
  EXPECT_EQ(tour_structure_key(context, t1, 0), tour_structure_key(context, t1, 1));
  EXPECT_EQ(tour_structure_key(context, t1, 1), tour_structure_key(context, t2, 1));
  // With three entries the tours' further long edges differ, so the keys part.
  EXPECT_NE(tour_structure_key(context, t1, 3), tour_structure_key(context, t2, 3));
}

TEST(TourProfile, EdgeWithoutAlternativeHasNoExcess) {
  // Every list holds only the node's tour partner, so no alternative qualifies.
  Metric metric = testing::random_points(8, 11);
  auto lists = std::make_shared<std::vector<std::vector<CandidateEdge>>>(8);
  for (std::uint64_t i = 0; i < 8; ++i) {
    std::uint64_t const partner = i ^ 1;  // pairs (0,1), (2,3), ...
    (*lists)[i].push_back(CandidateEdge{0, partner, metric_cost(metric, i, partner), 0, 1});
  }
  CandidateGraph graph;
  graph.lists = lists;
  // With one entry per list and a width of 1, the partner is the only candidate either end can
  // offer.
  graph.wide_width = 1;
  AdapterCooperationSettings settings = testing::test_settings();
  // Threshold 3 makes the 8-node tour advanced, so excess values are computed.
  settings.advanced_guidance_min_dimension = 3;
  SearchContext const context = testing::make_context(metric, graph, settings);
  Tour const tour = testing::identity_tour(context.metric());
  auto const profile = tour_profile(context, tour);
  ASSERT_EQ(profile->excess_edges.size(), 8u);
  Metric const& m = context.metric();
  for (auto const& e : profile->excess_edges) {
    // The identity tour uses the partner edges (0,1), (2,3), (4,5) and (6,7), whose ends list only
    // each other, and four other edges whose alternative is the cheaper partner edge at either
    // end; only the four partner edges count as candidate edges.
    if ((e.a ^ 1) == e.b) {
      EXPECT_EQ(e.value, 0);  // no other entry at either end
    } else {
      std::int64_t const alternative = std::min(metric_cost(m, e.a, e.a ^ 1), metric_cost(m, e.b, e.b ^ 1));
      EXPECT_EQ(e.value, metric_cost(m, e.a, e.b) - alternative);
    }
  }
  EXPECT_EQ(profile->candidate_edge_count, 4u);
}

TEST(TourProfile, CacheKeepsAtMost1024InInsertionOrder) {
  Metric metric = testing::random_points(10, 2);
  SearchContext const context = testing::make_context(metric, testing::nearest_graph(metric, 3), testing::test_settings());
  Tour const first = testing::shuffled_tour(context.metric(), 1000);
  auto const kept = tour_profile(context, first);
  EXPECT_EQ(tour_profile(context, first).get(), kept.get());  // a hit returns the cached profile
  // Same hash and cost with a different node count is a miss.
  Tour other = first;
  // Dropping the last node changes the size part of the cache key while hash and cost are copied
  // unchanged.
  other.order = std::make_shared<std::vector<std::uint64_t>>(first.order->begin(), first.order->end() - 1);
  other.position = first.position;
  EXPECT_NE(tour_profile(context, other).get(), kept.get());
  // The first tour and the shortened one are already cached.
  std::size_t inserted = 2;
  for (std::uint64_t seed = 1; inserted < 1025; ++seed) {
    Tour const t = testing::shuffled_tour(context.metric(), seed);
    // A shuffle that reproduces the first tour's hash would be a hit and would not count as an
    // insertion.
    if (t.hash == first.hash) continue;
    bool const fresh = !context.tour_profiles->cache.entries.contains({t.hash, t.cost, t.size()});
    (void)tour_profile(context, t);
    inserted += fresh;
    // This call is a cache hit on the first tour. Eviction goes by insertion order, so the first
    // tour is still the oldest entry and is the one dropped when insertion 1025 goes past the
    // limit.
    if (inserted == 1000) (void)tour_profile(context, first);  // recent use does not protect it
  }
  EXPECT_EQ(context.tour_profiles->cache.entries.size(), 1024u);
  EXPECT_FALSE(context.tour_profiles->cache.entries.contains({first.hash, first.cost, first.size()}));
  EXPECT_NE(tour_profile(context, first).get(), kept.get());
}

}  // namespace
}  // namespace trovane

namespace trovane {
namespace {

// The structure key is the same whether the tour's full profile is cached or
// not, and computing it leaves the profile cached for the ranking that follows.
TEST(TourProfile, StructureKeyWithoutCachedProfileMatches) {
  for (std::size_t n : {40u, 300u}) {
    Metric metric = testing::random_points(n, 17);
    auto settings = testing::test_settings();
    auto const fresh = testing::make_context(metric, testing::nearest_graph(metric, 8), settings);
    auto const warm = testing::make_context(metric, testing::nearest_graph(metric, 8), settings);
    Tour const tour = testing::shuffled_tour(fresh.metric(), 5);
    (void)tour_profile(warm, tour);
    for (std::uint64_t window : {1u, 32u, 200u}) {
      EXPECT_EQ(tour_structure_key(fresh, tour, window), tour_structure_key(warm, tour, window)) << n;
    }
    std::scoped_lock lock(fresh.tour_profiles->mutex);
    // After the key calls, the fresh context holds exactly one cached profile, the one computed
    // for its keys.
    EXPECT_EQ(fresh.tour_profiles->cache.entries.size(), 1u);
  }
}

// Profiles read from the context's candidate summary equal those scanned from the lists.
TEST(TourProfile, SummaryGivesTheScannedProfile) {
  Metric metric = testing::random_points(300, 23);
  auto const summarized = testing::make_context(metric, testing::nearest_graph(metric, 8), testing::test_settings());
  auto scanned = testing::make_context(metric, testing::nearest_graph(metric, 8), testing::test_settings());
  // Without the summary, tour_profile has to scan the candidate lists.
  scanned.candidate_summary.reset();
  ASSERT_TRUE(summarized.candidate_summary);
  // A nearest-neighbour tour, whose edges are mostly candidate edges, and shuffled ones.
  std::vector<std::uint64_t> walk{0};
  std::vector<bool> used(300, false);
  used[0] = true;
  // Greedy nearest-neighbour walk from node 0: each step takes the cheapest unused node, with ties
  // going to the lowest id.
  while (walk.size() < 300) {
    std::uint64_t best = 300;
    for (std::uint64_t v = 0; v < 300; ++v) {
      if (!used[v] && (best == 300 || metric_cost(metric, walk.back(), v) < metric_cost(metric, walk.back(), best))) best = v;
    }
    used[best] = true;
    walk.push_back(best);
  }
  std::vector<Tour> tours{tour_from_order(summarized.metric(), walk).value()};
  // Shuffled tours add cases where few edges are candidates.
  for (std::uint64_t seed : {1u, 2u}) tours.push_back(testing::shuffled_tour(summarized.metric(), seed));
  for (Tour const& tour : tours) {
    auto const a = tour_profile(summarized, tour);
    auto const b = tour_profile(scanned, tour);
    EXPECT_EQ(a->longest_edges, b->longest_edges);
    EXPECT_EQ(a->excess_edges, b->excess_edges);
    EXPECT_EQ(a->edge_buckets, b->edge_buckets);
    EXPECT_EQ(a->candidate_edge_count, b->candidate_edge_count);
  }
}

// A profile derived from the parent tour's equals the one built from every
// edge: along long chains of moves and kicks (which drain the parent's spare
// entries, the targeted 2-opt moves fastest), below and above the advanced
// dimension, with and without the candidate summary, and when the parent is
// no near relative at all.
TEST(TourProfile, DerivedFromParentEqualsFullBuild) {
  struct Case {
    std::size_t n;
    std::uint64_t threshold;
    bool summary;
  };
  // The cases cover a threshold below n, one above n, a run without the summary, and a 9-node tour
  // where n - 3 leaves a small range for the targeted cut.
  Case const cases[] = {{60, 40, true}, {400, 256, true}, {400, 1000, true}, {300, 100, false}, {9, 3, true}};
  for (auto const& c : cases) {
    AdapterCooperationSettings settings = testing::test_settings();
    settings.advanced_guidance_min_dimension = c.threshold;
    Metric metric = testing::random_points(c.n, c.n + 3);
    auto derived = testing::make_context(metric, testing::nearest_graph(metric, 6), settings);
    auto const full = testing::make_context(metric, testing::nearest_graph(metric, 6), settings);
    if (!c.summary) derived.candidate_summary.reset();
    Metric const& m = derived.metric();
    std::uint64_t rng = rng_state_from_seed(c.n);
    Tour parent = testing::shuffled_tour(m, 3);
    (void)tour_profile(derived, parent);
    std::vector<KickEdgeRecord> records;
    for (int step = 0; step < 300; ++step) {
      Tour child = parent;
      // Kinds 0-2 (3 in 8) cut the longest edge, 3-4 make a random 2-opt, 5 a double bridge, 6 a
      // random segment kick, and 7 an unrelated shuffled tour.
      std::uint64_t const kind = rng_draw(rng, 8);
      if (kind < 3) {
        // Cut the longest edge, so that pool entries leave and shorter ones come in.
        ProfileEdge const& top = tour_profile(derived, parent)->longest_edges.front();
        // The cut starts at the earlier position of the longest edge; j lies from i + 2 to i + n -
        // 1 mod n, so it is never i or i + 1.
        std::size_t const i = std::min((*parent.position)[top.a], (*parent.position)[top.b]);
        std::size_t const j = (i + 2 + rng_draw(rng, c.n - 3)) % c.n;
        (void)apply_two_opt(child, i, j, m);
      } else if (kind < 5) {
        (void)apply_two_opt(child, rng_draw(rng, c.n), rng_draw(rng, c.n), m);
      } else if (kind == 5) {
        (void)double_bridge_kick(m, child, rng, records);
      } else if (kind == 6) {
        (void)random_segment_kick(m, child, rng, records);
      } else {
        child = testing::shuffled_tour(m, 100 + static_cast<std::uint64_t>(step));
      }
      // The derived context is given the parent tour, while the full context builds the profile
      // from scratch for comparison.
      auto const got = tour_profile(derived, child, &parent);
      auto const want = tour_profile(full, child);
      ASSERT_EQ(got->longest_edges, want->longest_edges) << c.n << " step " << step;
      ASSERT_EQ(got->excess_edges, want->excess_edges) << c.n << " step " << step;
      ASSERT_EQ(got->edge_buckets, want->edge_buckets) << c.n << " step " << step;
      ASSERT_EQ(got->candidate_edge_count, want->candidate_edge_count) << c.n << " step " << step;
      // The child becomes the next parent, so any error carried from one derivation to the next
      // would show up along the chain.
      parent = std::move(child);
    }
  }
}

}  // namespace
}  // namespace trovane
