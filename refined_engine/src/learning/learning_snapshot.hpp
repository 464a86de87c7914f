// The learning-bias snapshot: at a fixed cadence, the context entries and
// operator contexts of a run's learning model whose bias is positive, best
// first, for the learning refresh and candidate construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine_diagnostics.hpp"
#include "learning/learning_state.hpp"

namespace trovane {

// Entries per list of a snapshot.
inline constexpr std::size_t kSnapshotListLimit = 128;
// Counter of the diagnostics learning block that counts snapshot builds.
inline constexpr std::size_t kSnapshotBuildCounter = 0;

struct SnapshotContextEntry {
  ContextKey context;
  std::int64_t bias = 0;
  friend bool operator==(SnapshotContextEntry const&, SnapshotContextEntry const&) = default;
};

struct SnapshotOperatorEntry {
  ContextOperatorKey context;
  std::int64_t bias = 0;
  friend bool operator==(SnapshotOperatorEntry const&, SnapshotOperatorEntry const&) = default;
};

// A context entry with positive bias and its acceptance balance relative to
// its parent.
struct SnapshotRatioEntry {
  ContextKey context;
  std::int64_t relative_gain_ppm = 0;
  friend bool operator==(SnapshotRatioEntry const&, SnapshotRatioEntry const&) = default;
};

struct LearningBiasSnapshot {
  std::vector<SnapshotContextEntry> context_keys;    // bias descending, then kind, sub-kind, key ascending
  std::vector<SnapshotOperatorEntry> operator_keys;  // bias descending, then kind, operator ascending
  std::vector<SnapshotRatioEntry> ratio_entries;     // relative gain descending, then kind, sub-kind, key
};

// Absent unless `flag` is set, a learning state is given and the iteration
// is a multiple of max(period, 1); a built snapshot counts one build in the
// learning block.
[[nodiscard]] std::optional<LearningBiasSnapshot> learning_bias_snapshot(std::uint64_t period, bool flag,
                                                                       LearningState const* learning,
                                                                       std::uint64_t iteration,
                                                                       LearningCounterBlock& block);

}  // namespace trovane
