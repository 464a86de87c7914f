// The learning refresh of the run loop (whether the run's learning-bias
// snapshot is rebuilt, at an expansion or in the stagnation response) and the
// default move operators an expansion schedules.
// Called by the beam expansion and the stagnation response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine_config.hpp"
#include "core/engine_diagnostics.hpp"
#include "core/engine_records.hpp"
#include "learning/learning_state.hpp"

namespace trovane {

// Call kinds of the refresh.
inline constexpr std::uint8_t kRefreshAtExpansion = 1;
inline constexpr std::uint8_t kRefreshInStagnation = 3;

// Where the refresh counts in the diagnostics' learning block.
inline constexpr std::size_t kRefreshLockWaitTimer = 0;   // wide
inline constexpr std::size_t kRefreshTimer = 1;           // wide
inline constexpr std::size_t kRefreshLockAcquisitions = 1;
inline constexpr std::size_t kRefreshCount = 2;
inline constexpr std::size_t kRefreshCountTotal = 3;
inline constexpr std::size_t kRefreshSnapshotRequests = 5;
// The count that shrinks the statistics sample, and the first of the sixteen
// cumulative counters added to the rescaled recent window.
inline constexpr std::size_t kRefreshSampleShrinkCounter = 4;
inline constexpr std::size_t kRefreshCumulativeBase = 8;

struct RefreshOutcome {
  uint128 refresh_time = 0;   // nanoseconds added to the refresh timer; 0 unless refreshed
  std::uint64_t count = 0;    // always 0
  bool refreshed = false;
  bool attempted = false;     // the cadence made the call due

  friend bool operator==(RefreshOutcome const&, RefreshOutcome const&) = default;
};

// Decides and, when due and the statistics allow, rebuilds the snapshot.
// `states` is the caller's candidate list (read only); `learning` may be null.
[[nodiscard]] RefreshOutcome learning_refresh(EngineConfig const& config, std::uint64_t iteration,
                                              std::vector<BeamState> const& states, EngineDiagnostics& diagnostics,
                                              LearningState const* learning, std::uint8_t call_kind,
                                              bool stagnating, std::uint64_t quota);

// Kinds 1 (adapter relocation), 2 (adapter 2-opt) and 3 (expansion kick).
[[nodiscard]] std::vector<OperatorKey> default_operator_list();

}  // namespace trovane
