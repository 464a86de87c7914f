// The fixed total orders by which the refined engine ranks its short lists:
// slot pairs for the operator budget's and the run loop's largest-remainder
// splits, and learning keys for pruning the learning maps to capacity.
#pragma once

#include <cstdint>
#include <span>

#include "learning/learning_state.hpp"

namespace trovane {

// An element's position in the caller's list of operators or perturbation
// kinds, with a remainder or a priority as the caller defines it.
struct SlotPair {
  std::uint64_t index = 0;
  std::int64_t value = 0;
  friend bool operator==(SlotPair const&, SlotPair const&) = default;
};

// One other_weights entry.
struct WeightedKey {
  std::int32_t weight = 0;
  std::uint64_t key = 0;
  friend bool operator==(WeightedKey const&, WeightedKey const&) = default;
};

// Value descending (signed), then index ascending; stable.
void sort_index_value_desc(std::span<SlotPair> pairs);

// The three named slot-pair orders share sort_index_value_desc's order.
// Operator budget: remainders of the proportional share.
void sort_pairs16_stable_budget(std::span<SlotPair> pairs);
// Run loop: remainders of the perturbation slot split.
void sort_pairs16_stable_b(std::span<SlotPair> pairs);
// Run loop: priorities of the kinds still below the per-kind cap.
void sort_pairs16_stable_a(std::span<SlotPair> pairs);

// Weight descending (signed), then key ascending.
void sort_scored_pairs_unstable(std::span<WeightedKey> pairs);

// Learned weight (accept + reject weight) descending, then decided samples
// of the key's key_stats entry descending, then key ascending. The keys must
// be distinct.
void sort_ids_by_scores_unstable(std::span<std::uint64_t> keys, LearningState const& state);

}  // namespace trovane
