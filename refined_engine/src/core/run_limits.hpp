// The limits of one run: the monotonic clock the engine reads (injectable for
// tests), the run's stop record with the two stop checks, and the bounded
// first-in-first-out set of recent structure keys.
// Used by the run state, the candidate-state construction, the run finish and
// the run loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_set>

#include "core/engine_config.hpp"
#include "core/engine_diagnostics.hpp"
#include "core/operator_keys.hpp"

namespace trovane {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// The clock every step of a run reads; tests hand in their own.
using MonotonicClock = MonotonicInstant (*)();

[[nodiscard]] MonotonicInstant steady_now();

// Nanoseconds from `from` to `to`; 0 when the clock went backwards.
[[nodiscard]] uint128 nanos_between(MonotonicInstant from, MonotonicInstant to) noexcept;

// Nanoseconds since `from` on `clock`; 0 when the clock went backwards.
[[nodiscard]] uint128 nanos_since(MonotonicClock clock, MonotonicInstant from);

// The run's stop record: the instant the whole search started (shared by all
// runs of one driver call), whether this run has counted a limit stop yet,
// and the clock the run reads.
struct StopState {
  MonotonicInstant search_start{};
  bool limit_stop_recorded = false;  // stop counters are bumped at most once per run
  MonotonicClock clock = &steady_now;
};

// True when the wall-clock budget, the local-search evaluation limit or the
// candidate-state limit (checked in that order) is spent. The first reason
// that holds is counted once per run (`stopped_early_runs` and its own
// counter).
[[nodiscard]] bool stop_check_full(StopState& stop, EngineConfig const& config, EngineDiagnostics& diagnostics);

// As stop_check_full without the candidate-state limit.
[[nodiscard]] bool stop_check_time_or_work(StopState& stop, EngineConfig const& config,
                                           EngineDiagnostics& diagnostics);

// Saturating sum of the scout, intensify and final-polish evaluations: the
// work the local-search evaluation limit bounds.
[[nodiscard]] std::uint64_t used_evaluations(EngineDiagnostics const& diagnostics) noexcept;

// Counts a stop on a limit unless the run has counted one already.
enum class StopReason : std::uint8_t { WallTime, Evaluations, CandidateStates };
void record_limit_stop(StopState& stop, StopReason reason, EngineDiagnostics& diagnostics);

// A bounded first-in-first-out set of u64 keys.
struct RecentSet {
  std::deque<std::uint64_t> ring;           // keys in insertion order, oldest first
  std::unordered_set<std::uint64_t> keys;   // the same keys, for membership tests
  std::uint64_t capacity = 1;
};

// False (and no change) when the key is held; otherwise inserts it as the
// newest, drops the oldest keys beyond the capacity and returns true.
bool recent_set_insert(RecentSet& set, std::uint64_t key);

}  // namespace trovane
