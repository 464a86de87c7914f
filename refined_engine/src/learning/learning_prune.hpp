// Pruning of a run's learning model to its capacity: the key-indexed maps
// keep their best-ranked three quarters, other_weights its heaviest entries.
// Called at the end of every step that can add learning keys.
#pragma once

#include <cstdint>

#include "learning/learning_state.hpp"

namespace trovane {

// min(n, max(L - L / 4, 1)) for the limit L.
[[nodiscard]] std::uint64_t learning_keep_count(std::uint64_t limit, std::uint64_t n) noexcept;

// Runs the key pass when key_stats, accept_weights or reject_weights holds
// more than the limit, then the other-weights pass when other_weights does.
void learning_prune(LearningState& state);

}  // namespace trovane
