#include "core/stagnation_response.hpp"

#include <gtest/gtest.h>

#include "core/recombination.hpp"
#include "core/run_config.hpp"
#include "core/search_context.hpp"
#include "elite/elite_archive.hpp"
#include "operator_budget/operator_statistics.hpp"
#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

TEST(StagnationResponse, BandStrengthAndEntryScale) {
  struct Strength {
    std::uint8_t band;
    std::uint64_t x, strength;
  };
  for (auto const& c : {Strength{0, 9, 1}, Strength{1, 2, 2}, Strength{1, 3, 3}, Strength{2, 1, 4}, Strength{2, 3, 6},
                        Strength{2, 9, 7}, Strength{3, 1, 8}, Strength{3, 5, 20}}) {
    EXPECT_EQ(band_strength(c.band, c.x), c.strength) << int(c.band) << " " << c.x;
  }
  struct Scale {
    std::uint64_t i, length, ks, scale;
  };
  for (auto const& c : {Scale{0, 1, 2, 3}, Scale{0, 4, 2, 3}, Scale{3, 4, 2, 9}, Scale{4, 10, 2, 6},
                        Scale{12, 13, 1, 7}}) {
    EXPECT_EQ(entry_kick_scale(c.i, c.length, c.ks), c.scale) << c.i << " " << c.length;
  }
}

std::uint64_t total_attempts(std::vector<PlannedPerturbation> const& plan) {
  std::uint64_t sum = 0;
  for (auto const& p : plan) sum += p.attempts;
  return sum;
}

std::vector<PlannedPerturbation> four_kinds() {
  std::vector<PlannedPerturbation> plan(4);
  plan[0].key = {3, 0};
  plan[1].key = {2, 0};
  plan[2].key = {5, kSecondPassVariant};
  plan[3].key = {1, 0};
  return plan;
}

TEST(StagnationResponse, AttemptShareExploresThenCaps) {
  OperatorBudget budget = new_operator_budget(16);
  auto plan = four_kinds();
  share_perturbation_attempts(plan, budget, 8, 500000);
  EXPECT_EQ(total_attempts(plan), 8u);
  for (auto const& p : plan) {
    EXPECT_GE(p.attempts, 1u);  // every kind without statistics explores once
    EXPECT_LE(p.attempts, 4u);
  }

  // A dominant kind is cut to the cap and the rest goes to the others.
  for (int use = 0; use < 40; ++use) {
    budget_record_outcome(budget, {1, 0}, 5, false, 1);
    budget.perturbation_recent[{1, 0}].trials += 5;
    budget.perturbation_recent[{1, 0}].final_gains += 5;
  }
  for (std::uint16_t kind : {2, 3, 5}) {
    PerturbationKey const key{kind, static_cast<std::uint16_t>(kind == 5 ? kSecondPassVariant : 0)};
    for (int use = 0; use < 40; ++use) budget_record_outcome(budget, key, 0, true, 1);
    budget.perturbation_recent[key].trials += 8;
  }
  auto capped = four_kinds();
  share_perturbation_attempts(capped, budget, 8, 500000);
  EXPECT_EQ(total_attempts(capped), 8u);
  EXPECT_EQ(capped[3].attempts, 4u);
  auto uncapped = four_kinds();
  share_perturbation_attempts(uncapped, budget, 8, 1000000);
  EXPECT_EQ(total_attempts(uncapped), 8u);
  EXPECT_GT(uncapped[3].attempts, 4u);
}

struct RunFixture {
  std::shared_ptr<testing::FakeKls> kls = std::make_shared<testing::FakeKls>();
  SearchContext context;
  RunState run;

  RunFixture(std::size_t n, EngineConfig config, std::vector<std::uint64_t> seeds = {4})
      : context(make(n, kls)), run(make_run(context, config, seeds)) {}

  static SearchContext make(std::size_t n, std::shared_ptr<testing::FakeKls> kls) {
    Metric metric = testing::random_points(n, 31);
    return testing::make_context(metric, testing::nearest_graph(metric, 6), testing::test_settings(), kls);
  }
  static RunState make_run(SearchContext const& context, EngineConfig const& config,
                           std::vector<std::uint64_t> const& seeds) {
    std::vector<Tour> tours;
    for (auto s : seeds) tours.push_back(testing::shuffled_tour(context.metric(), s));
    return new_run_state(context, tours, normalize_refined_settings(config), 0, StopState{}, 9);
  }
};

TEST(StagnationResponse, PlanFollowsTheArchiveAndTheLimits) {
  EngineConfig config;
  config.recombination_candidate_limit = 0;
  RunFixture f(30, config);
  auto kinds = [&](EngineConfig const& c) {
    std::vector<std::uint16_t> out;
    for (auto const& p : plan_perturbation_kinds(f.run, c)) out.push_back(p.key.kind);
    return out;
  };
  EXPECT_EQ(kinds(f.run.config), (std::vector<std::uint16_t>{2, 1}));
  EngineConfig with = f.run.config;
  with.recombination_candidate_limit = 2;
  with.second_pass_enabled = true;
  EXPECT_EQ(kinds(with), (std::vector<std::uint16_t>{3, 2, 5, 1}));
  f.run.elite.entries.clear();
  EXPECT_EQ(kinds(with), (std::vector<std::uint16_t>{2, 5, 1}));
}

TEST(StagnationResponse, ReplacesTheBeamAndResetsStagnation) {
  EngineConfig config;
  config.beam_width = 3;
  config.candidates_per_state = 4;
  RunFixture f(30, config, {4, 5, 6});
  f.run.stagnation = 7;
  stagnation_response(f.run, f.context, f.run.config);
  EXPECT_EQ(f.run.stagnation, 0u);
  EXPECT_EQ(f.run.diagnostics.stagnation_responses, 1u);
  EXPECT_FALSE(f.run.beam.empty());
  EXPECT_LE(f.run.beam.size(), 3u);
  EXPECT_EQ(f.run.partner_restart, 0);  // the archive had entries
  EXPECT_GT(f.run.diagnostics.counter_h, 0u);
  EXPECT_FALSE(f.run.operator_budget.perturbation_totals.empty());
}

TEST(Recombination, IdenticalParentsWalkBackToTheParent) {
  RunFixture f(25, EngineConfig{});
  Tour const parent = testing::shuffled_tour(f.context.metric(), 8);
  UnionGraph const graph = build_union_graph(parent.nodes(), parent.nodes());
  for (auto const& neighbours : graph) {
    ASSERT_EQ(neighbours.size(), 2u);
    for (auto const& [node, multiplicity] : neighbours) EXPECT_EQ(multiplicity, 2);
  }
  for (std::uint64_t start : {0u, 7u, 24u}) {
    auto child = edge_union_walk(f.context, graph, start, start);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->hash, parent.hash);
  }
}

TEST(Recombination, ChildrenOfTwoParentsAreToursFromTheUnion) {
  EngineConfig config;
  config.beam_width = 2;
  RunFixture f(25, config, {4, 5});
  ASSERT_EQ(f.run.elite.entries.size(), 2u);
  ScoredTour const entry = f.run.beam[0];
  std::vector<BeamState> states;
  PlannedRecombination plan;
  plan.children = 1;
  plan.strength = 3;
  ASSERT_TRUE(recombine_with_partner(f.run, f.context, f.run.config, entry, 0, 77, plan, states));
  ASSERT_EQ(states.size(), 1u);  // k = 1: the cheapest distinct child only
  BeamState const& child = states[0];
  EXPECT_TRUE(check_tour_caches(child.tour, f.context.metric()));
  EXPECT_EQ(operator_key_of_word(child.provenance->operator_word), (OperatorKey{5, 0}));
  EXPECT_EQ(perturbation_key_of_word(child.provenance->operator_word), (PerturbationKey{3, 0}));
  EXPECT_EQ(child.provenance->partner_structure_key, f.run.beam[1].structure_key);
  EXPECT_EQ(f.run.operator_budget.perturbation_totals.at({3, 0}).uses, 1u);
  EXPECT_EQ(f.run.operator_budget.pair_stats.size(), 1u);
  EXPECT_EQ(f.kls->gpx2_calls, 0);  // below the GPX2 dimension
}

TEST(Restart, BeamOfOneKeepsOnlyTheBest) {
  EngineConfig config;
  config.beam_width = 1;
  RunFixture f(30, config);
  std::uint64_t const rng = f.run.rng;
  f.run.stagnation = 5;
  restart_from_elite(f.run, f.context, f.run.config);
  ASSERT_EQ(f.run.beam.size(), 1u);
  EXPECT_EQ(f.run.beam[0].identity, f.run.best.identity);
  EXPECT_EQ(f.run.rng, rng);
  EXPECT_EQ(f.run.diagnostics.restarts, 1u);
  EXPECT_EQ(f.run.stagnation, 0u);
  EXPECT_TRUE(f.run.move_records.empty());
}

TEST(Restart, OneRepresentativeGivesAtMostFourKicks) {
  EngineConfig config;
  config.beam_width = 6;
  RunFixture f(30, config);
  ASSERT_EQ(f.run.elite.entries.size(), 1u);
  restart_from_elite(f.run, f.context, f.run.config);
  EXPECT_GE(f.run.beam.size(), 2u);
  EXPECT_LE(f.run.beam.size(), 5u);
  for (std::size_t i = 1; i < f.run.beam.size(); ++i) {
    EXPECT_LE(f.run.beam[i - 1].tour.cost, f.run.beam[i].tour.cost);
  }
}

}  // namespace
}  // namespace trovane
