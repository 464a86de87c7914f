/*
 * Drives run_search_state, the per-run iteration loop, and run_refined_search, the multi-run entry
 * point, on small instances with a 2-opt local search double or a fake. run_search_state takes an
 * absolute iteration target and can be called again to continue the same RunState. The tests check
 * the stopping rules (target, lower bound, time budget), stagnation responses, escalation,
 * restarts, recombination, learning decay and feeding, and the operator schedule. Whole seeded
 * searches must be reproducible, independent of worker count, and pinned to exact results.
 */
#include "core/run_loop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/multi_run_driver.hpp"
#include "core/refined_search.hpp"
#include "core/run_config.hpp"
#include "core/run_state.hpp"
#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

using testing::TwoOptKls;

Metric unit_grid(std::size_t side) {
  std::vector<Point2> points;
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) points.push_back({static_cast<double>(x), static_cast<double>(y)});
  }
  // Coordinates are scaled by 1000, so a unit step costs 1000 and the 4 x 4 grid cycle costs 16 x
  // 1000 = 16000.
  return metric_exact_2d(std::move(points), 1000).value();
}

// A cycle of unit steps through a grid of even side: along the first row,
// snaking back through the other columns, and up the first column. Optimal.
Tour grid_cycle(Metric const& metric, std::size_t side) {
  std::vector<std::uint64_t> order;
  for (std::size_t x = 0; x < side; ++x) order.push_back(x);
  for (std::size_t y = 1; y < side; ++y) {
    // Odd rows run right to left and even rows left to right, both skipping column 0. For side 4
    // this gives 0,1,2,3,7,6,5,9,10,11,15,14,13, then 12,8,4.
    for (std::size_t k = 1; k < side; ++k) order.push_back(y * side + (y % 2 == 1 ? side - k : k));
  }
  // Stops at y = 1, so node 0 is not pushed twice; the tour closes from 4 back to 0.
  for (std::size_t y = side - 1; y >= 1; --y) order.push_back(y * side);
  return tour_from_order(metric, std::move(order)).value();
}

EngineConfig small_config() {
  EngineConfig config;
  config.runs = 1;
  config.iterations = 12;
  config.no_improvement_limit = 2;
  config.beam_width = 3;
  config.candidates_per_state = 4;
  config.moves_per_candidate = 2;
  config.scout_budget = 8;
  config.intensify_budget = 32;
  config.recombination_candidate_limit = 2;
  config.seed = 17;
  return config;
}

struct Fixture {
  // Declared before context so it already exists when the context's initializer takes it.
  std::shared_ptr<TwoOptKls> kls = std::make_shared<TwoOptKls>();
  SearchContext context;
  std::vector<Tour> seeds;

  explicit Fixture(Metric metric, AdapterCooperationSettings settings = testing::run_test_settings())
      : context(testing::make_context(metric, testing::nearest_graph(metric, 6), settings, kls)) {
    seeds.push_back(testing::shuffled_tour(context.metric(), 11));
    seeds.push_back(testing::shuffled_tour(context.metric(), 12));
  }
  RunState run(EngineConfig const& config) {
    // Uses the normalized config, run index 0, the steady clock and the run seed derived from
    // config.seed.
    return new_run_state(context, seeds, normalize_refined_settings(config), 0,
                         StopState{steady_now(), false, &steady_now}, run_seed(config.seed, 0));
  }
};

TEST(RunLoop, RunAtItsLimitIsLeftAlone) {
  Fixture f(testing::random_points(30, 4));
  RunState run = f.run(small_config());
  // The target below equals the current iteration, so no iteration runs and even the rng is left
  // untouched.
  run.iteration = 5;
  std::uint64_t const rng = run.rng;
  auto const diagnostics = run.diagnostics;
  run_search_state(run, f.context, 5);
  EXPECT_EQ(run.iteration, 5u);
  EXPECT_EQ(run.rng, rng);
  EXPECT_EQ(run.diagnostics, diagnostics);
}

TEST(RunLoop, LowerBoundReachedEndsTheRunBeforeExpanding) {
  Metric metric = unit_grid(4);
  Fixture f(metric);
  RunState run = f.run(small_config());
  ProblemInstance problem = *f.context.problem;
  problem.lower_bound = run.best.tour.cost;
  // The bound is set to the seeds' best cost, so the run is already optimal: the loop jumps to the
  // iteration cap without counting an iteration. The problem sits behind a const shared pointer,
  // so a changed copy replaces it.
  f.context.problem = std::make_shared<const ProblemInstance>(problem);
  run_search_state(run, f.context, 100);
  EXPECT_EQ(run.iteration, run.config.iterations);
  EXPECT_EQ(run.diagnostics.iterations, 0u);
  EXPECT_EQ(run.diagnostics.expanded_entries, 0u);
}

TEST(RunLoop, IterationsAdvanceToTheCapAndContinueLater) {
  Fixture f(testing::random_points(40, 9));
  RunState run = f.run(small_config());
  // The target is an absolute iteration, not a count: the second call goes from 4 to 7.
  run_search_state(run, f.context, 4);
  EXPECT_EQ(run.iteration, 4u);
  EXPECT_EQ(run.diagnostics.iterations, 4u);
  EXPECT_GT(run.diagnostics.expanded_entries, 0u);
  EXPECT_GT(run.diagnostics.expansion_states, 0u);
  run_search_state(run, f.context, 7);
  EXPECT_EQ(run.iteration, 7u);
  EXPECT_LE(run.best.tour.cost, f.seeds[0].cost);
}

TEST(RunLoop, StagnationRespondsEscalatesAndRecombines) {
  auto settings = testing::run_test_settings();
  settings.gpx2_recombination = true;
  // 12 nodes clear the minimum of 10, so recombination may run.
  settings.gpx2_min_dimension = 10;
  auto fake = std::make_shared<testing::FakeKls>();
  Metric metric = testing::random_points(12, 3);
  SearchContext context = testing::make_context(metric, testing::nearest_graph(metric, 6), settings, fake);
  EngineConfig config = small_config();
  // A limit of 1 makes every non-improving iteration a stagnation response.
  config.no_improvement_limit = 1;
  config.iterations = 30;
  std::vector<Tour> seeds{testing::identity_tour(context.metric())};
  RunState run = new_run_state(context, seeds, normalize_refined_settings(config), 0,
                               StopState{steady_now(), false, &steady_now}, 5);
  run_search_state(run, context, 30);
  EXPECT_EQ(run.iteration, 30u);
  EXPECT_GT(run.diagnostics.stagnation_responses, 0u);
  EXPECT_GT(run.diagnostics.escalations, 0u);
  EXPECT_GT(run.diagnostics.engine_counters_i[0], 0u);  // recombinations
  EXPECT_GT(fake->gpx2_calls, 0);
  EXPECT_FALSE(fake->failures.empty());  // the fake's GPX2 fails and is recorded
  // Failed responses here also lead to restarts.
  EXPECT_GT(run.diagnostics.restarts, 0u);

  // The same run with recombination off plans none.
  auto fake_off = std::make_shared<testing::FakeKls>();
  settings.gpx2_recombination = false;
  // Same metric, seed and config, differing only in the recombination setting.
  SearchContext off = testing::make_context(metric, testing::nearest_graph(metric, 6), settings, fake_off);
  RunState quiet = new_run_state(off, seeds, normalize_refined_settings(config), 0,
                                 StopState{steady_now(), false, &steady_now}, 5);
  run_search_state(quiet, off, 30);
  EXPECT_GT(quiet.diagnostics.stagnation_responses, 0u);
  EXPECT_EQ(fake_off->gpx2_calls, 0);
}

TEST(RunLoop, RestartAfterTheGivenNumberOfFailedResponses) {
  // The seed is optimal, so every iteration stagnates and every response fails.
  struct Case {
    std::uint64_t restart_escalation, restarts, escalation;
  };
  // Case fields are restart_escalation, expected restarts and final escalation. A restart follows
  // each restart_escalation failed responses and resets escalation to 0, and 0 never restarts.
  // With 7 responses and a value of 3 that makes 2 restarts and 1 left over; a value of 8 is never
  // reached.
  for (Case const& c : {Case{0, 0, 7}, Case{1, 7, 0}, Case{3, 2, 1}, Case{7, 1, 0}, Case{8, 0, 7}}) {
    Metric metric = unit_grid(4);
    SearchContext context = testing::make_context(metric, testing::nearest_graph(metric, 6), testing::test_settings());
    EngineConfig config = small_config();
    config.iterations = 7;
    config.no_improvement_limit = 1;
    config.escalation_cap = 2;
    config.restart_escalation = c.restart_escalation;
    std::vector<Tour> seeds{grid_cycle(context.metric(), 4)};
    // 16 unit edges at 1000 each.
    ASSERT_EQ(seeds[0].cost, 16000);
    RunState run = new_run_state(context, seeds, normalize_refined_settings(config), 0,
                                 StopState{steady_now(), false, &steady_now}, 5);
    run_search_state(run, context, 7);
    EXPECT_EQ(run.best.tour.cost, 16000);
    EXPECT_EQ(run.diagnostics.stagnation_responses, 7u) << c.restart_escalation;
    EXPECT_EQ(run.diagnostics.escalations, 7u) << c.restart_escalation;
    EXPECT_EQ(run.diagnostics.restarts, c.restarts) << c.restart_escalation;
    EXPECT_EQ(run.escalation, c.escalation) << c.restart_escalation;
  }
}

TEST(RunLoop, EscalationReturnsToZeroOnAnImprovement) {
  struct Case {
    char const* name;
    bool by_response;  // else the iteration's own stages improve
  };
  for (Case const& c : {Case{"iteration", false}, Case{"response", true}}) {
    auto fake = std::make_shared<testing::FakeKls>();
    Metric metric = unit_grid(4);
    AdapterCooperationSettings settings = testing::run_test_settings();  // only the kick stage polishes in 2-opt mode
    Tour const optimum = grid_cycle(metric, 4);
    std::vector<std::uint64_t> order(optimum.nodes().begin(), optimum.nodes().end());
    // Swapping two neighbouring positions leaves a non-optimal seed, so an improvement is
    // available.
    std::swap(order[5], order[6]);
    if (c.by_response) {
      // No generated moves: the iteration only kicks. The kick stage's 2-opt
      // polish finds the optimum; full polishes that do work keep the run's
      // record, so the kicked tours get the 2-opt mode.
      settings.generated_move_limit = 0;
      fake->two_opt_answer = optimum;
      fake->active_nodes = 16;
    }
    SearchContext context = testing::make_context(metric, testing::nearest_graph(metric, 6), settings, fake);
    EngineConfig config = small_config();
    config.no_improvement_limit = 1;
    std::vector<Tour> seeds{tour_from_order(context.metric(), order).value()};
    RunState run = new_run_state(context, seeds, normalize_refined_settings(config), 0,
                                 StopState{steady_now(), false, &steady_now}, 5);
    // Starts above 0 so the reset on improvement can be seen.
    run.escalation = 2;
    run_search_state(run, context, 1);
    EXPECT_LT(run.best.tour.cost, seeds[0].cost) << c.name;
    EXPECT_EQ(run.diagnostics.stagnation_responses, c.by_response ? 1u : 0u) << c.name;
    EXPECT_EQ(run.escalation, 0u) << c.name;
    EXPECT_EQ(run.diagnostics.escalations, 0u) << c.name;
  }
}

TEST(RunLoop, LearningIsDecayedEveryFourthIterationAndFed) {
  Fixture f(testing::random_points(30, 6));
  EngineConfig config = small_config();
  config.no_improvement_limit = 100;  // no stagnation response feeds the model here
  RunState run = f.run(config);
  ASSERT_TRUE(run.config.learning_enabled);
  // Decays are compared as differences from the count after new_run_state.
  std::uint64_t const decays = run.learning.decay_calls;
  std::uint64_t const seed_hash = run.best.tour.hash;
  // Iterations 0, 4 and 8 decay, also when the run is continued by later calls.
  struct Step {
    std::uint64_t target, decays;
  };
  // Each target continues the same run, and decays happen at iterations 0, 4 and 8. For example,
  // target 4 runs iterations 1 to 3 and adds none, while target 5 runs iteration 4 and adds one.
  for (Step const& s : {Step{1, 1}, Step{4, 1}, Step{5, 2}, Step{8, 2}, Step{9, 3}, Step{12, 3}}) {
    run_search_state(run, f.context, s.target);
    EXPECT_EQ(run.learning.decay_calls - decays, s.decays) << s.target;
  }
  ASSERT_EQ(run.diagnostics.stagnation_responses, 0u);
  // The new best tours reached the model, and so did the evaluated candidates
  // and moves: far more keys than the tours that were ever the run's best.
  ASSERT_NE(run.best.tour.hash, seed_hash);
  EXPECT_TRUE(run.learning.key_stats.contains(run.best.tour.hash));
  EXPECT_GT(run.learning.key_stats.size(), 2 * (run.diagnostics.global_best_updates + f.seeds.size()));
  EXPECT_TRUE(run.learning.operator_stats.contains(OperatorKey{2, 0}));
  EXPECT_FALSE(run.gain_window.empty());
}

TEST(RunLoop, ScheduledExpansionFollowsTheOperatorScheduleFromItsDimension) {
  // 255 and 256 sit on either side of the adaptive pool's minimum dimension.
  for (std::size_t const n : {255u, 256u}) {
    AdapterCooperationSettings settings = testing::test_settings();
    settings.adaptive_core_pool = true;
    ASSERT_EQ(settings.adaptive_core_pool_min_dimension, 256u);
    Metric metric = testing::random_points(n, 8);
    SearchContext context = testing::make_context(metric, testing::nearest_graph(metric, 6), settings);
    EngineConfig config = small_config();
    config.iterations = 2;
    config.beam_width = 2;
    config.candidates_per_state = 2;  // fewer slots than operators: the rotating schedule, which counts its slots
    std::vector<Tour> seeds{testing::shuffled_tour(context.metric(), 11)};
    RunState run = new_run_state(context, seeds, normalize_refined_settings(config), 0,
                                 StopState{steady_now(), false, &steady_now}, 5);
    run_search_state(run, context, 2);
    ASSERT_GT(run.diagnostics.expanded_entries, 0u);
    // Only at 256 does every expanded entry use the schedule, moving its cursor by the 2 candidate
    // slots; below that the cursor stays 0.
    std::uint64_t const scheduled_slots = n >= 256 ? 2 * run.diagnostics.expanded_entries : 0;
    EXPECT_EQ(run.operator_budget.schedule_cursor.load(), scheduled_slots) << n;
  }
}

TEST(RunLoop, LearningDisabledLeavesTheModelUntouched) {
  Fixture f(testing::random_points(30, 6));
  EngineConfig config = small_config();
  config.learning_enabled = false;
  RunState run = f.run(config);
  run_search_state(run, f.context, 8);
  // With learning off, no decay, key or operator statistics, or gain window are recorded over 8
  // iterations.
  EXPECT_EQ(run.learning.decay_calls, 0u);
  EXPECT_TRUE(run.learning.key_stats.empty());
  EXPECT_TRUE(run.learning.operator_stats.empty());
  EXPECT_TRUE(run.gain_window.empty());
}

TEST(RunLoop, TimeBudgetStopsTheRunOnce) {
  Fixture f(testing::random_points(30, 7));
  EngineConfig config = small_config();
  config.max_seconds = WallDuration{1, 0};
  // The test clock moves only when advanced, so the 1-second budget cannot run out during the
  // first call.
  RunState run = new_run_state(f.context, f.seeds, normalize_refined_settings(config), 0,
                               StopState{testing::test_clock(), false, &testing::test_clock}, 3);
  run_search_state(run, f.context, 3);
  EXPECT_EQ(run.iteration, 3u);
  testing::advance_test_clock(std::chrono::seconds(2));
  // After 2 seconds the next check stops the run: iteration jumps to the cap after only 3
  // iterations, and the early stop is counted once.
  run_search_state(run, f.context, 12);
  EXPECT_EQ(run.iteration, run.config.iterations);
  EXPECT_EQ(run.diagnostics.iterations, 3u);
  EXPECT_EQ(run.diagnostics.stopped_early_runs, 1u);
  EXPECT_EQ(run.diagnostics.wall_time_budget_hits, 1u);
}

TEST(RefinedSearch, SeededSearchIsReproducibleAndThreadIndependent) {
  Metric metric = testing::random_points(60, 21);
  EngineConfig config = small_config();
  config.runs = 4;
  config.iterations = 10;
  // Each solve builds a fresh fixture so no state carries over; only the run worker count differs.
  auto solve = [&](std::uint64_t run_workers) {
    Fixture f(metric);
    EngineConfig c = config;
    c.workers = RunBatchWorkers::from_counts(run_workers, 1);
    return run_refined_search(f.context, f.seeds, c).value();
  };
  auto const first = solve(1);
  auto const again = solve(1);
  auto const threaded = solve(4);
  // Two single-worker solves must match exactly in tour order, cost and diagnostics.
  EXPECT_EQ(*first.best_tour.order, *again.best_tour.order);
  EXPECT_EQ(first.best_tour.cost, again.best_tour.cost);
  EXPECT_EQ(first.diagnostics.iterations, again.diagnostics.iterations);
  EXPECT_EQ(first.diagnostics.candidate_states, again.diagnostics.candidate_states);
  // Splitting the runs over 4 workers must give the same best tour, so results do not depend on
  // thread scheduling.
  EXPECT_EQ(*first.best_tour.order, *threaded.best_tour.order);
  EXPECT_EQ(first.best_tour.cost, threaded.best_tour.cost);
  EXPECT_EQ(first.diagnostics.candidate_states, threaded.diagnostics.candidate_states);
}

TEST(RefinedSearch, SeededResultIsPinned) {
  // Speed work must not change what the engine decides: these seeded results
  // (below and above the advanced-guidance and scheduled-expansion size) are
  // pinned exactly.
  struct Case {
    std::size_t n;
    std::int64_t cost;
    std::uint64_t hash;
    std::uint64_t candidate_states;
  };
  std::vector<Case> const cases = {{60, 6267, 3502160167082760508ULL, 336}, {300, 13786, 8274321705545560844ULL, 296}};
  for (Case const& c : cases) {
    Fixture f(testing::random_points(c.n, 33));
    EngineConfig config = small_config();
    config.runs = 2;
    config.iterations = 10;
    auto const outcome = run_refined_search(f.context, f.seeds, config).value();
    EXPECT_EQ(outcome.best_tour.cost, c.cost) << c.n;
    EXPECT_EQ(outcome.best_tour.hash, c.hash) << c.n;
    EXPECT_EQ(outcome.diagnostics.candidate_states, c.candidate_states) << c.n;
  }
}

TEST(RefinedSearch, UnitGridReachesItsOptimum) {
  // Every candidate gets a 2-opt polish, as the KLS engine would give it a full one.
  auto settings = testing::run_test_settings();
  settings.scout_period = 1;
  settings.scout_candidate_limit = 64;
  settings.scout_min_dimension = 0;
  settings.intensify_period = 1;
  settings.intensify_candidate_limit = 8;
  Fixture f(unit_grid(10), settings);
  EngineConfig config = small_config();
  config.runs = 2;
  config.iterations = 40;
  config.no_improvement_limit = 4;
  auto const outcome = run_refined_search(f.context, f.seeds, config).value();
  // A 10 x 10 grid has an optimum of 100 unit steps, 100 x 1000.
  EXPECT_EQ(outcome.best_tour.cost, 100000);
  EXPECT_GE(outcome.diagnostics.global_best_updates, 1u);
}

}  // namespace
}  // namespace trovane
