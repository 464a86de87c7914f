/*
 * Checks how new_run_state turns seed tours into a run's first beam. Each seed is polished through
 * the two-opt KLS, duplicates collapse, and entries are ranked and cut to the beam width. The
 * polish is skipped when a seed already meets the lower bound or a limit is spent.
 * finish_run_with_polish is then checked for skipping or performing its final polish, and
 * visited_window and tolerance_ppm are checked on tables of values.
 */
#include "core/run_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/run_finish.hpp"
#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

using namespace std::chrono_literals;

class RunStateFixture : public ::testing::Test {
 protected:
  RunStateFixture()
      : metric_(testing::random_points(20, 51)),
        kls_(std::make_shared<testing::TwoOptKls>()),
        context_(testing::make_context(metric_, testing::nearest_graph(metric_, 6), testing::run_test_settings(), kls_)) {
    config_.beam_width = 3;
    config_.learning_enabled = true;
  }
  StopState fresh_stop() const { return StopState{testing::test_clock(), false, &testing::test_clock}; }
  // The problem is shared and const, so a changed copy replaces the pointer, and the context reads
  // the new bound from then on.
  void set_lower_bound(std::int64_t bound) {
    ProblemInstance problem = *context_.problem;
    problem.lower_bound = bound;
    context_.problem = std::make_shared<const ProblemInstance>(std::move(problem));
  }
  // Uses its own polisher, so these calls do not show up in kls_->calls(); the result is a tour
  // two-opt cannot improve further.
  Tour polished(Tour const& tour) const {
    testing::TwoOptKls polisher;
    return polisher.polish_tour(tour, context_.metric(), 0, 0, 0).value().tour;
  }

  Metric metric_;
  std::shared_ptr<testing::TwoOptKls> kls_;
  SearchContext context_;
  EngineConfig config_;
};

TEST_F(RunStateFixture, SeedsArePolishedDeduplicatedOrderedAndCut) {
  std::vector<Tour> seeds;
  for (std::uint64_t s = 1; s <= 4; ++s) seeds.push_back(testing::shuffled_tour(context_.metric(), s));
  RunState state = new_run_state(context_, seeds, config_, 2, fresh_stop(), 17);
  // One polish per seed, four seeds.
  EXPECT_EQ(state.diagnostics.local_search_calls, 4u);
  EXPECT_EQ(state.diagnostics.first_value, 77u);
  EXPECT_GE(kls_->calls().size(), 4u);  // one per seed, plus any full follow-ups
  // Four seeds are ranked and cut to the configured width of 3.
  ASSERT_EQ(state.beam.size(), 3u);
  for (std::size_t i = 1; i < state.beam.size(); ++i) EXPECT_GE(state.beam[i - 1].score, state.beam[i].score);
  EXPECT_EQ(state.best.identity, state.beam[0].identity);
  // One visited hash for each kept beam entry.
  EXPECT_EQ(state.visited_hashes.ring.size(), 3u);
  EXPECT_EQ(state.best_edges.fold_count, 1u);
  EXPECT_FALSE(state.elite.entries.empty());
  EXPECT_EQ(state.run_index, 2u);
  EXPECT_EQ(state.partner_restart, 2u);
  EXPECT_FALSE(state.stop.limit_stop_recorded);
  EXPECT_GT(state.diagnostics.scout_evaluations, 0u);
}

TEST_F(RunStateFixture, SeedAtTheLowerBoundIsNotPolished) {
  Tour const seed = polished(testing::shuffled_tour(context_.metric(), 3));
  // With the seed's cost equal to the lower bound there is nothing to gain, so neither the start
  // nor the finish calls the polisher.
  set_lower_bound(seed.cost);
  RunState state = new_run_state(context_, std::vector<Tour>{seed}, config_, 0, fresh_stop(), 1);
  EXPECT_TRUE(kls_->calls().empty());
  EXPECT_EQ(state.diagnostics.local_search_calls, 0u);
  ASSERT_EQ(state.beam.size(), 1u);
  EXPECT_EQ(state.beam[0].identity, seed.hash);

  // Nor is it polished at the finish.
  RunResult result = finish_run_with_polish(std::move(state), context_);
  EXPECT_TRUE(kls_->calls().empty());
  EXPECT_EQ(result.beam.size(), 1u);
  EXPECT_EQ(result.diagnostics.runs, 1u);
}

TEST_F(RunStateFixture, UnimprovableSeedCollapsesWithItsCopy) {
  Tour const seed = polished(testing::shuffled_tour(context_.metric(), 3));
  // Polishing returns the same tour, so the copy counts as one duplicate state and one duplicate
  // hash, and the beam keeps a single entry.
  RunState state = new_run_state(context_, std::vector<Tour>{seed}, config_, 0, fresh_stop(), 1);
  ASSERT_EQ(state.beam.size(), 1u);
  EXPECT_EQ(state.diagnostics.duplicate_states, 1u);
  EXPECT_EQ(state.diagnostics.duplicate_hashes, 1u);
}

TEST_F(RunStateFixture, SpentBudgetKeepsTheFirstSeedAndRecordsTheStop) {
  config_.max_seconds = WallDuration{1, 0};
  StopState stop = fresh_stop();
  // Two seconds spent against a one-second budget means the limit holds before any polish, so only
  // the first seed is kept, unpolished, in slot 0.
  stop.search_start -= 2s;
  std::vector<Tour> seeds = {testing::shuffled_tour(context_.metric(), 1), testing::shuffled_tour(context_.metric(), 2)};
  RunState state = new_run_state(context_, seeds, config_, 0, stop, 1);
  EXPECT_TRUE(kls_->calls().empty());
  ASSERT_EQ(state.beam.size(), 1u);
  EXPECT_EQ(state.beam[0].identity, seeds[0].hash);
  EXPECT_EQ(state.beam[0].slot, 0u);
  EXPECT_EQ(state.diagnostics.stopped_early_runs, 1u);
  EXPECT_EQ(state.diagnostics.wall_time_budget_hits, 1u);
  EXPECT_TRUE(state.stop.limit_stop_recorded);

  // The finish skips its polish and counts no second stop.
  RunResult result = finish_run_with_polish(std::move(state), context_);
  EXPECT_TRUE(kls_->calls().empty());
  EXPECT_EQ(result.diagnostics.stopped_early_runs, 1u);
}

TEST_F(RunStateFixture, EvaluationLimitMidSeedsLeavesLaterSeedsOut) {
  // A work limit of 1 caps the first polish at budget 1. That uses up the whole limit, so the
  // second seed is never added.
  config_.work_limit = 1;
  std::vector<Tour> seeds = {testing::shuffled_tour(context_.metric(), 1), testing::shuffled_tour(context_.metric(), 2)};
  RunState state = new_run_state(context_, seeds, config_, 0, fresh_stop(), 1);
  ASSERT_EQ(kls_->calls().size(), 1u);
  EXPECT_EQ(kls_->calls()[0].budget, 1u);
  EXPECT_EQ(state.diagnostics.work_limit_hits, 1u);
  for (ScoredTour const& entry : state.beam) EXPECT_NE(entry.identity, seeds[1].hash);
}

TEST(RunStateWindow, VisitedCapacity) {
  struct Case {
    std::uint64_t width, candidates, iterations, window;
  };
  // Each expected window fits width times candidates times iterations times 4, held between 64 and
  // 32768000. So 4·7·128·4 = 14336 and 2·3·24·4 = 576; 1·1·1·4 = 4 is raised to 64; and
  // 64·64·5000·4 = 81920000 is cut to 32768000.
  for (Case const& c : std::vector<Case>{{4, 7, 128, 14336}, {2, 3, 24, 576}, {1, 1, 1, 64}, {64, 64, 5000, 32768000}}) {
    EngineConfig config;
    config.beam_width = c.width;
    config.candidates_per_state = c.candidates;
    config.iterations = c.iterations;
    EXPECT_EQ(visited_window(config), c.window);
  }
}

TEST(RunFinish, TolerancePpm) {
  // The fraction is scaled by one million, so 0.025 gives 25000. Negative input gives 0, and
  // 5000.0 (5·10^9) is held at the 32-bit maximum.
  EXPECT_EQ(tolerance_ppm(0.0), 0u);
  EXPECT_EQ(tolerance_ppm(0.025), 25000u);
  EXPECT_EQ(tolerance_ppm(-1.0), 0u);
  EXPECT_EQ(tolerance_ppm(5000.0), 4294967295u);
}

TEST_F(RunStateFixture, FinalPolishImprovesTheBestAndSettlesTheBeam) {
  Tour const seed = testing::shuffled_tour(context_.metric(), 9);
  // A scout budget of 0 leaves the seed unpolished at the start, so the finish's polish is the
  // only polisher call and has room to improve the tour.
  config_.scout_budget = 0;  // seeds unpolished, so the finish has something to do
  RunState state = new_run_state(context_, std::vector<Tour>{seed}, config_, 0, fresh_stop(), 1);
  ASSERT_EQ(state.beam.size(), 1u);
  RunResult result = finish_run_with_polish(std::move(state), context_);
  // Scores are negated costs, so -score is the polished cost.
  EXPECT_LT(-result.best.score, seed.cost);
  EXPECT_EQ(result.best.slot, 0u);
  EXPECT_EQ(result.diagnostics.global_best_updates, 1u);
  EXPECT_EQ(result.diagnostics.local_search_calls, 2u);  // the seed step ran with budget 0
  EXPECT_EQ(kls_->calls().size(), 1u);
  EXPECT_GT(result.diagnostics.final_polish_evaluations, 0u);
  // The improved tour is added beside the seed's entry, and it ranks first.
  ASSERT_EQ(result.beam.size(), 2u);
  EXPECT_EQ(result.beam[0].identity, result.best.identity);
  EXPECT_EQ(result.diagnostics.best_edge_updates, 2u);
  EXPECT_EQ(result.diagnostics.elite_entries, 2u);
  EXPECT_EQ(result.diagnostics.runs, 1u);
}

}  // namespace
}  // namespace trovane
