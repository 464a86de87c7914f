/*
 * Checks learning_refresh, which uses the configuration, the call kind and stagnation to decide
 * whether to attempt a learning snapshot refresh. Given a nonzero quota in its last argument, it
 * also decides whether to rebuild, and records the lock and refresh counts in the diagnostics. The
 * default operator list is checked as well.
 */
#include "core/learning_refresh.hpp"

#include <gtest/gtest.h>

namespace trovane {
namespace {

TEST(LearningRefresh, ProfileConfigurationsNeverRefresh) {
  EngineConfig config;  // snapshot refresh off, as every profile stores it
  EngineDiagnostics diagnostics;
  for (std::uint8_t kind : {1, 2, 3}) {
    // With snapshots off, every call kind returns the empty outcome and leaves the diagnostics
    // equal to their default.
    EXPECT_EQ(learning_refresh(config, 4, {}, diagnostics, nullptr, kind, true, 5), RefreshOutcome{});
  }
  EXPECT_EQ(diagnostics, EngineDiagnostics{});
}

TEST(LearningRefresh, CadenceByModeAndCallKind) {
  struct Case {
    std::uint8_t mode, kind;
    bool stagnating, attempted;
  };
  // Kind 1 is attempted in modes 0 and 3, and in mode 2 only while stagnating. Kind 2 is not
  // attempted in mode 1 even when stagnating. Kind 3 is attempted in modes 1 to 3 but not in mode
  // 0.
  for (auto const& c : {Case{0, 1, false, true}, Case{3, 1, false, true}, Case{1, 1, true, false},
                        Case{2, 1, false, false}, Case{2, 1, true, true}, Case{1, 2, true, false},
                        Case{0, 3, true, false}, Case{1, 3, false, true}, Case{2, 3, false, true},
                        Case{3, 3, false, true}}) {
    EngineConfig config;
    config.learning_snapshot_enabled = true;
    config.learning_refresh_mode = c.mode;
    EngineDiagnostics diagnostics;
    auto const outcome = learning_refresh(config, 0, {}, diagnostics, nullptr, c.kind, c.stagnating, 0);
    EXPECT_EQ(outcome.attempted, c.attempted) << int(c.mode) << " " << int(c.kind);
    EXPECT_FALSE(outcome.refreshed);  // quota 0 never rebuilds
  }
}

TEST(LearningRefresh, RebuildCountsTheLockAndTheRefresh) {
  EngineConfig config;
  config.learning_snapshot_enabled = true;
  config.learning_refresh_mode = 3;
  EngineDiagnostics diagnostics;
  auto const outcome = learning_refresh(config, 0, {}, diagnostics, nullptr, kRefreshAtExpansion, false, 2);
  EXPECT_TRUE(outcome.attempted);
  EXPECT_TRUE(outcome.refreshed);
  // With no cumulative statistics set, the rebuild still goes ahead with a count of 0, and each
  // counter reaches 1.
  EXPECT_EQ(outcome.count, 0u);
  EXPECT_EQ(diagnostics.learning.counters[kRefreshLockAcquisitions], 1u);
  EXPECT_EQ(diagnostics.learning.counters[kRefreshCount], 1u);
}

TEST(LearningRefresh, StatisticsDeclineMostlyFailedMoves) {
  EngineConfig config;
  config.learning_snapshot_enabled = true;
  config.learning_refresh_mode = 3;
  EngineDiagnostics diagnostics;
  auto& cumulative = diagnostics.learning.counters;
  cumulative[kRefreshCumulativeBase + 0] = 10;   // first count
  cumulative[kRefreshCumulativeBase + 5] = 20;   // second count
  cumulative[kRefreshCumulativeBase + 1] = 5;    // half of the first count failed
  // With these counters set, the call is attempted but does not rebuild, despite quota 2.
  auto const outcome = learning_refresh(config, 0, {}, diagnostics, nullptr, kRefreshAtExpansion, false, 2);
  EXPECT_TRUE(outcome.attempted);
  EXPECT_FALSE(outcome.refreshed);
}

TEST(DefaultOperators, KindsOneTwoThree) {
  auto const list = default_operator_list();
  ASSERT_EQ(list.size(), 3u);
  for (std::uint16_t k = 0; k < 3; ++k) EXPECT_EQ(list[k].kind, k + 1);
}

}  // namespace
}  // namespace trovane
