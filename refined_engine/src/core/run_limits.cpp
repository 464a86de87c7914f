/*
 * Implements the run's clock reads, stop checks and bounded recent-key set. Both stop checks share
 * one ordered test of wall time, local-search work and, optionally, candidate states, and
 * record_limit_stop makes sure a run counts only its first limit stop.
 */
#include "core/run_limits.hpp"

#include <limits>

namespace trovane {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t const sum = a + b;
  // An unsigned sum that wraps is smaller than a, which signals overflow and yields the largest
  // value.
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

uint128 budget_nanos(WallDuration const& budget) noexcept {
  // Computed in 128 bits so a large second count times 10^9 cannot overflow.
  return static_cast<uint128>(budget.seconds) * 1000000000u + budget.nanos;
}

bool stop_check(StopState& stop, EngineConfig const& config, EngineDiagnostics& diagnostics,
                bool candidate_limit) {
  // Time is measured from the search start shared by all runs, not from this run's own start.
  if (config.max_seconds && nanos_since(stop.clock, stop.search_start) >= budget_nanos(*config.max_seconds)) {
    record_limit_stop(stop, StopReason::WallTime, diagnostics);
    return true;
  }
  if (config.work_limit && used_evaluations(diagnostics) >= *config.work_limit) {
    record_limit_stop(stop, StopReason::Evaluations, diagnostics);
    return true;
  }
  if (candidate_limit && config.evaluation_limit && diagnostics.candidate_states >= *config.evaluation_limit) {
    record_limit_stop(stop, StopReason::CandidateStates, diagnostics);
    return true;
  }
  return false;
}

}  // namespace

MonotonicInstant steady_now() { return std::chrono::steady_clock::now(); }

uint128 nanos_between(MonotonicInstant from, MonotonicInstant to) noexcept {
  // Equal or backward instants give 0 rather than a negative count.
  if (to <= from) return 0;
  auto const nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return nanos <= 0 ? 0 : static_cast<uint128>(nanos);
}

uint128 nanos_since(MonotonicClock clock, MonotonicInstant from) { return nanos_between(from, clock()); }

std::uint64_t used_evaluations(EngineDiagnostics const& diagnostics) noexcept {
  return saturating_add(saturating_add(diagnostics.scout_evaluations, diagnostics.intensify_evaluations),
                        diagnostics.final_polish_evaluations);
}

void record_limit_stop(StopState& stop, StopReason reason, EngineDiagnostics& diagnostics) {
  // Only the first limit stop of a run bumps stopped_early_runs and its reason's counter; later
  // hits still make the checks return true, without counting.
  if (stop.limit_stop_recorded) return;
  stop.limit_stop_recorded = true;
  ++diagnostics.stopped_early_runs;
  switch (reason) {
    case StopReason::WallTime: ++diagnostics.wall_time_budget_hits; break;
    case StopReason::Evaluations: ++diagnostics.work_limit_hits; break;
    case StopReason::CandidateStates: ++diagnostics.evaluation_limit_hits; break;
  }
}

bool stop_check_full(StopState& stop, EngineConfig const& config, EngineDiagnostics& diagnostics) {
  return stop_check(stop, config, diagnostics, true);
}

bool stop_check_time_or_work(StopState& stop, EngineConfig const& config, EngineDiagnostics& diagnostics) {
  return stop_check(stop, config, diagnostics, false);
}

bool recent_set_insert(RecentSet& set, std::uint64_t key) {
  if (!set.keys.insert(key).second) return false;
  set.ring.push_back(key);
  // With capacity 2, inserting keys 1, 2 and 3 drops 1; a duplicate returns early above and leaves
  // the order unchanged.
  while (set.ring.size() > set.capacity) {
    set.keys.erase(set.ring.front());
    set.ring.pop_front();
  }
  return true;
}

}  // namespace trovane
