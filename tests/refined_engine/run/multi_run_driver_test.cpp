#include "core/multi_run_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/rng.hpp"
#include "core/batch_commit.hpp"
#include "core/candidate_states.hpp"
#include "core/next_beam.hpp"
#include "core/run_config.hpp"
#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

using namespace std::chrono_literals;

// A short run loop standing in for the real one: every iteration reverses a
// random segment of each beam entry twice, evaluates the results as
// intensify candidates, commits them and selects the next beam.
void scripted_loop(RunState& state, SearchContext const& context, std::uint64_t target) {
  // Runs to the lower of the driver's target and the configured iteration count. The stop check at
  // the top of each iteration lets a spent budget end the run before any work.
  std::uint64_t const end = std::min(target, state.config.iterations);
  while (state.iteration < end) {
    if (stop_check_full(state.stop, state.config, state.diagnostics)) return;
    std::vector<BeamState> states;
    for (ScoredTour const& entry : state.beam) {
      // Two independent candidates per entry. After ordering i and j, the inclusive span i..j is
      // reversed, so i == j gives an unchanged copy.
      for (int k = 0; k < 2; ++k) {
        std::vector<std::uint64_t> order(entry.tour.nodes().begin(), entry.tour.nodes().end());
        std::uint64_t i = rng_draw(state.rng, order.size());
        std::uint64_t j = rng_draw(state.rng, order.size());
        if (i > j) std::swap(i, j);
        std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j + 1));
        BeamState s;
        s.tour = tour_from_order(context.metric(), std::move(order)).value();
        // Each candidate keeps its parent's identity. Its provenance records the parent's
        // structure key and score, a fixed operator word and first level 2.
        s.identity = entry.identity;
        s.origin_structure_key = entry.structure_key;
        Provenance p;
        p.parent_score = entry.score;
        p.operator_word = operator_word(OperatorKey{1, 0}, PerturbationKey{kNoPerturbationKind, 0});
        p.first_level = 2;
        p.level_flag = true;
        s.provenance = p;
        states.push_back(std::move(s));
      }
    }
    EngineConfig const& config = state.config;
    // Every candidate is evaluated as an Intensify request on the configured intensify budget,
    // passing the run's own index, iteration and stagnation.
    auto evaluated = build_candidate_states(context, std::move(states), config, state.stop, state.run_index,
                                            state.iteration, state.stagnation, CooperationKind::Intensify,
                                            config.intensify_budget, state.rng, state.diagnostics);
    std::int64_t const before = state.best.score;
    // best.score is read before the commit so that the stagnation update below can tell whether
    // this batch raised it.
    commit_batch_results(state, context, evaluated);
    auto next = select_next_beam(context, state.beam, state.move_records, std::move(evaluated), state.elite,
                                 config.beam_elite_slots, config.beam_width, config.structure_key_width,
                                 state.visited_hashes.set, config.learning_enabled ? &state.learning : nullptr,
                                 state.operator_budget, state.diagnostics, state.stop.clock);
    // A selection error goes back through engine_error, which the driver turns into a failed call
    // (see the last test).
    if (!next) {
      state.engine_error = next.error();
      return;
    }
    state.beam = std::move(next->beam);
    state.move_records = std::move(next->move_records);
    elite_insert_batch(state.elite, context, state.beam);
    state.stagnation = state.best.score > before ? 0 : state.stagnation + 1;
    // Hashes are remembered after the beam is replaced, so they cover the newly selected entries
    // and the best identity.
    remember_recent_hashes(state.visited_hashes, state.visited_capacity, state.best.identity, state.beam);
    ++state.iteration;
    ++state.diagnostics.iterations;
  }
}

// Every test builds its own setup: 24 random points, the 2-opt double, two shuffled seeds, and 5
// runs of 4 iterations at beam width 3 under seed 11. Members initialise in declaration order, so
// context is built after metric and kls, and seeds after context.
struct DriverSetup {
  Metric metric = testing::random_points(24, 61);
  std::shared_ptr<testing::TwoOptKls> kls = std::make_shared<testing::TwoOptKls>();
  SearchContext context = testing::make_context(metric, testing::nearest_graph(metric, 6), testing::run_test_settings(), kls);
  std::vector<Tour> seeds = {testing::shuffled_tour(context.metric(), 1), testing::shuffled_tour(context.metric(), 2)};
  EngineConfig config = [] {
    EngineConfig c;
    c.runs = 5;
    c.iterations = 4;
    c.beam_width = 3;
    c.scout_budget = 1;  // seeds keep room to improve
    c.intensify_budget = 1;
    c.seed = 11;
    return c;
  }();
};

// With no seeds the call fails with EmptySeeds before any loop runs or any KLS call is made.
TEST(MultiRunDriver, EmptySeedsStartNoRun) {
  DriverSetup s;
  bool ran = false;
  auto outcome = run_refined_search_with(s.context, {}, s.config,
                                         [&](RunState&, SearchContext const&, std::uint64_t) { ran = true; });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), RefinedEngineError::EmptySeeds);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(s.kls->calls().empty());
}

// run_seed examples: base 0 at index 0 gives kRngGolden, and at index 1 twice that; base 1 at
// index 2 gives three times it XOR 1. Batch counts equal the worker count capped at the run count,
// with 0 workers treated as 1: 5 runs on 2 workers give 2, 3 runs on 8 give 3.
TEST(MultiRunDriver, RunSeedsAndBatchCounts) {
  EXPECT_EQ(run_seed(0, 0), kRngGolden);
  EXPECT_EQ(run_seed(kRngGolden, 0), kRngGolden);
  EXPECT_EQ(run_seed(0, 1), 2 * kRngGolden);
  EXPECT_EQ(run_seed(1, 2), (3 * kRngGolden) ^ 1);

  struct Case {
    std::uint64_t runs, workers, batches;
  };
  for (Case const& c : std::vector<Case>{{5, 2, 2}, {5, 1, 1}, {3, 8, 3}, {1, 4, 1}, {4, 0, 1}}) {
    EngineConfig config;
    config.runs = c.runs;
    config.workers = RunBatchWorkers::from_counts(c.workers, 1);
    EXPECT_EQ(run_batch_count(config), c.batches) << c.runs << " runs, " << c.workers << " workers";
  }
}

TEST(MultiRunDriver, FiveRunsInTwoBatchesMatchTheSequentialRuns) {
  // Solves the same setup with one or two run workers and records which thread ran each run index.
  auto solve = [](std::uint64_t run_workers, std::map<std::uint64_t, std::thread::id>& threads) {
    DriverSetup s;
    s.config.workers = RunBatchWorkers::from_counts(run_workers, 1);
    std::mutex mutex;
    RunLoop loop = [&](RunState& state, SearchContext const& context, std::uint64_t target) {
      {
        std::scoped_lock lock(mutex);
        threads[state.run_index] = std::this_thread::get_id();
      }
      scripted_loop(state, context, target);
    };
    // Passing test_clock keeps time frozen unless a test advances it, so timers and wall-time
    // checks give equal values in both solves.
    return run_refined_search_with(s.context, s.seeds, s.config, loop, &testing::test_clock);
  };
  std::map<std::uint64_t, std::thread::id> sequential_threads, parallel_threads;
  auto sequential = solve(1, sequential_threads);
  auto parallel = solve(2, parallel_threads);
  ASSERT_TRUE(sequential.ok());
  ASSERT_TRUE(parallel.ok());

  // With one worker, every run happens on the calling thread.
  for (auto const& [run, id] : sequential_threads) EXPECT_EQ(id, std::this_thread::get_id()) << run;
  ASSERT_EQ(parallel_threads.size(), 5u);
  // With two workers, runs are dealt round-robin: 0, 2 and 4 share one thread and 1 and 3 the
  // other, and neither is the caller's thread.
  EXPECT_EQ(parallel_threads[0], parallel_threads[2]);
  EXPECT_EQ(parallel_threads[0], parallel_threads[4]);
  EXPECT_EQ(parallel_threads[1], parallel_threads[3]);
  EXPECT_NE(parallel_threads[0], parallel_threads[1]);
  EXPECT_NE(parallel_threads[0], std::this_thread::get_id());

  // Spreading runs over threads must not change the outcome: best score, tour, beam identities and
  // diagnostics all match.
  EXPECT_EQ(parallel->best_score, sequential->best_score);
  EXPECT_EQ(parallel->best_tour.hash, sequential->best_tour.hash);
  ASSERT_EQ(parallel->best_beam.size(), sequential->best_beam.size());
  for (std::size_t i = 0; i < parallel->best_beam.size(); ++i) {
    EXPECT_EQ(parallel->best_beam[i].identity, sequential->best_beam[i].identity);
  }
  // The clock never moves, so even the timers agree.
  EXPECT_EQ(parallel->diagnostics, sequential->diagnostics);
  EXPECT_EQ(sequential->diagnostics.runs, 5u);
  // 5 runs × 4 iterations = 20.
  EXPECT_EQ(sequential->diagnostics.iterations, 20u);
  // The score comes from the cost; the equal-score test below shows a cost of 1 scoring -1.
  EXPECT_EQ(sequential->best_score, score_of_cost(sequential->best_tour.cost));
  EXPECT_EQ(sequential->diagnostics.config_echo.config_beam_width, 3u);
  EXPECT_EQ(sequential->diagnostics.config_learning_enabled, 1u);
  // Fresh DriverSetup objects are built because s lives inside solve. Their seeds come from the
  // same fixed shuffles, so the costs match those used.
  EXPECT_LT(sequential->best_tour.cost, std::min(DriverSetup{}.seeds[0].cost, DriverSetup{}.seeds[1].cost));
}

// The fields that run diversification may change.
struct RunShape {
  std::uint64_t beam_width, candidates_per_state, kick_strength, no_improvement_limit;
  bool learning_enabled, adaptive_acceptance_enabled;
  friend bool operator==(RunShape const&, RunShape const&) = default;
};
// Projects a config onto RunShape so that a run's diversifiable fields compare with a single ==.
RunShape shape_of(EngineConfig const& c) {
  return {c.beam_width,           c.candidates_per_state, c.kick_strength,
          c.no_improvement_limit, c.learning_enabled,     c.adaptive_acceptance_enabled};
}

// For each mix of diversify on or off and one or two workers, every run's loop must see the
// normalised base config. When diversify_runs is set, that config is further passed through
// diversify_run_config for the run's index.
TEST(MultiRunDriver, DiversifiedRunsGetTheirOwnConfigurationOnEveryPath) {
  for (bool const diversify : {false, true}) {
    for (std::uint64_t const run_workers : {1, 2}) {
      DriverSetup s;
      s.config.beam_width = 6;
      s.config.candidates_per_state = 5;
      s.config.kick_strength = 3;
      s.config.no_improvement_limit = 9;
      s.config.diversification_jitter = 2;
      s.config.learning_enabled = true;
      s.config.diversify_runs = diversify;
      s.config.workers = RunBatchWorkers::from_counts(run_workers, 1);
      std::mutex mutex;
      std::map<std::uint64_t, RunShape> seen;
      RunLoop loop = [&](RunState& state, SearchContext const& context, std::uint64_t target) {
        {
          std::scoped_lock lock(mutex);
          seen.emplace(state.run_index, shape_of(state.config));
        }
        scripted_loop(state, context, target);
      };
      auto outcome = run_refined_search_with(s.context, s.seeds, s.config, loop, &testing::test_clock);
      ASSERT_TRUE(outcome.ok());

      EngineConfig const normalised = normalize_refined_settings(s.config);
      ASSERT_EQ(seen.size(), 5u);
      std::set<std::uint64_t> widths;
      for (auto const& [run, shape] : seen) {
        RunShape const want = diversify ? shape_of(diversify_run_config(normalised, 0, run, true))
                                        : shape_of(normalised);
        EXPECT_EQ(shape, want) << "run " << run << ", diversify " << diversify << ", workers " << run_workers;
        widths.insert(shape.beam_width);
      }
      // The jitter really spreads the runs, so the comparison above has teeth.
      EXPECT_EQ(widths.size() > 1, diversify);
      // The echo shows the winning run's own configuration.
      auto const& echo = outcome->diagnostics.config_echo;
      // config_echo must equal the four numeric fields of some run's shape; which run wins is not
      // fixed by this test.
      bool echo_matches_a_run = false;
      for (auto const& [run, shape] : seen) {
        echo_matches_a_run |= echo.config_beam_width == shape.beam_width &&
                              echo.config_candidates_per_state == shape.candidates_per_state &&
                              echo.config_kick_strength == shape.kick_strength &&
                              echo.config_no_improvement_limit == shape.no_improvement_limit;
      }
      EXPECT_TRUE(echo_matches_a_run);
    }
  }
}

// Gives run i a best tour whose cost the test chooses (the cost alone decides
// the winner); the final polish is off so that the choice stands.
RunLoop loop_with_costs(std::vector<Tour> tours, std::vector<std::int64_t> costs) {
  // The closure owns moved copies of tours and costs. Each run commits a single beam state and
  // ignores the target.
  return [tours = std::move(tours), costs = std::move(costs)](RunState& state, SearchContext const& context,
                                                              std::uint64_t) {
    BeamState s;
    s.tour = tours[state.run_index];
    // Only the cost is replaced; the nodes and hash stay those of the shuffled tour, which lets
    // the test identify the winner by hash.
    s.tour.cost = costs[state.run_index];
    commit_batch_results(state, context, std::vector<BeamState>{s});
  };
}

// Costs 5, 1, 3, 1: runs 1 and 3 tie at the lowest cost and run 1 wins. That gives best_score -1,
// with tours[1]'s hash as both the best tour and the front of the best beam.
TEST(MultiRunDriver, EqualScoresKeepTheLowestRunIndex) {
  DriverSetup s;
  AdapterCooperationSettings settings = testing::run_test_settings();
  settings.final_polish_ms = 0;
  // Turning the final polish off on the context keeps the planted costs from being improved after
  // the runs.
  s.context.settings = settings;
  s.config.runs = 4;
  s.config.workers = RunBatchWorkers::from_counts(4, 1);
  std::vector<Tour> tours;
  for (std::uint64_t i = 0; i < 4; ++i) tours.push_back(testing::shuffled_tour(s.context.metric(), 20 + i));
  auto outcome = run_refined_search_with(s.context, s.seeds, s.config, loop_with_costs(tours, {5, 1, 3, 1}),
                                         &testing::test_clock);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->best_score, -1);
  EXPECT_EQ(outcome->best_tour.hash, tours[1].hash);
  EXPECT_EQ(outcome->best_beam.front().identity, tours[1].hash);
}

// With a 1-second budget, run 0 moves the clock 2 seconds forward inside its loop. Every run's
// first stop check then reports a stop.
TEST(MultiRunDriver, ExpiredSharedBudgetStopsLaterRunsAtTheirFirstCheck) {
  DriverSetup s;
  s.config.runs = 3;
  s.config.max_seconds = WallDuration{1, 0};
  std::vector<std::uint64_t> calls_per_run;
  std::vector<bool> stopped;
  RunLoop loop = [&](RunState& state, SearchContext const&, std::uint64_t) {
    // Counts the KLS calls made before this loop starts. Seed polishes happen before the loop, so
    // if run 1 sees the same count as run 0, run 1 skipped them.
    calls_per_run.push_back(s.kls->calls().size());
    // The test clock is one atomic for the whole program, so this advance persists after the test.
    if (state.run_index == 0) testing::advance_test_clock(2s);
    stopped.push_back(stop_check_full(state.stop, state.config, state.diagnostics));
  };
  auto outcome = run_refined_search_with(s.context, s.seeds, s.config, loop, &testing::test_clock);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(stopped, (std::vector<bool>{true, true, true}));
  // Only run 0 polished its seeds; later runs and every final polish were skipped.
  EXPECT_GT(calls_per_run[0], 0u);
  EXPECT_EQ(calls_per_run[1], calls_per_run[0]);
  EXPECT_EQ(s.kls->calls().size(), calls_per_run[0]);
  EXPECT_EQ(outcome->diagnostics.runs, 3u);
  EXPECT_EQ(outcome->diagnostics.stopped_early_runs, 3u);
  // Each of the three stops counts both as an early stop and as a wall-time budget hit.
  EXPECT_EQ(outcome->diagnostics.wall_time_budget_hits, 3u);
  // Run 0's polished seeds still bound the best tour, although no loop did any search.
  EXPECT_LE(outcome->best_tour.cost, std::min(s.seeds[0].cost, s.seeds[1].cost));
}

// Run 0 wins with cost 1, yet run 2's overrun still fails the whole call with
// LocalSearchEvaluationLimitExceeded.
TEST(MultiRunDriver, OverrunInANonWinningRunFailsTheCall) {
  DriverSetup s;
  s.config.runs = 3;
  std::vector<Tour> tours;
  for (std::uint64_t i = 0; i < 3; ++i) tours.push_back(testing::shuffled_tour(s.context.metric(), 30 + i));
  RunLoop const winner_is_run_0 = loop_with_costs(tours, {1, 1000000, 1000000});
  RunLoop loop = [&](RunState& state, SearchContext const& context, std::uint64_t target) {
    winner_is_run_0(state, context, target);
    // What an evaluation step reports when KLS used more than the share it was granted.
    if (state.run_index == 2) ++state.diagnostics.task_limit_overruns;
  };
  auto outcome = run_refined_search_with(s.context, s.seeds, s.config, loop, &testing::test_clock);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), RefinedEngineError::LocalSearchEvaluationLimitExceeded);
}

// An engine_error set by any run, here run 1 only, becomes the call's error even though run 0
// finished normally.
TEST(MultiRunDriver, AFailedRunFailsTheCall) {
  DriverSetup s;
  s.config.runs = 2;
  RunLoop loop = [](RunState& state, SearchContext const&, std::uint64_t) {
    if (state.run_index == 1) state.engine_error = RefinedEngineError::BandAdmissionIdentityExhausted;
  };
  auto outcome = run_refined_search_with(s.context, s.seeds, s.config, loop, &testing::test_clock);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), RefinedEngineError::BandAdmissionIdentityExhausted);
}

}  // namespace
}  // namespace trovane
