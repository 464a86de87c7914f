/*
 * Holds the learning maps to learning_limit(state). The key pass collects the distinct keys of
 * key_stats, accept_weights and reject_weights and ranks them with sort_ids_by_scores_unstable. It
 * keeps the top learning_keep_count keys and erases all other keys from those maps, context_stats
 * and both recent rings, then rebuilds admitted_kinds. The other pass ranks other_weights by
 * weight and keeps the heaviest entries.
 */
#include "learning/learning_prune.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "learning/engine_orderings.hpp"
#include "learning/learning_decay.hpp"

namespace trovane {

namespace {

using KeySet = std::unordered_set<std::uint64_t, LearningKeyHash>;

template <typename Map>
void keep_only(Map& map, KeySet const& kept) {
  std::erase_if(map, [&](auto const& entry) { return !kept.contains(entry.first); });
}

void keep_only_ring(RecentRing& ring, KeySet const& kept) {
  std::erase_if(ring, [&](std::uint64_t key) { return !kept.contains(key); });
}

void prune_key_maps(LearningState& state, std::uint64_t limit) {
  std::vector<std::uint64_t> keys;
  keys.reserve(state.key_stats.size() + state.accept_weights.size() + state.reject_weights.size());
  for (auto const& entry : state.key_stats) keys.push_back(entry.first);
  for (auto const& entry : state.accept_weights) keys.push_back(entry.first);
  for (auto const& entry : state.reject_weights) keys.push_back(entry.first);
  // Sorting and then removing duplicates gives each key once, as sort_ids_by_scores_unstable
  // requires; a key may appear in all three maps.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  sort_ids_by_scores_unstable(keys, state);

  std::uint64_t const keep = learning_keep_count(limit, keys.size());
  KeySet kept;
  kept.reserve(static_cast<std::size_t>(keep));
  for (std::uint64_t i = 0; i < keep; ++i) kept.insert(keys[i]);

  keep_only(state.key_stats, kept);
  keep_only(state.accept_weights, kept);
  keep_only(state.reject_weights, kept);
  // Context entries are dropped by their key field; the kind_sub_stats parents keep their counts.
  std::erase_if(state.context_stats, [&](auto const& entry) { return !kept.contains(entry.first.key); });
  keep_only_ring(state.recent_accepted, kept);
  keep_only_ring(state.recent_rejected, kept);
  // The erased context entries may have been the only ones that admitted a kind, so the set is
  // recomputed from what remains.
  learning_rebuild_admitted(state);
}

void prune_other_weights(LearningState& state, std::uint64_t limit) {
  std::vector<WeightedKey> pairs;
  pairs.reserve(state.other_weights.size());
  for (auto const& [key, weight] : state.other_weights) pairs.push_back({weight, key});
  sort_scored_pairs_unstable(pairs);
  std::uint64_t const keep = learning_keep_count(limit, pairs.size());
  KeySet kept;
  kept.reserve(static_cast<std::size_t>(keep));
  for (std::uint64_t i = 0; i < keep; ++i) kept.insert(pairs[i].key);
  keep_only(state.other_weights, kept);
}

}  // namespace

std::uint64_t learning_keep_count(std::uint64_t limit, std::uint64_t n) noexcept {
  // For example, limit 100 keeps 75, limit 1 keeps 1 - 0 = 1, and limit 0 would give 0 but is
  // raised to 1.
  std::uint64_t const quota = std::max<std::uint64_t>(limit - limit / 4, 1);
  return std::min(n, quota);
}

void learning_prune(LearningState& state) {
  std::uint64_t const limit = learning_limit(state);
  // One oversized map is enough to cut all three key maps and the contexts together.
  if (state.key_stats.size() > limit || state.accept_weights.size() > limit ||
      state.reject_weights.size() > limit) {
    prune_key_maps(state, limit);
  }
  if (state.other_weights.size() > limit) prune_other_weights(state, limit);
}

}  // namespace trovane
