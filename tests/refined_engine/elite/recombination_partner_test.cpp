/*
 * Tests choose_recombination_partner on archives whose feature vectors come from a map keyed by
 * identity, where an unknown identity yields an empty vector. One test covers eligibility: an
 * empty archive, an archive holding only the current tour, a partner reached through the
 * same-structure fallback, and an entry with another structure winning over it. Another test
 * covers how the draw and the pair statistics in an OperatorBudget decide when the archive has no
 * feature bounds. The last shows that descriptor distance outranks pair history.
 */
#include "elite/recombination_partner.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "operator_budget/pair_statistics.hpp"

namespace trovane {
namespace {

struct Features {
  std::map<std::uint64_t, std::vector<std::int64_t>> by_identity;
  // The lambda captures this, so the Features object must outlive every callback it returns and
  // every archive call that uses one.
  FeatureVectorOf fn() const {
    return [this](ScoredTour const& e) {
      auto it = by_identity.find(e.identity);
      return it == by_identity.end() ? std::vector<std::int64_t>{} : it->second;
    };
  }
};

ScoredTour entry(std::uint64_t identity, std::int64_t score, std::uint64_t structure) {
  ScoredTour e;
  // The cost is the negated score, so a higher score means a cheaper tour; the identity is also
  // used as the tour hash.
  e.tour.cost = -score;
  e.tour.hash = identity;
  e.score = score;
  e.identity = identity;
  e.structure_key = structure;
  return e;
}

// A missing partner is reported as 0, and no test entry uses identity 0.
std::uint64_t chosen(ScoredTour const* e) { return e == nullptr ? 0 : e->identity; }

TEST(RecombinationPartner, Eligibility) {
  Features f;
  OperatorBudget const budget = new_operator_budget(16);
  ScoredTour const current = entry(1, -10, 100);
  EliteArchive empty = new_elite_archive(8);
  EXPECT_EQ(choose_recombination_partner(f.fn(), empty, current, 0, budget), nullptr);

  EliteArchive self = new_elite_archive(8);
  elite_insert(self, f.fn(), current);
  // The only entry is the current tour itself, so there is no partner for any draw.
  EXPECT_EQ(choose_recombination_partner(f.fn(), self, current, 5, budget), nullptr);

  // Same structure, other identity: eligible through the fallback.
  elite_insert(self, f.fn(), entry(2, -20, 100));
  EXPECT_EQ(chosen(choose_recombination_partner(f.fn(), self, current, 5, budget)), 2u);

  // An entry with another structure takes precedence over the fallback.
  elite_insert(self, f.fn(), entry(3, -30, 300));
  for (std::uint64_t draw = 0; draw < 4; ++draw) {
    EXPECT_EQ(chosen(choose_recombination_partner(f.fn(), self, current, draw, budget)), 3u);
  }
}

TEST(RecombinationPartner, WithoutBoundsTheDrawAndPairScoresDecide) {
  Features f;
  OperatorBudget budget = new_operator_budget(16);
  EliteArchive archive = new_elite_archive(8);
  // Entries 2, 3 and 4 get structure keys 20, 30 and 40. The current tour has structure 10, so
  // pair statistics are looked up as (10, 20), (10, 30) and (10, 40).
  for (std::uint64_t id = 2; id <= 4; ++id) elite_insert(archive, f.fn(), entry(id, -static_cast<std::int64_t>(id), id * 10));
  ScoredTour const current = entry(1, 0, 10);
  // All untried (16): the first candidate of the scan wins.
  struct Case {
    std::uint64_t draw;
    std::uint64_t partner;
  };
  // The expected partners fit a scan that starts at the draw modulo the three candidates.
  // UINT64_MAX is divisible by 3, so it starts at entry 2, like draw 0 and draw 3.
  for (auto const& c : {Case{0, 2}, Case{1, 3}, Case{2, 4}, Case{3, 2}, Case{UINT64_MAX, 2}}) {
    EXPECT_EQ(chosen(choose_recombination_partner(f.fn(), archive, current, c.draw, budget)), c.partner) << c.draw;
  }
  // A history scoring 10 loses to untried pairs; one scoring above 16 wins
  // regardless of the scan order.
  OperatorStats& weak = pair_stats_entry(budget, 10, 20);
  weak.trials = 10;
  weak.final_gains = 2;  // 44 * 2 / 10 = 8
  weak.parent_gains = 1; // + 1
  // Pair (10, 20) now scores 9, below the 16 of an untried pair, so draw 0 skips entry 2 and takes
  // the next untried candidate, 3.
  EXPECT_EQ(chosen(choose_recombination_partner(f.fn(), archive, current, 0, budget)), 3u);
  OperatorStats& strong = pair_stats_entry(budget, 10, 40);
  strong.trials = 2;
  strong.admissions = 1;  // 36
  strong.final_gains = 1; // 22
  // Pair (10, 40) now scores above 16, so entry 4 wins for every starting position of the scan.
  for (std::uint64_t draw = 0; draw < 3; ++draw) {
    EXPECT_EQ(chosen(choose_recombination_partner(f.fn(), archive, current, draw, budget)), 4u);
  }
  // The pair key is ordered: history of (40, 10) does not count for (10, 40).
  OperatorBudget reversed = new_operator_budget(16);
  // The copied history sits under (40, 10), which is never looked up for the current tour; every
  // pair stays untried and draw 0 picks entry 2 again.
  pair_stats_entry(reversed, 40, 10) = strong;
  EXPECT_EQ(chosen(choose_recombination_partner(f.fn(), archive, current, 0, reversed)), 2u);
}

TEST(RecombinationPartner, DistanceComesFirst) {
  Features f;
  // Identities double as structure keys here, so the pair for current tour 1 and entry 4 is (1,
  // 4). Seen from bins (0, 0), entry 3 at (70, 70) is the farthest.
  f.by_identity[1] = {0, 0};
  f.by_identity[2] = {10, 10};
  f.by_identity[3] = {70, 70};
  f.by_identity[4] = {35, 35};
  f.by_identity[5] = {1, 2, 3};  // no bins: distance 0
  OperatorBudget budget = new_operator_budget(16);
  EliteArchive archive = new_elite_archive(8);
  for (std::uint64_t id = 1; id <= 5; ++id) elite_insert(archive, f.fn(), entry(id, -static_cast<std::int64_t>(id), id));
  ScoredTour const current = archive.entries[0];  // identity 1, bins (0, 0)
  OperatorStats& great = pair_stats_entry(budget, 1, 4);
  great.trials = 1;
  great.commits = 1;
  // Entry 4 has a committed history with the current tour, yet the farthest entry, 3, is chosen
  // for every draw.
  for (std::uint64_t draw = 0; draw < 4; ++draw) {
    EXPECT_EQ(chosen(choose_recombination_partner(f.fn(), archive, current, draw, budget)), 3u);
  }
  // One eligible entry is returned whatever its distance and score.
  OperatorStats& bad = pair_stats_entry(budget, 1, 5);
  bad.trials = 10;
  bad.flagged_uses = 5;
  bad.uses = 5;
  std::vector<ScoredTour const*> one{&archive.entries.back()};
  // With a one-element candidate list, entry 5 comes back even though pair (1, 5) has ten trials
  // with flagged uses.
  EXPECT_EQ(chosen(pick_partner_by_distance(f.fn(), archive, current, 3, one, budget)), 5u);
}

}  // namespace
}  // namespace trovane
