/*
 * Checks that the record_operator_outcomes overload taking a SearchContext and width judges
 * novelty by comparing the tour's structure key, computed from the context at that width, with the
 * provenance's parent structure key when same_parent_structure is set.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/tour_profile.hpp"
#include "operator_budget/operator_outcomes.hpp"
#include "tests/refined_engine/core/context_fixture.hpp"

namespace trovane {
namespace {

TEST(OperatorOutcomesContext, NoveltyUsesTheContextStructureKey) {
  Metric metric = testing::random_points(10, 9);
  SearchContext const context = testing::make_context(metric, testing::nearest_graph(metric, 4), testing::test_settings());
  Tour const tour = testing::shuffled_tour(metric, 4);
  std::uint64_t const width = 12;
  PerturbationKey const kick{1, 0};
  // Every state reuses one tour, so only the recorded parent structure key differs between the
  // two.
  auto make = [&](std::uint64_t parent_structure) {
    BeamState s;
    s.tour = tour;
    s.identity = tour.hash ^ 1;  // another tour than the parent
    Provenance p;
    p.same_parent_structure = true;
    p.parent_structure_key = parent_structure;
    p.parent_score = score_of_cost(tour.cost);
    p.move_score = p.parent_score;
    p.operator_word = operator_word({2, 0}, kick);
    s.provenance = p;
    return s;
  };
  std::vector<BeamState> batch;
  batch.push_back(make(tour_structure_key(context, tour, width)));  // same structure: not novel
  batch.push_back(make(12345));                                     // other structure: novel
  OperatorBudget budget = new_operator_budget(16);
  EngineDiagnostics diagnostics;
  // The same kick is credited for both states: two trials, but only the mismatching key counts as
  // novel.
  record_operator_outcomes(context, batch, width, 2, false, 200000, nullptr, nullptr, budget, diagnostics);
  EXPECT_EQ(budget.perturbation_totals.at(kick).trials, 2u);
  EXPECT_EQ(budget.perturbation_totals.at(kick).novel_results, 1u);
}

}  // namespace
}  // namespace trovane
