/*
 * Derives move-operator weights from a fixed base per operator kind plus rates from the budget's
 * recent move statistics, and turns those weights into a slot schedule. With at least one slot per
 * operator, every operator gets one slot and the rest are shared in proportion to weight by
 * largest remainder. With fewer slots, a shared cursor rotates so that the heaviest operator takes
 * three of every four positions. 128-bit products and saturating adds keep the sums from
 * overflowing.
 */
#include "operator_budget/operator_budget.hpp"

#include <algorithm>

#include "learning/engine_orderings.hpp"

namespace trovane {

namespace {

using int128 = __int128;

std::int64_t base_weight(std::uint16_t kind, bool stagnating) noexcept {
  switch (kind) {
    case 0: return 24;
    case 1: return 80;
    case 2: return 64;
    // Kind 3 rises from 48 to 78 while the search is stagnating.
    case 3: return stagnating ? 78 : 48;
    case 4: return 92;
    case 5: return 88;
    case 6: return 70;
    default: return 8;  // no other kind exists; the floor weight keeps it schedulable
  }
}

// a * count / n in 128 bits, truncated, clamped into i64.
std::int64_t rate(std::int64_t a, std::uint64_t count, std::uint64_t n) noexcept {
  // Example: a=96, count 3, n 4 gives 288/4 = 72; the caller keeps n at least 1.
  int128 const q = static_cast<int128>(a) * static_cast<int128>(count) / static_cast<int128>(n);
  return q > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(q);
}

std::int64_t add_sat(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

OperatorBudget new_operator_budget(std::uint64_t pair_statistics_capacity) {
  OperatorBudget budget;
  budget.pair_capacity = std::max<std::uint64_t>(pair_statistics_capacity, 1);
  return budget;
}

std::int64_t operator_weight(std::map<OperatorKey, MoveOperatorStats> const& move_recent, OperatorKey op,
                             bool stagnating) {
  std::int64_t weight = base_weight(op.kind, stagnating);
  auto const it = move_recent.find(op);
  if (it != move_recent.end()) {
    MoveOperatorStats const& s = it->second;
    // An entry with zero trials divides by 1 instead of 0.
    std::uint64_t const n = std::max<std::uint64_t>(s.trials, 1);
    weight = add_sat(weight, rate(24, s.move_gains, n));
    weight = add_sat(weight, rate(48, s.final_gains, n));
    weight = add_sat(weight, rate(36, s.admissions, n));
    weight = add_sat(weight, rate(96, s.commits, n));
    // Operators with fewer than 3 recent trials get 12 more.
    if (s.trials < 3) weight = add_sat(weight, 12);
  }
  return std::max<std::int64_t>(weight, 8);
}

std::vector<OperatorKey> allocate_operator_schedule(OperatorBudget const& budget,
                                                    std::span<OperatorKey const> operators, std::uint64_t slots,
                                                    bool stagnating) {
  std::vector<OperatorKey> schedule;
  std::size_t const m = operators.size();
  if (m == 0) return schedule;
  std::vector<std::int64_t> weights(m);
  for (std::size_t i = 0; i < m; ++i) weights[i] = operator_weight(budget.move_recent, operators[i], stagnating);
  schedule.reserve(static_cast<std::size_t>(slots));

  if (slots >= m) {
    int128 total = 0;
    for (std::int64_t const w : weights) total += w;
    // Every weight is at least 8, so a nonempty list totals at least 8; the clamp only guards the
    // division.
    if (total <= 1) total = 1;
    // Each operator starts with one slot, so none is left out; rest = slots - m extra slots are
    // then shared.
    std::vector<std::uint64_t> counts(m, 1);
    std::uint64_t const rest = slots - m;
    if (rest > 0) {
      std::vector<SlotPair> remainders(m);
      std::uint64_t given = 0;
      for (std::size_t i = 0; i < m; ++i) {
        // Example: weights 24 and 80, rest 10, total 104: the shares are 240/104 = 2 and 800/104 =
        // 7, the remainders are 32 and 72, 9 slots are given, and the one slot left goes to the
        // first pair after the sort.
        int128 const product = static_cast<int128>(weights[i]) * static_cast<int128>(rest);
        int128 const share = product / total;
        counts[i] += static_cast<std::uint64_t>(share);
        given += static_cast<std::uint64_t>(share);
        // The remainder is below the weight total, which fits in i64 for any
        // list the engine builds.
        int128 const remainder = product - share * total;
        remainders[i] = {i, remainder > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(remainder)};
      }
      sort_pairs16_stable_budget(remainders);
      std::uint64_t left = rest - given;
      // The floored shares fall short of rest by less than m, so this loop gives each operator at
      // most one extra slot.
      for (std::size_t k = 0; left > 0; k = (k + 1) % m, --left) ++counts[remainders[k].index];
    }
    // Copies of each operator are contiguous and in input order, and the total is m + rest =
    // slots.
    for (std::size_t i = 0; i < m; ++i) schedule.insert(schedule.end(), counts[i], operators[i]);
    return schedule;
  }

  std::size_t best = 0;
  for (std::size_t i = 1; i < m; ++i) {
    // Using >= picks the last index among equal maximum weights.
    if (weights[i] >= weights[best]) best = i;  // the later of equal weights wins
  }
  // The cursor is advanced through a const budget, and the returned start continues the rotation
  // across calls instead of restarting it.
  std::uint64_t const cursor = budget.schedule_cursor.fetch_add(slots);
  for (std::uint64_t j = 0; j < slots; ++j) {
    std::uint64_t const t = cursor + j;
    // Example: cursor 0, slots 8, m 3: t=3 takes operators[0], t=7 takes operators[1], and the
    // other six positions take the best operator.
    schedule.push_back(t % 4 != 3 ? operators[best] : operators[static_cast<std::size_t>((t / 4) % m)]);
  }
  return schedule;
}

}  // namespace trovane
