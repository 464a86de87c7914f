/*
 * Checks the run's stop tests against wall-time, work and candidate limits, including the order in
 * which reasons are counted and that a run counts its stop only once. It also covers a clock
 * running backwards, saturation of the work sum, and the bounded first-in-first-out RecentSet.
 */
#include "core/run_limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

using namespace std::chrono_literals;

// Expected results of both checks for one limit setup, with the hit counters as they should stand
// after stop_check_full has been called twice.
struct StopCase {
  std::string name;
  bool time_spent;
  std::optional<std::uint64_t> work_limit;
  std::optional<std::uint64_t> candidate_limit;
  bool full_stops;
  bool time_or_work_stops;
  std::uint64_t wall_hits, work_hits, candidate_hits;  // after stop_check_full
};

TEST(StopChecks, ReasonsInOrderCountedOncePerRun) {
  std::vector<StopCase> const cases = {
      {"nothing spent", false, 100, 100, false, false, 0, 0, 0},
      {"time first", true, 10, 5, true, true, 1, 0, 0},
      {"work before candidates", false, 10, 5, true, true, 0, 1, 0},
      {"candidates only", false, 100, 5, true, false, 0, 0, 1},
      {"no limits", false, std::nullopt, std::nullopt, false, false, 0, 0, 0},
  };
  for (StopCase const& c : cases) {
    SCOPED_TRACE(c.name);
    EngineConfig config;
    config.max_seconds = WallDuration{1, 0};
    config.work_limit = c.work_limit;
    config.evaluation_limit = c.candidate_limit;
    EngineDiagnostics diagnostics;
    // Used work is 6 + 4 = 10, so a work limit of 10 is reached while 100 is not. The 5 candidate
    // states reach a candidate limit of 5, so each limit stops at equality.
    diagnostics.scout_evaluations = 6;
    diagnostics.final_polish_evaluations = 4;
    diagnostics.candidate_states = 5;
    // Against the one-second budget, 1s spent stops the run and 999ms does not.
    StopState stop{testing::test_clock() - (c.time_spent ? 1s : 999ms), false, &testing::test_clock};

    // The "candidates only" row expects false here and true below, so this check ignores the
    // candidate limit.
    EXPECT_EQ(stop_check_time_or_work(stop, config, diagnostics), c.time_or_work_stops);
    EXPECT_EQ(stop_check_full(stop, config, diagnostics), c.full_stops);
    // Repeating the check returns the same answer but adds no second hit, because
    // limit_stop_recorded is already set.
    EXPECT_EQ(stop_check_full(stop, config, diagnostics), c.full_stops);
    std::uint64_t const stops = c.wall_hits + c.work_hits + c.candidate_hits;
    EXPECT_EQ(diagnostics.stopped_early_runs, stops);
    EXPECT_EQ(stop.limit_stop_recorded, stops == 1);
    EXPECT_EQ(diagnostics.wall_time_budget_hits, c.wall_hits);
    EXPECT_EQ(diagnostics.work_limit_hits, c.work_hits);
    EXPECT_EQ(diagnostics.evaluation_limit_hits, c.candidate_hits);
  }
}

TEST(StopChecks, ClockGoingBackwardsCountsAsNoTime) {
  EngineConfig config;
  config.max_seconds = WallDuration{0, 1};
  EngineDiagnostics diagnostics;
  // A start in the future would give a negative elapsed time; it is read as zero, so even a
  // one-nanosecond budget is not spent.
  StopState stop{testing::test_clock() + 5s, false, &testing::test_clock};
  EXPECT_FALSE(stop_check_full(stop, config, diagnostics));
  EXPECT_EQ(nanos_between(testing::test_clock(), testing::test_clock() - 1s), 0u);
}

TEST(StopChecks, SaturatingWorkSum) {
  EngineDiagnostics diagnostics;
  // The plain sum would wrap to 8.
  diagnostics.scout_evaluations = UINT64_MAX - 1;
  diagnostics.intensify_evaluations = 5;
  diagnostics.final_polish_evaluations = 5;
  EXPECT_EQ(used_evaluations(diagnostics), UINT64_MAX);
}

TEST(RecentSet, BoundedFirstInFirstOut) {
  // ring keeps insertion order for eviction and keys answers membership; the assertions expect
  // both to hold the same values.
  RecentSet set;
  set.capacity = 2;
  EXPECT_TRUE(recent_set_insert(set, 1));
  EXPECT_TRUE(recent_set_insert(set, 2));
  EXPECT_FALSE(recent_set_insert(set, 1));  // present: nothing changes, its age is not renewed
  EXPECT_TRUE(recent_set_insert(set, 3));   // drops 1, the oldest
  EXPECT_EQ(set.ring, (std::deque<std::uint64_t>{2, 3}));
  EXPECT_EQ(set.keys, (std::unordered_set<std::uint64_t>{2, 3}));
  EXPECT_TRUE(recent_set_insert(set, 1));
  EXPECT_EQ(set.ring, (std::deque<std::uint64_t>{3, 1}));
}

}  // namespace
}  // namespace trovane
