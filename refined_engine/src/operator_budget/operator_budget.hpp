// The operator budget of one refined-engine run: statistics of its move
// operators, perturbation kinds, bands and recombination pairs, the
// improvement window with its quantiles, the band-admission bookkeeping, and
// the move-operator weights and slot schedule derived from them.
// Owned by the run state; read and changed only on the run's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/operator_keys.hpp"
#include "tour/tour.hpp"

namespace trovane {

// Bounds of the budget's rings.
inline constexpr std::size_t kImprovementWindowCapacity = 256;
inline constexpr std::size_t kBandWindowCapacity = 64;
// Highest band-admission level; higher levels count as this one.
inline constexpr std::uint8_t kMaxAdmissionLevel = 4;

// Quantiles q25, q50, q75, q90 of the recent improvements.
using ImprovementQuantiles = std::array<std::int64_t, 4>;

// A recombination pair: (structure key of the tour being recombined,
// structure key of the partner); (A, B) and (B, A) differ.
using StructurePair = std::pair<std::uint64_t, std::uint64_t>;

// Band-admission bookkeeping of one level.
struct LevelStats {
  std::uint64_t band_admissions = 0;
  std::uint64_t successes = 0;
  std::uint64_t marked_admissions = 0;
  std::uint64_t commits = 0;
  friend bool operator==(LevelStats const&, LevelStats const&) = default;
};

// A u64 counter advanced atomically; copying a budget copies its value.
class ScheduleCursor {
 public:
  ScheduleCursor() = default;
  ScheduleCursor(ScheduleCursor const& other) noexcept : value_(other.load()) {}
  ScheduleCursor& operator=(ScheduleCursor const& other) noexcept {
    value_.store(other.load());
    return *this;
  }
  [[nodiscard]] std::uint64_t load() const noexcept { return value_.load(); }
  // Returns the value before the addition.
  std::uint64_t fetch_add(std::uint64_t n) const noexcept { return value_.fetch_add(n); }

 private:
  mutable std::atomic<std::uint64_t> value_{0};
};

struct OperatorBudget {
  std::optional<ImprovementQuantiles> improvement_quantiles;
  std::deque<std::int64_t> improvement_window;  // recent positive improvements, at most 256
  std::uint64_t improvements_since_quantiles = 0;
  std::deque<StructurePair> pair_order;          // pair_stats keys, oldest first
  std::uint64_t pair_capacity = 4096;
  std::map<PerturbationKey, OperatorStats> perturbation_totals;  // never halved
  std::map<BandKey, OperatorStats> band_totals;                  // never halved
  std::map<PerturbationKey, OperatorStats> perturbation_recent;  // halved at 256
  std::map<BandKey, OperatorStats> band_recent;                  // halved at 256
  std::map<BandKey, std::deque<std::uint64_t>> band_windows;     // last 64 values per band
  std::map<StructurePair, OperatorStats> pair_stats;             // never halved
  std::unordered_set<std::uint64_t> admitted_ids;  // band-admission ids handed out, not yet settled
  std::uint64_t next_admission_id = 1;
  std::uint64_t acceptance_draws = 0;              // counter of the level-raising rule
  std::array<LevelStats, 5> level_stats{};         // levels 0..4
  std::uint64_t level_moves = 0;
  std::uint64_t level_successes_total = 0;
  std::uint32_t acceptance_ppm = 200000;
  std::uint8_t default_level = 2;
  ScheduleCursor schedule_cursor;
  std::map<OperatorKey, MoveOperatorStats> move_totals;  // never halved
  std::map<OperatorKey, MoveOperatorStats> move_recent;  // halved when trials reaches 256
};

// A fresh budget with the given pair capacity (raised to at least 1).
[[nodiscard]] OperatorBudget new_operator_budget(std::uint64_t pair_statistics_capacity);

// Weight of a move operator from its recent statistics; at least 8.
[[nodiscard]] std::int64_t operator_weight(std::map<OperatorKey, MoveOperatorStats> const& move_recent,
                                           OperatorKey op, bool stagnating);

// Exactly `slots` operators: a proportional largest-remainder share when
// there are at least as many slots as operators, else a rotation that gives
// three draws in four to the best operator. Advances the schedule cursor in
// the rotating case only.
[[nodiscard]] std::vector<OperatorKey> allocate_operator_schedule(OperatorBudget const& budget,
                                                                  std::span<OperatorKey const> operators,
                                                                  std::uint64_t slots, bool stagnating);

}  // namespace trovane
