/*
 * Builds the learning-bias snapshot by scoring every context entry and every operator context of
 * the learning state and keeping only those with positive bias. Each positive context entry feeds
 * two lists, one ranked by bias and one by its acceptance balance relative to its parent; operator
 * contexts feed a third list. Each list is sorted with a full tie-break and cut to
 * kSnapshotListLimit, so the kept entries do not depend on hash-map iteration order.
 */
#include "learning/learning_snapshot.hpp"

#include <algorithm>
#include <tuple>

#include "learning/learning_scores.hpp"

namespace trovane {

namespace {

// Ties compare kind, then sub-kind, then key, lexicographically.
auto context_tie(ContextKey const& k) { return std::tuple(k.kind, k.sub_kind, k.key); }

template <typename T, typename Before>
void keep_best(std::vector<T>& list, Before before) {
  // The whole list is sorted before it is cut, so the kept entries are the best under `before`; a
  // list of 128 or fewer entries is only sorted.
  std::sort(list.begin(), list.end(), before);
  if (list.size() > kSnapshotListLimit) list.resize(kSnapshotListLimit);
}

}  // namespace

std::optional<LearningBiasSnapshot> learning_bias_snapshot(std::uint64_t period, bool flag,
                                                           LearningState const* learning, std::uint64_t iteration,
                                                           LearningCounterBlock& block) {
  // Period 0 is treated as 1, so every iteration qualifies; with period 5, snapshots are built at
  // iterations 0, 5, 10 and so on.
  if (!flag || learning == nullptr || iteration % std::max<std::uint64_t>(period, 1) != 0) return std::nullopt;
  LearningBiasSnapshot snapshot;
  for (auto const& entry : learning->context_stats) {
    ContextKey const& c = entry.first;
    LearningScore const score = learning_score_context(*learning, c.kind, c.sub_kind, c.key);
    // Both context lists are filled from the same positive-bias entries, so before trimming they
    // hold the same contexts in different orders.
    if (score.bias <= 0) continue;
    snapshot.context_keys.push_back({c, score.bias});
    snapshot.ratio_entries.push_back({c, score.relative_gain_ppm});
  }
  for (auto const& entry : learning->context_operator_stats) {
    LearningScore const score = learning_score_operator(*learning, entry.first.kind, entry.first.op);
    if (score.bias > 0) snapshot.operator_keys.push_back({entry.first, score.bias});
  }
  keep_best(snapshot.context_keys, [](SnapshotContextEntry const& a, SnapshotContextEntry const& b) {
    if (a.bias != b.bias) return a.bias > b.bias;
    return context_tie(a.context) < context_tie(b.context);
  });
  keep_best(snapshot.ratio_entries, [](SnapshotRatioEntry const& a, SnapshotRatioEntry const& b) {
    if (a.relative_gain_ppm != b.relative_gain_ppm) return a.relative_gain_ppm > b.relative_gain_ppm;
    return context_tie(a.context) < context_tie(b.context);
  });
  keep_best(snapshot.operator_keys, [](SnapshotOperatorEntry const& a, SnapshotOperatorEntry const& b) {
    if (a.bias != b.bias) return a.bias > b.bias;
    if (a.context.kind != b.context.kind) return a.context.kind < b.context.kind;
    return a.context.op < b.context.op;
  });
  // Only built snapshots are counted; the early return above leaves the block untouched.
  block.counters[kSnapshotBuildCounter] += 1;
  return snapshot;
}

}  // namespace trovane
