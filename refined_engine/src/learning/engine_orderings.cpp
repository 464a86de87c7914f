/*
 * Total orders for ranking short lists. Slot pairs sort by value descending, then index ascending,
 * with a stable sort; the three named slot-pair sorts only forward to that sort. Weighted keys
 * sort by weight, then key. Learning keys are ranked by reading their weights and sample counts
 * from the learning state once, sorting those tuples and writing the keys back in place.
 */
#include "learning/engine_orderings.hpp"

#include <algorithm>
#include <vector>

namespace trovane {

namespace {

// This is a strict weak order. For example, {index 3, value 5} comes before {index 1, value 2},
// and at equal values index 1 comes before index 3.
bool slot_pair_before(SlotPair const& a, SlotPair const& b) noexcept {
  if (a.value != b.value) return a.value > b.value;
  return a.index < b.index;
}

struct RankedKey {
  std::int64_t weight = 0;
  std::uint64_t samples = 0;
  std::uint64_t key = 0;
};

}  // namespace

void sort_index_value_desc(std::span<SlotPair> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), slot_pair_before);
}

void sort_pairs16_stable_budget(std::span<SlotPair> pairs) { sort_index_value_desc(pairs); }
void sort_pairs16_stable_b(std::span<SlotPair> pairs) { sort_index_value_desc(pairs); }
void sort_pairs16_stable_a(std::span<SlotPair> pairs) { sort_index_value_desc(pairs); }

// Key is the last tie-break, so distinct keys give one fixed result even though the sort is
// unstable.
void sort_scored_pairs_unstable(std::span<WeightedKey> pairs) {
  std::sort(pairs.begin(), pairs.end(), [](WeightedKey const& a, WeightedKey const& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.key < b.key;
  });
}

void sort_ids_by_scores_unstable(std::span<std::uint64_t> keys, LearningState const& state) {
  // The ranking values are read once per key; the order is the same as
  // reading them at every comparison.
  std::vector<RankedKey> ranked;
  ranked.reserve(keys.size());
  for (std::uint64_t const key : keys) {
    RankedKey r;
    r.key = key;
    // A missing map entry adds nothing. A key present only in reject_weights still gets that
    // weight, because the two weights are added together, not subtracted.
    if (auto it = state.accept_weights.find(key); it != state.accept_weights.end()) r.weight += it->second;
    if (auto it = state.reject_weights.find(key); it != state.reject_weights.end()) r.weight += it->second;
    // Keys without a key_stats entry keep 0 samples, so they rank after equally weighted keys that
    // have decided samples.
    if (auto it = state.key_stats.find(key); it != state.key_stats.end()) r.samples = it->second.decided();
    ranked.push_back(r);
  }
  std::sort(ranked.begin(), ranked.end(), [](RankedKey const& a, RankedKey const& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    if (a.samples != b.samples) return a.samples > b.samples;
    return a.key < b.key;
  });
  // ranked has exactly one entry per input key, so the write-back fills the whole span.
  for (std::size_t i = 0; i < ranked.size(); ++i) keys[i] = ranked[i].key;
}

}  // namespace trovane
