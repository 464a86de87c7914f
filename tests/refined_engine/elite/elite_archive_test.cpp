/*
 * Tests the elite archive, which holds up to a given capacity of scored tours in order of score,
 * one per identity. Feature vectors are clamped into bins between per-dimension bounds, and each
 * distinct bin vector is a niche; entries with no vector, or one of another length, claim no niche
 * but may still be kept. The tests pin the quota, bins and distances, the choice of kept entries,
 * and the order of niche representatives: each niche's holder first, then the rest. A randomized
 * run checks the invariants after every insert.
 */
#include "elite/elite_archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/rng.hpp"

namespace trovane {
namespace {

// Feature vectors looked up by identity; entries without one have none.
struct Features {
  // fn() captures this, so the Features object must outlive the returned function; unknown
  // identities give an empty vector.
  std::map<std::uint64_t, std::vector<std::int64_t>> by_identity;
  FeatureVectorOf fn() const {
    return [this](ScoredTour const& e) {
      auto it = by_identity.find(e.identity);
      return it == by_identity.end() ? std::vector<std::int64_t>{} : it->second;
    };
  }
};

// Cost is the negated score, hash equals identity, and a structure of 0 means the identity is
// used, so entries count as distinct structures unless one is given.
ScoredTour entry(std::uint64_t identity, std::int64_t score, std::uint64_t structure = 0, std::uint64_t slot = 0) {
  ScoredTour e;
  e.tour.cost = -score;
  e.tour.hash = identity;
  e.tour.order = std::make_shared<std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 1, 2});
  e.score = score;
  e.identity = identity;
  e.structure_key = structure == 0 ? identity : structure;
  e.slot = slot;
  return e;
}

std::vector<std::uint64_t> identities(std::vector<ScoredTour> const& entries) {
  std::vector<std::uint64_t> out;
  for (auto const& e : entries) out.push_back(e.identity);
  return out;
}
std::vector<std::uint64_t> identities(std::vector<ScoredTour const*> const& entries) {
  std::vector<std::uint64_t> out;
  for (auto const* e : entries) out.push_back(e->identity);
  return out;
}

TEST(EliteArchive, Quota) {
  struct Case {
    std::uint64_t capacity;
    std::uint64_t quota;
  };
  // The cases fit capacity / 4 with a floor of 1 for capacities 1 to 4: 8 gives 2 and 64 gives 16,
  // while 0 stays 0.
  for (auto const& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 1}, Case{8, 2}, Case{64, 16}}) {
    EXPECT_EQ(elite_quota(c.capacity), c.quota) << c.capacity;
  }
}

TEST(EliteArchive, CapacityZeroDisablesTheArchive) {
  Features f;
  f.by_identity[1] = {1, 2};
  EliteArchive archive = new_elite_archive(0);
  ScoredTour e = entry(1, -10);
  std::weak_ptr<std::vector<std::uint64_t>> order = e.tour.order;
  elite_insert(archive, f.fn(), std::move(e));
  // The archive was the only owner of the tour's array, so an expired pointer shows the entry was
  // dropped.
  EXPECT_TRUE(order.expired());  // the entry was released
  std::vector<ScoredTour> batch{entry(2, -5)};
  elite_insert_batch(archive, f.fn(), batch);
  EXPECT_TRUE(archive.entries.empty());
  EXPECT_FALSE(archive.feature_bounds.has_value());
}

TEST(EliteArchive, NicheExample) {
  // C = 4, quota 1; A..E in archive order with bins (0,0) (0,0) (1,0) (7,7) (1,0).
  Features f;
  f.by_identity[1] = {0, 0};    // A
  f.by_identity[2] = {0, 0};    // B
  f.by_identity[3] = {10, 0};   // C
  f.by_identity[4] = {70, 70};  // D
  f.by_identity[5] = {14, 5};   // E: bins (1, 0)
  EliteArchive archive = new_elite_archive(4);
  std::vector<ScoredTour> batch{entry(5, -50), entry(3, -30), entry(1, -10), entry(4, -40), entry(2, -20)};
  elite_insert_batch(archive, f.fn(), batch);
  // E has the worst score and the archive holds four entries, so E is left out. The bins fit (v -
  // min) * 7 / (max - min) rounded down over the range 0..70: E's 14 gives 1 and its 5 gives 0.
  EXPECT_EQ(identities(archive.entries), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(archive.niche_count, 3u);
  EXPECT_EQ(archive.niche_index.size(), 4u);
  EXPECT_EQ(archive.niche_index.at(4), (std::vector<std::int64_t>{7, 7}));
  // A, C and D each hold one of the three niches and come first; B shares A's niche and follows
  // them.
  EXPECT_EQ(identities(elite_niche_representatives(archive, f.fn())), (std::vector<std::uint64_t>{1, 3, 4, 2}));
  // Sharing: the kept entries hold the inserted tours' arrays.
  EXPECT_EQ(archive.entries[0].tour.order, batch[2].tour.order);
}

TEST(EliteArchive, BinsAndDistances) {
  Features f;
  f.by_identity[1] = {0, 5, -100};
  f.by_identity[2] = {70, 5, 100};
  f.by_identity[3] = {35, 5, 0};
  f.by_identity[4] = {-50, 5, 1000};  // outside the bounds: clamped
  f.by_identity[5] = {1, 2};          // another length
  EliteArchive archive = new_elite_archive(8);
  // The bounds come from the first three entries: 0..70, a constant 5 (bin 0), and -100..100.
  elite_insert_batch(archive, f.fn(), std::vector<ScoredTour>{entry(1, -1), entry(2, -2), entry(3, -3)});
  struct Case {
    std::uint64_t identity;
    std::optional<std::vector<std::int64_t>> bins;
  };
  Case const cases[] = {
      {1, std::vector<std::int64_t>{0, 0, 0}},
      {2, std::vector<std::int64_t>{7, 0, 7}},
      {3, std::vector<std::int64_t>{3, 0, 3}},
      {4, std::vector<std::int64_t>{0, 0, 7}},
      {5, std::nullopt},
      {6, std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(elite_feature_bins(archive, f.fn(), entry(c.identity, 0)), c.bins);
  // Distance is the sum of bin differences: 7 + 0 + 7 = 14 for entries 1 and 2, and 3 + 0 + 4 = 7
  // for entry 3 at (3,0,3) and entry 4 at (0,0,7).
  EXPECT_EQ(descriptor_distance(archive, f.fn(), entry(1, 0), entry(2, 0)), 14);
  EXPECT_EQ(descriptor_distance(archive, f.fn(), entry(3, 0), entry(4, 0)), 7);
  EXPECT_EQ(descriptor_distance(archive, f.fn(), entry(1, 0), entry(5, 0)), std::nullopt);
}

TEST(EliteArchive, OtherLengthVectorsClaimNoNicheButCanBeKept) {
  Features f;
  f.by_identity[1] = {1, 1};
  f.by_identity[2] = {1, 2, 3};
  EliteArchive archive = new_elite_archive(4);
  elite_insert(archive, f.fn(), entry(1, -10));
  elite_insert(archive, f.fn(), entry(2, -5));
  // Bounds are fixed by the first vector; the later three-value vector does not change the
  // dimension.
  EXPECT_EQ(archive.feature_bounds->dimension, 2u);
  EXPECT_EQ(archive.feature_bounds->minimums, (std::vector<std::int64_t>{1, 1}));
  // Entry 2 scores better (-5 above -10), so it comes first even though it holds no niche.
  EXPECT_EQ(identities(archive.entries), (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(archive.niche_count, 1u);
  EXPECT_FALSE(archive.niche_index.contains(2));
  // Holder of the only niche first, then the rest.
  EXPECT_EQ(identities(elite_niche_representatives(archive, f.fn())), (std::vector<std::uint64_t>{1, 2}));
}

TEST(EliteArchive, RepeatedIdentityKeepsTheBetter) {
  Features f;
  EliteArchive archive = new_elite_archive(4);
  elite_insert(archive, f.fn(), entry(7, -20, 0, 3));
  elite_insert(archive, f.fn(), entry(7, -20, 0, 1));
  elite_insert(archive, f.fn(), entry(7, -30, 0, 0));
  ASSERT_EQ(archive.entries.size(), 1u);
  // The equal score with slot 1 displaced slot 3, and the lower score -30 was ignored.
  EXPECT_EQ(archive.entries[0].slot, 1u);
}

TEST(EliteArchive, IdenticalFeaturesFormOneNiche) {
  Features f;
  for (std::uint64_t id = 1; id <= 10; ++id) f.by_identity[id] = {4, 4, 4};
  EliteArchive archive = new_elite_archive(6);
  for (std::uint64_t id = 10; id >= 1; --id) elite_insert(archive, f.fn(), entry(id, -static_cast<std::int64_t>(id)));
  // Inserted worst first, the six best scores remain; with every dimension constant, all entries
  // share bin 0.
  EXPECT_EQ(identities(archive.entries), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(archive.niche_count, 1u);
  for (auto const& [id, bins] : archive.niche_index) EXPECT_EQ(bins, (std::vector<std::int64_t>{0, 0, 0}));
}

TEST(EliteArchive, WithoutBoundsDistinctStructuresComeFirst) {
  Features f;  // no feature vectors at all
  EliteArchive archive = new_elite_archive(3);
  std::vector<ScoredTour> batch{entry(1, -1, 100), entry(2, -2, 100), entry(3, -3, 200), entry(4, -4, 300),
                                entry(5, -5, 300)};
  elite_insert_batch(archive, f.fn(), batch);
  // With no features the structure keys decide: 2 repeats 1's key 100 and 5 repeats 4's key 300,
  // so 3 is kept before them.
  EXPECT_EQ(identities(archive.entries), (std::vector<std::uint64_t>{1, 3, 4}));
  EXPECT_EQ(archive.niche_count, 0u);
  EXPECT_TRUE(archive.niche_index.empty());
  archive.capacity = 4;
  elite_rebuild_archive(archive, f.fn());
  // Raising the capacity and rebuilding does not bring back 2 or 5.
  EXPECT_EQ(archive.entries.size(), 3u);  // dropped entries are gone for good
  EXPECT_EQ(identities(elite_niche_representatives(archive, f.fn())), (std::vector<std::uint64_t>{1, 3, 4}));
}

TEST(EliteArchive, RandomizedInvariants) {
  Features f;
  std::uint64_t rng = rng_state_from_seed(12345);
  std::uint64_t const capacities[] = {1, 3, 5, 16};
  for (std::uint64_t const capacity : capacities) {
    EliteArchive archive = new_elite_archive(capacity);
    for (int step = 0; step < 1500; ++step) {
      std::uint64_t const id = rng_draw(rng, 200) + 1;
      // About one identity in ten gets no vector, and one vector in twenty has two values, which
      // may not match the archive's dimension.
      if (!f.by_identity.contains(id) && rng_draw(rng, 10) != 0) {
        std::uint64_t const len = rng_draw(rng, 20) == 0 ? 2 : 3;
        std::vector<std::int64_t> v;
        for (std::uint64_t k = 0; k < len; ++k) v.push_back(static_cast<std::int64_t>(rng_draw(rng, 1000)) - 500);
        f.by_identity[id] = v;
      }
      ScoredTour e = entry(id, -static_cast<std::int64_t>(rng_draw(rng, 50)), rng_draw(rng, 6) + 1, rng_draw(rng, 4));
      if (rng_draw(rng, 4) == 0) {
        // Each batch holds a duplicate identity and a neighbour one point worse, so batch
        // insertion has to resolve repeats within the batch itself.
        std::vector<ScoredTour> batch{e, entry(id % 200 + 1, e.score - 1), entry(id, e.score)};
        elite_insert_batch(archive, f.fn(), batch);
      } else {
        elite_insert(archive, f.fn(), std::move(e));
      }

      auto const& entries = archive.entries;
      ASSERT_LE(entries.size(), capacity);
      std::set<std::uint64_t> ids;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_TRUE(ids.insert(entries[i].identity).second);
        if (i > 0) {
          ASSERT_FALSE(elite_order_before(entries[i], entries[i - 1]));
        }
      }
      std::set<std::vector<std::int64_t>> niches;
      for (auto const& e2 : entries) {
        auto const bins = elite_feature_bins(archive, f.fn(), e2);
        if (bins) {
          niches.insert(*bins);
          for (std::int64_t b : *bins) ASSERT_TRUE(b >= 0 && b <= kEliteMaxBin);
        }
        // niche_index must list exactly the kept entries that have bins.
        ASSERT_EQ(archive.niche_index.contains(e2.identity), bins.has_value());
      }
      ASSERT_EQ(archive.niche_count, niches.size());

      // The representatives must be a permutation of the entries, with the first holder of each
      // niche ahead of every entry that holds none.
      auto const reps = elite_niche_representatives(archive, f.fn());
      ASSERT_EQ(reps.size(), entries.size());
      std::set<std::uint64_t> rep_ids;
      std::set<std::vector<std::int64_t>> held;
      bool holders_done = false;
      for (auto const* r : reps) {
        ASSERT_TRUE(rep_ids.insert(r->identity).second);
        auto const bins = elite_feature_bins(archive, f.fn(), *r);
        bool const holder = bins && held.insert(*bins).second;
        if (holder) {
          ASSERT_FALSE(holders_done) << "a niche holder after the rest";
        } else {
          holders_done = true;
        }
      }
      ASSERT_EQ(held.size(), niches.size());
    }
  }
}

}  // namespace
}  // namespace trovane
