/*
 * Decides per call whether the learning-bias snapshot is rebuilt, and records the refresh in the
 * diagnostics' learning block. A refresh must pass three checks in order: the snapshot setting,
 * the cadence in due(), and the quota with the statistics check. Only then is the snapshot built
 * and the engine lock taken and timed. Each early return leaves the counters untouched. attempted
 * marks that the cadence made the call due, and refreshed marks that the counters advanced.
 */
#include "core/learning_refresh.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/engine_lock.hpp"
#include "learning/learning_snapshot.hpp"
#include "operator_budget/operator_statistics.hpp"

namespace trovane {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// Parts per million of whole, with part * 10^6 clamped on overflow and a zero whole treated as 1.
// For example, 3 of 40 gives 75000.
std::uint64_t rate_ppm(std::uint64_t part, std::uint64_t whole) {
  std::uint64_t scaled = 0;
  if (__builtin_mul_overflow(part, std::uint64_t{1000000}, &scaled)) scaled = kU64Max;
  return scaled / std::max<std::uint64_t>(whole, 1);
}

bool due(std::uint8_t mode, std::uint8_t call_kind, bool stagnating) {
  // At an expansion, modes 0 and 3 always refresh and mode 2 refreshes only while stagnating. Call
  // kind 2 never refreshes, and any other kind refreshes in every mode but 0.
  if (call_kind == kRefreshAtExpansion) {
    if (mode == 0 || mode == 3) return true;
    if (mode == 2) return stagnating;
    return false;
  }
  if (call_kind == 2) return false;
  return mode != 0;
}

// The view of the run's move statistics: the recent window rescaled to the
// sample size, plus the cumulative counters.
CounterWindow statistics_view(LearningCounterBlock const& block) {
  // The shrink counter divided by 256, capped at 7, halves the sample that many times. A count of
  // 600 gives shrink 2 and a sample of 64 >> 2 = 16.
  std::uint64_t const shrink = std::min<std::uint64_t>(block.counters[kRefreshSampleShrinkCounter] / 256, 7);
  CounterWindow view = rescale_counter_window(block.words, std::uint64_t{64} >> shrink);
  for (std::size_t i = 0; i < view.size(); ++i) {
    view[i] = sat_add(view[i], block.counters[kRefreshCumulativeBase + i]);
  }
  return view;
}

bool statistics_allow_rebuild(CounterWindow const& v) {
  // With fewer than 4 events in slot 0 or fewer than 16 in slot 5, the evidence is too thin to
  // block a rebuild.
  if (v[0] < 4 || v[5] < 16) return true;
  std::uint64_t const failures = sat_add(sat_add(v[1], v[2]), v[3]);
  // The products are taken in 128 bits so they cannot overflow. The rebuild is blocked once slots
  // 1 to 3 sum to half of slot 0 or more.
  if (static_cast<uint128>(failures) * 1000000 >= static_cast<uint128>(v[0]) * 500000) return false;
  // The third group (slots 10 to 12) replaces the second (slots 5 to 7) once it has 32 counts.
  bool const third = v[10] >= 32;
  std::uint64_t const count = third ? v[10] : v[5];
  std::uint64_t const first = third ? v[11] : v[6];
  std::uint64_t const second = third ? v[12] : v[7];
  if (count >= 64) {
    if (first == 0 && second == 0) return false;
    // With 64 or more counts, the rebuild is blocked when the first rate is at most 74999 ppm and
    // the second is under 1000 ppm.
    if (rate_ppm(first, count) <= 74999 && rate_ppm(second, count) < 1000) return false;
  }
  return true;
}

}  // namespace

RefreshOutcome learning_refresh(EngineConfig const& config, std::uint64_t iteration,
                                std::vector<BeamState> const& /*states*/, EngineDiagnostics& diagnostics,
                                LearningState const* learning, std::uint8_t call_kind, bool stagnating,
                                std::uint64_t quota) {
  if (!config.learning_snapshot_enabled) return {};
  if (!due(config.learning_refresh_mode, call_kind, stagnating)) return {};
  RefreshOutcome outcome;
  outcome.attempted = true;
  // A zero quota still reports the call as attempted, but nothing is counted or refreshed.
  if (quota == 0) return outcome;
  if (!statistics_allow_rebuild(statistics_view(diagnostics.learning))) return outcome;

  // The snapshot is only built to keep the learning block's counts; its
  // lists are not kept.
  (void)learning_bias_snapshot(config.learning_snapshot_limit, config.learning_snapshot_flag, learning, iteration,
                               diagnostics.learning);
  diagnostics.learning.counters[kRefreshSnapshotRequests] += 1;
  uint128 refresh_time = 0;
  {
    // The guard is scoped to this block, so the lock is released before the timer and counters
    // after it are updated.
    auto [guard, waited] = lock_shared_timed();
    diagnostics.learning.wide[kRefreshLockWaitTimer] += waited;
    diagnostics.learning.counters[kRefreshLockAcquisitions] += 1;
    refresh_time = monotonic_nanos_since(std::chrono::steady_clock::now());
  }
  diagnostics.learning.wide[kRefreshTimer] += refresh_time;
  diagnostics.learning.counters[kRefreshCount] += 1;
  diagnostics.learning.counters[kRefreshCountTotal] += 1;
  outcome.refresh_time = refresh_time;
  outcome.refreshed = true;
  return outcome;
}

std::vector<OperatorKey> default_operator_list() {
  // The default list is relocation, then 2-opt, then the expansion kick, each with second field 0.
  std::vector<OperatorKey> list{OperatorKey{1, 0}, OperatorKey{2, 0}};
  OperatorKey const third{3, 0};
  if (std::find(list.begin(), list.end(), third) == list.end()) list.push_back(third);
  return list;
}

}  // namespace trovane
