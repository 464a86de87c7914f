/*
 * Tests candidate ranking: how a beam width splits into five admission quotas, when one candidate
 * dominates another, the comparison orders and their tie-breakers, and rank_and_admit_candidates.
 * That function drops duplicate states, marks visited tours, tracks recent structure keys, updates
 * diagnostics and admits up to the width. The fixture builds eight shuffled tours over random
 * points, so the expected orders come from the tours' own costs through hashes_by_cost rather than
 * fixed hashes.
 */
#include "core/candidate_ranking.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/tour_profile.hpp"
#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

TEST(CandidateRanking, AdmissionQuotas) {
  struct Case {
    std::uint64_t width;
    std::array<std::uint64_t, 5> quotas;
  };
  // Up to width 5 the quotas fill one slot each in the order 0, 3, 1, 2, 4; beyond that slot 0
  // grows fastest, as in 10 giving 4, 2, 2, 1, 1. In every row the quotas sum to the width.
  for (Case const& c : std::vector<Case>{{0, {0, 0, 0, 0, 0}},
                                         {1, {1, 0, 0, 0, 0}},
                                         {2, {1, 0, 0, 1, 0}},
                                         {3, {1, 1, 0, 1, 0}},
                                         {4, {1, 1, 1, 1, 0}},
                                         {5, {1, 1, 1, 1, 1}},
                                         {6, {2, 1, 1, 1, 1}},
                                         {10, {4, 2, 2, 1, 1}},
                                         {12, {4, 2, 2, 2, 2}},
                                         {13, {5, 2, 2, 2, 2}}}) {
    EXPECT_EQ(admission_quotas(c.width), c.quotas) << "beam width " << c.width;
  }
}

// Sets longest_edge_cost and its negation together so the two agree; slot, seen and novel stay as
// the default-constructed candidate has them.
BeamCandidate candidate(std::int64_t score, std::int64_t gap, std::int64_t longest, std::int64_t priority) {
  BeamCandidate c;
  c.entry.score = score;
  c.bound_gap = gap;
  c.longest_edge_cost = longest;
  c.neg_longest_edge_cost = -longest;
  c.priority = priority;
  return c;
}

TEST(CandidateRanking, Dominance) {
  struct Case {
    std::string name;
    BeamCandidate x, y;
    bool x_dominates, y_dominates;
  };
  // In these cases a higher score and priority and a lower gap and longest edge count as better.
  // Equal candidates dominate in neither direction, and a trade-off such as a better score with a
  // worse gap leaves both undominated.
  std::vector<Case> const cases = {
      {"lower priority only", candidate(-10, 10, 5, 30), candidate(-10, 10, 5, 2), true, false},
      {"all equal", candidate(-10, 10, 5, 30), candidate(-10, 10, 5, 30), false, false},
      {"better score, worse gap", candidate(-9, 11, 5, 30), candidate(-10, 10, 5, 30), false, false},
      {"better everywhere", candidate(-9, 9, 4, 31), candidate(-10, 10, 5, 30), true, false},
      {"shorter longest edge", candidate(-10, 10, 5, 30), candidate(-10, 10, 6, 30), true, false},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(candidate_dominates(c.x, c.y), c.x_dominates) << c.name;
    EXPECT_EQ(candidate_dominates(c.y, c.x), c.y_dominates) << c.name;
  }
}

TEST(CandidateRanking, OrderFallsBackToSlotAndVariantsLeadWithTheirKey) {
  BeamCandidate a = candidate(-10, 10, 5, 30);
  BeamCandidate b = candidate(-10, 10, 5, 30);
  a.entry.slot = 1;
  b.entry.slot = 0;
  // A negative result means the first argument ranks ahead. With all measures equal, slot 0 comes
  // first; an unseen candidate then comes before a seen one, even from the later slot.
  EXPECT_TRUE(compare_candidates(a, b) > 0);
  a.seen = false;
  b.seen = true;
  EXPECT_TRUE(compare_candidates(a, b) < 0);
  BeamCandidate worse_score_fresh = candidate(-11, 10, 5, 30);
  worse_score_fresh.novel = true;
  BeamCandidate better_score_repeated = candidate(-10, 10, 5, 30);
  better_score_repeated.novel = false;
  // Plain comparison puts the better score first whatever its novelty, while the by-novelty order
  // puts the fresh candidate first. The other variants lead with a lower gap, a higher priority or
  // a shorter longest edge, each outranking a better score.
  EXPECT_TRUE(compare_candidates(worse_score_fresh, better_score_repeated) > 0);
  EXPECT_TRUE(compare_candidates_by_novelty(worse_score_fresh, better_score_repeated) < 0);
  EXPECT_TRUE(compare_candidates_by_gap(candidate(-11, 9, 5, 0), candidate(-10, 10, 5, 0)) < 0);
  EXPECT_TRUE(compare_candidates_by_priority(candidate(-11, 9, 5, 9), candidate(-10, 10, 5, 0)) < 0);
  EXPECT_TRUE(compare_candidates_by_longest_edge(candidate(-11, 9, 4, 0), candidate(-10, 10, 5, 0)) < 0);
}

class RankFixture : public ::testing::Test {
 protected:
  // Tours are shuffled with seeds 1 to 8, so tours_[i] comes from seed i + 1.
  RankFixture()
      : metric_(testing::random_points(14, 21)),
        context_(testing::make_context(metric_, testing::nearest_graph(metric_, 5), testing::run_test_settings())) {
    for (std::uint64_t seed = 1; seed <= 8; ++seed) tours_.push_back(testing::shuffled_tour(context_.metric(), seed));
  }
  // Copies the chosen tours into states and uses each tour's hash as the state's identity, so
  // repeating an index repeats both.
  std::vector<BeamState> states(std::vector<std::size_t> const& which) const {
    std::vector<BeamState> out;
    for (std::size_t i : which) {
      BeamState s;
      s.tour = tours_[i];
      s.identity = tours_[i].hash;
      out.push_back(s);
    }
    return out;
  }
  static std::vector<std::uint64_t> hashes(std::vector<BeamState> const& states) {
    std::vector<std::uint64_t> out;
    for (auto const& s : states) out.push_back(s.tour.hash);
    return out;
  }
  // The sort is stable, so tours of equal cost keep their index order, the same tie-break the
  // ranking is expected to give.
  std::vector<std::uint64_t> hashes_by_cost(std::vector<std::size_t> which) const {
    std::stable_sort(which.begin(), which.end(), [&](std::size_t a, std::size_t b) { return tours_[a].cost < tours_[b].cost; });
    std::vector<std::uint64_t> out;
    for (std::size_t i : which) out.push_back(tours_[i].hash);
    return out;
  }

  Metric metric_;
  SearchContext context_;
  std::vector<Tour> tours_;
  std::unordered_set<std::uint64_t> no_visits_;
};

TEST_F(RankFixture, EmptyInputOrZeroWidthChangesNothing) {
  EngineDiagnostics diagnostics;
  RecentSet recent;
  recent.capacity = 8;
  // A width of 0, or no states at width 4, returns nothing and leaves both the diagnostics and the
  // recent ring untouched.
  EXPECT_TRUE(rank_and_admit_candidates(context_, states({0, 1}), 0, 32, &recent, no_visits_, nullptr, diagnostics).empty());
  EXPECT_TRUE(rank_and_admit_candidates(context_, {}, 4, 32, &recent, no_visits_, nullptr, diagnostics).empty());
  EXPECT_EQ(diagnostics, EngineDiagnostics{});
  EXPECT_TRUE(recent.ring.empty());
}

TEST_F(RankFixture, FewSurvivorsAreAllAdmittedBestFirstAndDuplicatesDropped) {
  EngineDiagnostics diagnostics;
  std::unordered_set<std::uint64_t> visited = {tours_[1].hash};
  RecentSet recent;
  recent.capacity = 8;
  // Index 0 appears twice and counts once as a duplicate state and hash; tour 1 is in visited and
  // counts as revisited. The three distinct structure keys are new and all go into the recent
  // ring.
  auto admitted = rank_and_admit_candidates(context_, states({0, 1, 0, 2}), 4, 32, &recent, visited, nullptr, diagnostics);
  EXPECT_EQ(diagnostics.duplicate_states, 1u);
  EXPECT_EQ(diagnostics.duplicate_hashes, 1u);
  EXPECT_EQ(diagnostics.revisited_tours, 1u);
  EXPECT_EQ(diagnostics.novel_structures, 3u);
  // The seen tour is admitted too, ranked behind unseen ones of equal score only.
  EXPECT_EQ(hashes(admitted), hashes_by_cost({0, 1, 2}));
  EXPECT_EQ(recent.ring.size(), 3u);
}

TEST_F(RankFixture, WidthOneSkipsSeenUnlessAllAreSeen) {
  std::vector<std::uint64_t> by_cost = hashes_by_cost({0, 1, 2, 3});
  EngineDiagnostics diagnostics;
  std::unordered_set<std::uint64_t> visited = {by_cost[0]};
  // With width 1 the cheapest tour is visited, so the next cheapest is admitted; once all four are
  // visited the cheapest is taken anyway.
  auto admitted = rank_and_admit_candidates(context_, states({0, 1, 2, 3}), 1, 32, nullptr, visited, nullptr, diagnostics);
  ASSERT_EQ(admitted.size(), 1u);
  EXPECT_EQ(admitted[0].tour.hash, by_cost[1]);

  std::unordered_set<std::uint64_t> all(by_cost.begin(), by_cost.end());
  admitted = rank_and_admit_candidates(context_, states({0, 1, 2, 3}), 1, 32, nullptr, all, nullptr, diagnostics);
  ASSERT_EQ(admitted.size(), 1u);
  EXPECT_EQ(admitted[0].tour.hash, by_cost[0]);
}

TEST_F(RankFixture, RecentStructuresLoseTheBonusAndAreCountedOncePerCall) {
  std::uint64_t const key = tour_structure_key(context_, tours_[0], 32);
  RecentSet recent;
  recent.capacity = 8;
  // Tour 0's structure key goes into the recent set before ranking, so tour 0 counts as a repeated
  // structure; its key also gets weight 1 in the learning state's other_weights.
  ASSERT_TRUE(recent_set_insert(recent, key));
  LearningState learning = new_learning_state(1024);
  EngineDiagnostics diagnostics;
  auto admitted =
      rank_and_admit_candidates(context_, states({0, 1}), 4, 32, &recent, no_visits_, &learning, diagnostics);
  EXPECT_EQ(admitted.size(), 2u);
  EXPECT_EQ(diagnostics.repeated_structures, 1u);
  EXPECT_EQ(diagnostics.novel_structures, 1u);  // only tour 1's key is new to the recent set
  EXPECT_EQ(learning.other_weights.at(key), 1);
}

TEST_F(RankFixture, ManySurvivorsFillTheWidthWithDistinctTours) {
  for (std::uint64_t width : {2u, 3u, 5u, 6u}) {
    EngineDiagnostics diagnostics;
    // With eight distinct tours and no visits, every width is filled exactly, and costs never
    // decrease along the admitted list.
    auto admitted = rank_and_admit_candidates(context_, states({0, 1, 2, 3, 4, 5, 6, 7}), width, 32, nullptr,
                                              no_visits_, nullptr, diagnostics);
    ASSERT_EQ(admitted.size(), width);
    // Plain rank always takes the best; the result is in ranking order.
    EXPECT_EQ(admitted[0].tour.hash, hashes_by_cost({0, 1, 2, 3, 4, 5, 6, 7})[0]);
    for (std::size_t i = 1; i < admitted.size(); ++i) EXPECT_LE(admitted[i - 1].tour.cost, admitted[i].tour.cost);
  }
}

}  // namespace
}  // namespace trovane
