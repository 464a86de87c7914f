/*
 * Checks that elite archive operations give the same results whether feature vectors come from the
 * search context itself or from a callback that calls tour_feature_vector on that same context.
 * Six shuffled tours are scored and fed to two archives of capacity 4 in the same way: the first
 * three as one batch, the rest one at a time. The test then compares entries, feature bins, niche
 * counts, partner choice and descriptor distance between the two archives.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/tour_profile.hpp"
#include "elite/elite_archive.hpp"
#include "elite/recombination_partner.hpp"
#include "tests/refined_engine/core/context_fixture.hpp"

namespace trovane {
namespace {

ScoredTour scored(SearchContext const& context, Tour tour) {
  ScoredTour e;
  // The score comes from the tour cost and the identity from the tour hash, so two tours with
  // equal hashes count as one entry.
  e.score = score_of_cost(tour.cost);
  e.identity = tour.hash;
  // The structure key is computed while the tour is still in place; the move into e.tour has to
  // come after this, or the key would be read from a moved-from tour.
  e.structure_key = tour_structure_key(context, tour, 12);
  e.tour = std::move(tour);
  return e;
}

TEST(EliteContext, UsesTheContextFeatureVectors) {
  Metric metric = testing::random_points(12, 5);
  SearchContext const context = testing::make_context(metric, testing::nearest_graph(metric, 4), testing::test_settings());
  std::vector<ScoredTour> tours;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) tours.push_back(scored(context, testing::shuffled_tour(metric, seed)));
  EliteArchive by_context = new_elite_archive(4);
  EliteArchive by_callback = new_elite_archive(4);
  // The callback rebuilds the vector from the same context on every call, so any difference
  // between the archives would come from the two overloads, not from the features.
  FeatureVectorOf const features = [&](ScoredTour const& e) {
    std::vector<std::int64_t> v;
    tour_feature_vector(context, e.tour, v);
    return v;
  };
  // Both archives get the same batch prefix and then the same single inserts in the same order, so
  // their entry lists can be compared index by index.
  elite_insert_batch(by_context, context, std::span<ScoredTour const>(tours).first(3));
  elite_insert_batch(by_callback, features, std::span<ScoredTour const>(tours).first(3));
  for (std::size_t i = 3; i < tours.size(); ++i) {
    elite_insert(by_context, context, tours[i]);
    elite_insert(by_callback, features, tours[i]);
  }
  ASSERT_TRUE(by_context.feature_bounds.has_value());
  EXPECT_EQ(by_context.feature_bounds->dimension, 4u);  // below the advanced-guidance dimension
  ASSERT_EQ(by_context.entries.size(), by_callback.entries.size());
  for (std::size_t i = 0; i < by_context.entries.size(); ++i) {
    EXPECT_EQ(by_context.entries[i].identity, by_callback.entries[i].identity);
    EXPECT_EQ(elite_feature_bins(by_context, context, by_context.entries[i]),
              elite_feature_bins(by_callback, features, by_callback.entries[i]));
  }
  EXPECT_EQ(by_context.niche_count, by_callback.niche_count);
  EXPECT_EQ(elite_niche_representatives(by_context, context).size(), by_context.entries.size());
  OperatorBudget const budget = new_operator_budget(16);
  // Both overloads get draw 3 and the same budget, so equal pointers show that they choose the
  // same entry; the partner must also differ in identity from the current tour.
  ScoredTour const* partner = choose_recombination_partner(context, by_context, tours[0], 3, budget);
  ScoredTour const* same = choose_recombination_partner(features, by_context, tours[0], 3, budget);
  EXPECT_EQ(partner, same);
  ASSERT_NE(partner, nullptr);
  EXPECT_NE(partner->identity, tours[0].identity);
  EXPECT_EQ(descriptor_distance(by_context, context, tours[0], *partner),
            descriptor_distance(by_context, features, tours[0], *partner));
}

}  // namespace
}  // namespace trovane
