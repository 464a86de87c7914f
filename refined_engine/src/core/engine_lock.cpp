/*
 * Times how long a thread waits for one process-wide engine mutex and returns the held guard with
 * that wait in nanoseconds. The mutex is a function-local static, built on first use.
 */
#include "core/engine_lock.hpp"

namespace trovane {

namespace {
std::mutex& engine_mutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

uint128 monotonic_nanos_since(std::chrono::steady_clock::time_point start) {
  auto const now = std::chrono::steady_clock::now();
  // A clock reading earlier than start yields 0 rather than a negative count.
  if (now < start) return 0;
  return static_cast<uint128>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
}

std::pair<std::unique_lock<std::mutex>, uint128> lock_shared_timed() {
  auto const start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> guard(engine_mutex());
  return {std::move(guard), monotonic_nanos_since(start)};
}

}  // namespace trovane
