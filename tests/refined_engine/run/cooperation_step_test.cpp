/*
 * Checks how run_cooperation_step decides whether a cooperation request gets a KLS polish, and
 * with which mode, time limit and evaluation budget. It also checks how the result is folded into
 * the returned tour, counters and work. Each test builds a fresh SearchContext around a small
 * random metric and a KLS double that records its calls. Some tests first store a full-polish
 * record with record_full_polish_visit. That per-key record is shared state: it decides whether a
 * later request is skipped, run in a cheaper mode or given a full mode 0 polish, and a successful
 * seed or full polish rewrites it.
 */
#include "core/cooperation_step.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

using testing::FakeKls;
using testing::TwoOptKls;

// One row of the gate table: the request's fields, whether key 7 has a record, and either a skip
// or the mode and time limit expected of the first polish call.
struct GateCase {
  std::string name;
  CooperationKind kind;
  std::uint64_t rank;
  std::uint64_t iteration;
  std::uint64_t stagnation;
  // When false, key 7 has no record at all, which the step treats as a full visit still being
  // needed.
  bool at_record;              // the run's full-polish record equals the tour's cost
  std::uint64_t scout_period;
  bool skipped;
  std::uint32_t mode;          // of the first polish
  std::uint64_t limit_ms;
};

// Traced against run_test_settings, the rows work as follows. Scout needs a rank below its
// candidate limit of 1 and an iteration divisible by scout_period (period 2: iteration 4 runs, 3
// skips; period 0 skips). At rank 0, intensify and kick go to full mode 0 when no record exists or
// when stagnation is a nonzero multiple of 12 (24 and 12 are, 13 is not). Later seeds use mode 3
// only when already at the record.
TEST(CooperationStep, GateByKindRankPeriodAndStagnation) {
  std::vector<GateCase> const cases = {
      {"scout with period 0", CooperationKind::Scout, 0, 0, 0, false, 0, true, 0, 0},
      {"scout on its period", CooperationKind::Scout, 0, 4, 0, false, 2, false, 2, 20},
      {"scout beyond candidate limit", CooperationKind::Scout, 1, 4, 0, false, 2, true, 0, 0},
      {"scout off its period", CooperationKind::Scout, 0, 3, 0, false, 2, true, 0, 0},
      {"intensify rank 0, visit needed", CooperationKind::Intensify, 0, 3, 0, false, 0, false, 0, 250},
      {"intensify rank 0, stagnation due", CooperationKind::Intensify, 0, 3, 24, true, 0, false, 0, 250},
      {"intensify rank 0, periodic", CooperationKind::Intensify, 0, 16, 0, true, 0, false, 3, 250},
      {"intensify rank 0, stagnation not due", CooperationKind::Intensify, 0, 16, 13, true, 0, false, 3, 250},
      {"intensify rank 0, off period", CooperationKind::Intensify, 0, 5, 0, true, 0, true, 0, 0},
      {"intensify beyond candidate limit", CooperationKind::Intensify, 4, 16, 0, false, 0, true, 0, 0},
      {"intensify rank 1 ignores the record", CooperationKind::Intensify, 1, 16, 0, false, 0, false, 3, 250},
      {"kick rank 1", CooperationKind::Kick, 1, 0, 0, false, 0, true, 0, 0},
      {"kick, nothing forces full", CooperationKind::Kick, 0, 0, 0, true, 0, false, 2, 100},
      {"kick, visit needed", CooperationKind::Kick, 0, 0, 0, false, 0, false, 0, 100},
      {"kick, stagnation due", CooperationKind::Kick, 0, 0, 12, true, 0, false, 0, 100},
      {"final polish", CooperationKind::FinalPolish, 0, 9, 0, true, 0, false, 0, 2000},
      {"first seed", CooperationKind::Seed, 0, 0, 0, true, 0, false, 0, 50},
      {"later seed at the record", CooperationKind::Seed, 1, 0, 0, true, 0, false, 3, 50},
      {"later seed below the record", CooperationKind::Seed, 1, 0, 0, false, 0, false, 0, 50},
  };
  for (GateCase const& c : cases) {
    SCOPED_TRACE(c.name);
    Metric metric = testing::random_points(20, 5);
    AdapterCooperationSettings settings = testing::run_test_settings();
    settings.scout_period = c.scout_period;
    // Lowered from the 256 set by run_test_settings so that scout rows can pass on this 20-node
    // problem.
    settings.scout_min_dimension = 0;
    auto kls = std::make_shared<FakeKls>();
    SearchContext context = testing::make_context(metric, testing::nearest_graph(metric, 5), settings, kls);
    Tour const tour = testing::shuffled_tour(context.metric(), 3);
    // Stores the tour's own cost as key 7's record, so the step sees this tour as already at the
    // record.
    if (c.at_record) record_full_polish_visit(context, 7, tour.cost);

    // The fields are key 7, iteration, rank, stagnation, a fifth field left at 0 in every test,
    // and kind.
    CooperationRequest const request{7, c.iteration, c.rank, c.stagnation, 0, c.kind};
    // The pair is no remaining-evaluation cap and a step budget of 4. Under budget_unit 0 that
    // becomes 4 per node: 4 × 20 = 80.
    CooperationOutcome const outcome = run_cooperation_step(context, tour, {std::nullopt, 4}, request);

    EXPECT_EQ(outcome.tour.hash, tour.hash);
    if (c.skipped) {
      EXPECT_TRUE(kls->polish_calls.empty());
      // A skip leaves exactly one counter and no timing entries. A zero budget, tested below,
      // instead reports ten zeroed counters.
      EXPECT_EQ(outcome.counters.counts, (CounterMap{{kKlsSkippedRequests, 1}}));
      EXPECT_TRUE(outcome.counters.time.empty());
      continue;
    }
    ASSERT_FALSE(kls->polish_calls.empty());
    EXPECT_EQ(kls->polish_calls[0].mode, c.mode);
    EXPECT_EQ(kls->polish_calls[0].time_limit_ms, c.limit_ms);
    EXPECT_EQ(kls->polish_calls[0].budget, 4u * 20u);
    EXPECT_FALSE(outcome.counters.counts.contains(kKlsSkippedRequests));
  }
}

// The rows trace the budget rule. Unit 0 multiplies the step budget by the 20 nodes (2 → 40), and
// unit 1 takes it as given (2 → 2). A known remaining count caps the result: min(40, 15) = 15 and
// min(9, 100) = 9.
TEST(CooperationStep, BudgetUnitAndRemainingEvaluations) {
  struct Case {
    std::uint8_t unit;
    std::uint64_t step_budget;
    std::optional<std::uint64_t> remaining;
    std::uint64_t expected;
  };
  for (Case const& c : std::vector<Case>{{0, 2, std::nullopt, 40}, {1, 2, std::nullopt, 2}, {0, 2, 15, 15},
                                         {1, 9, 100, 9}}) {
    Metric metric = testing::random_points(20, 5);
    AdapterCooperationSettings settings = testing::run_test_settings();
    settings.budget_unit = c.unit;
    auto kls = std::make_shared<FakeKls>();
    SearchContext context = testing::make_context(metric, testing::nearest_graph(metric, 5), settings, kls);
    Tour const tour = testing::identity_tour(context.metric());
    (void)run_cooperation_step(context, tour, {c.remaining, c.step_budget},
                               {0, 0, 0, 0, 0, CooperationKind::FinalPolish});
    ASSERT_EQ(kls->polish_calls.size(), 1u);
    EXPECT_EQ(kls->polish_calls[0].budget, c.expected);
  }
}

// A step budget of 0 makes no polish call, yet the step still reports the full counter set: ten
// counts, all zero, and zero step work.
TEST(CooperationStep, ZeroBudgetRunsNothingAndCountsNothing) {
  Metric metric = testing::random_points(12, 5);
  auto kls = std::make_shared<FakeKls>();
  SearchContext context =
      testing::make_context(metric, testing::nearest_graph(metric, 5), testing::run_test_settings(), kls);
  Tour const tour = testing::identity_tour(context.metric());
  CooperationOutcome const outcome =
      run_cooperation_step(context, tour, {std::nullopt, 0}, {0, 0, 0, 0, 0, CooperationKind::FinalPolish});
  EXPECT_TRUE(kls->polish_calls.empty());
  EXPECT_EQ(outcome.tour.hash, tour.hash);
  EXPECT_EQ(outcome.counters.counts.size(), 10u);
  for (auto const& [key, count] : outcome.counters.counts) EXPECT_EQ(count, 0u) << key;
  EXPECT_EQ(outcome.counters.work.at(kKlsStepWork), 0u);
}

// A final_polish_ms of 0 leaves no time, so the step counts one time-limit hit and never starts a
// polish.
TEST(CooperationStep, SpentTimeLimitCountsOneHitWithoutPolish) {
  Metric metric = testing::random_points(12, 5);
  AdapterCooperationSettings settings = testing::run_test_settings();
  settings.final_polish_ms = 0;
  auto kls = std::make_shared<FakeKls>();
  SearchContext context = testing::make_context(metric, testing::nearest_graph(metric, 5), settings, kls);
  CooperationOutcome const outcome = run_cooperation_step(context, testing::identity_tour(context.metric()),
                                                          {std::nullopt, 4},
                                                          {0, 0, 0, 0, 0, CooperationKind::FinalPolish});
  EXPECT_TRUE(kls->polish_calls.empty());
  EXPECT_EQ(outcome.counters.counts.at(kKlsTimeLimitHits), 1u);
  EXPECT_EQ(outcome.counters.counts.at(kKlsPolishesAttempted), 0u);
}

// On a polish error the step keeps the input tour. It counts one attempt and one failure but no
// result and no gain, and it passes the error to the backend, which shows up as one entry in
// kls->failures.
TEST(CooperationStep, PolishErrorKeepsTheInputAndIsRecordedOnTheBackend) {
  Metric metric = testing::random_points(12, 5);
  auto kls = std::make_shared<FakeKls>();
  kls->fail_polish = true;
  SearchContext context =
      testing::make_context(metric, testing::nearest_graph(metric, 5), testing::run_test_settings(), kls);
  Tour const tour = testing::shuffled_tour(context.metric(), 2);
  CooperationOutcome const outcome =
      run_cooperation_step(context, tour, {std::nullopt, 4}, {0, 0, 0, 0, 0, CooperationKind::FinalPolish});
  EXPECT_EQ(outcome.tour.hash, tour.hash);
  EXPECT_EQ(outcome.failed, 1u);
  EXPECT_EQ(outcome.counters.counts.at(kKlsFailed), 1u);
  EXPECT_EQ(outcome.counters.counts.at(kKlsPolishesAttempted), 1u);
  EXPECT_EQ(outcome.counters.counts.at(kKlsPolishResults), 0u);
  EXPECT_FALSE(outcome.counters.best_gain.has_value());
  EXPECT_EQ(kls->failures.size(), 1u);
}

TEST(CooperationStep, FirstSeedResetsAndSetsTheRecord) {
  Metric metric = testing::random_points(30, 8);
  auto kls = std::make_shared<TwoOptKls>();
  SearchContext context =
      testing::make_context(metric, testing::nearest_graph(metric, 6), testing::run_test_settings(), kls);
  // The first seed (rank 0) polishes whatever this record holds and then overwrites it with the
  // polished cost.
  record_full_polish_visit(context, 3, 1);  // an old record of the same key
  Tour const tour = testing::shuffled_tour(context.metric(), 4);
  CooperationOutcome const outcome =
      run_cooperation_step(context, tour, {std::nullopt, 100}, {3, 0, 0, 0, 0, CooperationKind::Seed});
  // The 2-opt double always improves this shuffled tour, so best_gain is the full cost drop.
  ASSERT_LT(outcome.tour.cost, tour.cost);
  EXPECT_EQ(outcome.improved_calls, 1u);
  EXPECT_EQ(outcome.counters.best_gain, tour.cost - outcome.tour.cost);
  EXPECT_EQ(context.full_polish_costs->costs.at(3), outcome.tour.cost);
  EXPECT_EQ(kls->calls().size(), 1u);
}

// A later seed (rank 1) at the record first polishes in seed_search_mode 3. Because that result
// beats the record, a full mode 0 polish follows on the evaluations left over.
TEST(CooperationStep, CheaperModeBeatingTheRecordEarnsAFullFollowUp) {
  Metric metric = testing::random_points(30, 8);
  auto kls = std::make_shared<TwoOptKls>();
  SearchContext context =
      testing::make_context(metric, testing::nearest_graph(metric, 6), testing::run_test_settings(), kls);
  Tour const tour = testing::shuffled_tour(context.metric(), 4);
  record_full_polish_visit(context, 3, tour.cost);
  CooperationOutcome const outcome =
      run_cooperation_step(context, tour, {std::nullopt, 100}, {3, 0, 1, 0, 0, CooperationKind::Seed});
  auto const calls = kls->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].mode, 3u);
  EXPECT_EQ(calls[1].mode, 0u);
  // 100 per node × 30 nodes under budget_unit 0.
  std::uint64_t const budget = 100u * 30u;
  EXPECT_EQ(calls[0].budget, budget);
  // The follow-up gets what the first polish left; on a 2-opt optimum the
  // double scans n - 2 positions once.
  std::uint64_t const first_active = budget - calls[1].budget;
  // work_units adds up the active nodes each polish actually used, not the budgets granted to
  // them.
  EXPECT_EQ(outcome.work_units, first_active + 28u);
  EXPECT_EQ(outcome.counters.counts.at(kKlsPolishesAttempted), 2u);
  EXPECT_EQ(outcome.counters.counts.at(kKlsPolishResults), 2u);
  EXPECT_EQ(outcome.counters.counts.at(kKlsFirstThreeOpt), 1u);
  EXPECT_EQ(outcome.counters.counts.at(kKlsFullPolishes), 1u);
  // The full follow-up moves the record for key 3 to the final cost.
  EXPECT_EQ(context.full_polish_costs->costs.at(3), outcome.tour.cost);
}

}  // namespace
}  // namespace trovane
