// The learning model of one refined-engine run: counts, bounded weights and
// recent-key rings of the keys, operators and contexts the search has seen.
// Owned by the run state; written only through the event recorder, read by
// the learning scores, the candidate ranking and the move ordering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/operator_keys.hpp"
#include "tour/tour.hpp"

namespace trovane {

// Entry limit of a learning state whose capacity is absent.
inline constexpr std::uint64_t kDefaultLearningCapacity = 65536;
// Bound of each recent-key ring.
inline constexpr std::size_t kRecentRingCapacity = 32;
// Every learning weight lies in 0..kMaxLearningWeight.
inline constexpr std::int32_t kMaxLearningWeight = 512;

// Counts of one statistics entry.
struct OutcomeStats {
  std::uint64_t seen = 0;
  std::uint64_t accepted = 0;
  std::uint64_t rejected = 0;

  // accepted + rejected, saturating.
  [[nodiscard]] std::uint64_t decided() const noexcept {
    std::uint64_t const sum = accepted + rejected;
    return sum < accepted ? UINT64_MAX : sum;
  }
  friend bool operator==(OutcomeStats const&, OutcomeStats const&) = default;
};

// A key in a context.
struct ContextKey {
  std::uint8_t kind = 0;
  std::uint8_t sub_kind = 0;
  std::uint64_t key = 0;
  friend bool operator==(ContextKey const&, ContextKey const&) = default;
};

// An operator in a context kind (context kinds and operator kinds are
// unrelated numbers).
struct ContextOperatorKey {
  std::uint8_t kind = 0;
  OperatorKey op;
  friend bool operator==(ContextOperatorKey const&, ContextOperatorKey const&) = default;
};

// A (context kind, sub-kind) parent.
struct KindSubKey {
  std::uint8_t kind = 0;
  std::uint8_t sub_kind = 0;
  friend bool operator==(KindSubKey const&, KindSubKey const&) = default;
};

struct LearningKeyHash {
  [[nodiscard]] std::size_t operator()(std::uint64_t k) const noexcept {
    return static_cast<std::size_t>(splitmix64_mix(k));
  }
};
struct ContextKeyHash {
  [[nodiscard]] std::size_t operator()(ContextKey const& k) const noexcept {
    return static_cast<std::size_t>(
        splitmix64_mix(k.key ^ (static_cast<std::uint64_t>(k.kind) << 56) ^
                       (static_cast<std::uint64_t>(k.sub_kind) << 48)) ^
        splitmix64_mix(static_cast<std::uint64_t>(k.kind) * 257u + k.sub_kind));
  }
};
struct ContextOperatorKeyHash {
  [[nodiscard]] std::size_t operator()(ContextOperatorKey const& k) const noexcept {
    return static_cast<std::size_t>(splitmix64_mix(
        static_cast<std::uint64_t>(k.kind) << 32 ^ static_cast<std::uint64_t>(k.op.kind) << 16 ^
        k.op.effective_sub()));
  }
};
struct KindSubKeyHash {
  [[nodiscard]] std::size_t operator()(KindSubKey const& k) const noexcept {
    return static_cast<std::size_t>(splitmix64_mix(static_cast<std::uint64_t>(k.kind) << 8 | k.sub_kind));
  }
};

using KeyWeightMap = std::unordered_map<std::uint64_t, std::int32_t, LearningKeyHash>;
using OperatorWeightMap = std::unordered_map<OperatorKey, std::int32_t, OperatorKeyHash>;

// A recent-key ring, oldest first.
using RecentRing = std::deque<std::uint64_t>;

struct LearningState {
  std::optional<std::uint64_t> capacity;  // pruning limit; absent means kDefaultLearningCapacity
  RecentRing recent_accepted;             // last distinct accepted keys, at most 32
  RecentRing recent_rejected;             // last distinct rejected keys, at most 32
  KeyWeightMap accept_weights;
  KeyWeightMap reject_weights;
  KeyWeightMap other_weights;
  OperatorWeightMap operator_accept_weights;
  OperatorWeightMap operator_reject_weights;
  std::unordered_map<std::uint64_t, OutcomeStats, LearningKeyHash> key_stats;
  std::unordered_map<OperatorKey, OutcomeStats, OperatorKeyHash> operator_stats;
  std::unordered_map<ContextKey, OutcomeStats, ContextKeyHash> context_stats;
  std::unordered_map<ContextOperatorKey, OutcomeStats, ContextOperatorKeyHash> context_operator_stats;
  // Parent of every context_stats entry with that kind and sub-kind.
  std::unordered_map<KindSubKey, OutcomeStats, KindSubKeyHash> kind_sub_stats;
  // Parent of every context_operator_stats entry with that kind.
  std::unordered_map<std::uint8_t, OutcomeStats> kind_stats;
  // Context kinds for which a nonzero learning bias has been seen.
  std::set<std::uint8_t> admitted_kinds;
  std::uint64_t saturated_batches = 0;  // event batches offered while saturated
  std::uint64_t decay_calls = 0;
};

// The learning key of an ordered pair (a, b): rotl(a, 17) XOR b * golden.
[[nodiscard]] constexpr std::uint64_t learning_pair_key(std::uint64_t a, std::uint64_t b) noexcept {
  return ((a << 17) | (a >> 47)) ^ (b * 0x9E3779B97F4A7C15ULL);
}

// The state's pruning limit (its capacity, or the default when absent).
[[nodiscard]] inline std::uint64_t learning_limit(LearningState const& state) noexcept {
  return state.capacity.value_or(kDefaultLearningCapacity);
}

// A run's fresh state: empty, with capacity max(learning_capacity, 1), pruned
// once as a new run does.
[[nodiscard]] LearningState new_learning_state(std::uint64_t learning_capacity);

// Appends a key as the newest of the ring unless it is already there (then it
// keeps its place); a full ring drops its oldest key first.
void recent_ring_push(RecentRing& ring, std::uint64_t key);

// Position of a key in a ring counted from the oldest; absent when not held.
[[nodiscard]] std::optional<std::size_t> recent_ring_position(RecentRing const& ring, std::uint64_t key);

}  // namespace trovane
