// The process-wide engine lock of the refined engine: taken by the learning
// refresh for its bookkeeping, with the time spent waiting for it measured,
// so that contention between run threads shows in the diagnostics.
#pragma once

#include <chrono>
#include <mutex>
#include <utility>

#include "core/operator_keys.hpp"

namespace trovane {

// Takes the lock; returns its guard and the nanoseconds waited (0 when the
// monotonic clock went backwards).
[[nodiscard]] std::pair<std::unique_lock<std::mutex>, uint128> lock_shared_timed();

// Nanoseconds from `start` to now on the monotonic clock, 0 if it went backwards.
[[nodiscard]] uint128 monotonic_nanos_since(std::chrono::steady_clock::time_point start);

}  // namespace trovane
