/*
 * Creates a run's learning state and keeps its recent-key rings as bounded, duplicate-free queues
 * searched linearly.
 */
#include "learning/learning_state.hpp"

#include <algorithm>

#include "learning/learning_prune.hpp"

namespace trovane {

LearningState new_learning_state(std::uint64_t learning_capacity) {
  LearningState state;
  // A capacity of 0 becomes 1, and it is set before the first prune runs.
  state.capacity = std::max<std::uint64_t>(learning_capacity, 1);
  learning_prune(state);
  return state;
}

void recent_ring_push(RecentRing& ring, std::uint64_t key) {
  if (std::find(ring.begin(), ring.end(), key) != ring.end()) return;
  if (ring.size() >= kRecentRingCapacity) ring.pop_front();
  ring.push_back(key);
}

std::optional<std::size_t> recent_ring_position(RecentRing const& ring, std::uint64_t key) {
  auto const it = std::find(ring.begin(), ring.end(), key);
  if (it == ring.end()) return std::nullopt;
  return static_cast<std::size_t>(it - ring.begin());
}

}  // namespace trovane
