/*
 * Keeps the operator budget's usage records and turns them into priorities. Each use is added with
 * saturating counters to a total record and to a recent record. Only the recent record is halved
 * once uses or trials reach 256, so recent scores follow the latest behaviour while totals keep
 * growing. A record's score weighs parent gains, final gains, admissions, commits and novel
 * results per trial, minus penalties for barren trials and flagged uses. Perturbation and band
 * priorities build on that score.
 */
#include "operator_budget/operator_statistics.hpp"

#include <algorithm>
#include <vector>

namespace trovane {

namespace {

using int128 = __int128;

constexpr std::uint64_t kHalvingCount = 256;
constexpr std::int64_t kBandPriorityDefault = 16;
constexpr std::int64_t kPerturbationPriorityFloor = 4;

// Unsigned addition wraps, so a sum smaller than an operand means overflow; the result then sticks
// at the maximum instead of restarting near zero.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t const s = a + b;
  return s < a ? UINT64_MAX : s;
}

uint128 add_sat(uint128 a, uint128 b) noexcept {
  uint128 const s = a + b;
  return s < a ? ~uint128{0} : s;
}

// c * count / t, truncated; in 128 bits so no count can overflow it.
std::int64_t rate(std::int64_t c, std::uint64_t count, std::uint64_t t) noexcept {
  // Callers pass t of at least 1, so the division is defined; the quotient is capped at INT64_MAX.
  int128 const q = static_cast<int128>(c) * static_cast<int128>(count) / static_cast<int128>(t);
  return q > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(q);
}

std::int64_t base_with_record(std::uint16_t kind) noexcept {
  switch (kind) {
    case 0: return 76;
    case 1: return 88;
    case 2: return 72;
    case 3: return 68;
    case 4: return 70;
    case 5: return 64;
    default: return 64;  // no other kind exists
  }
}

constexpr std::int64_t kNoRecordBonus = 48;

void record_use(OperatorStats& stats, std::uint64_t yield, bool flag, uint128 elapsed_ns) noexcept {
  stats.uses = add_sat(stats.uses, 1);
  stats.yield_total = add_sat(stats.yield_total, yield);
  stats.elapsed_ns = add_sat(stats.elapsed_ns, elapsed_ns);
  if (flag) stats.flagged_uses = add_sat(stats.flagged_uses, 1);
}

}  // namespace

void halve_recent_stats(OperatorStats& s) noexcept {
  // Nothing changes until uses or trials reaches 256; then all ten counters halve together, so the
  // per-trial ratios the score reads stay roughly intact, e.g. uses 256, trials 40 and commits 6
  // become 128, 20 and 3.
  if (s.uses < kHalvingCount && s.trials < kHalvingCount) return;
  s.elapsed_ns >>= 1;
  s.uses >>= 1;
  s.yield_total >>= 1;
  s.trials >>= 1;
  s.parent_gains >>= 1;
  s.final_gains >>= 1;
  s.admissions >>= 1;
  s.commits >>= 1;
  s.novel_results >>= 1;
  s.flagged_uses >>= 1;
}

std::uint8_t band_of_value(std::uint64_t value) noexcept {
  if (value < 2) return 0;
  if (value < 4) return 1;
  if (value < 8) return 2;
  return 3;
}

std::int64_t operator_stats_score(OperatorStats const& s) noexcept {
  // Trials and uses are floored at 1, so a fresh record divides safely and its rates are 0.
  std::uint64_t const t = std::max<std::uint64_t>(s.trials, 1);
  std::uint64_t const u = std::max<std::uint64_t>(s.uses, 1);
  // Each term is at most 144 * count / t; the sum stays far inside i64 when
  // the counts do not exceed the trials, and 128-bit terms cover the rest.
  int128 score = static_cast<int128>(rate(18, s.parent_gains, t)) + rate(44, s.final_gains, t) +
                 rate(72, s.admissions, t) + rate(144, s.commits, t) + rate(28, s.novel_results, t);
  // Four or more trials with none of the five successes cost a flat 24.
  if (s.parent_gains == 0 && s.final_gains == 0 && s.admissions == 0 && s.commits == 0 && s.novel_results == 0 &&
      s.trials >= 4) {
    score -= 24;
  }
  // The flagged penalty is proportional to flagged uses per use, capped at 48; e.g. trials 10,
  // admissions 5 and commits 2 give 36 + 28 = 64, and 1 flagged use out of 4 subtracts 12, scoring
  // 52.
  score -= std::min<std::int64_t>(rate(48, s.flagged_uses, u), 48);
  return score > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(score);
}

std::int64_t perturbation_priority(std::map<PerturbationKey, OperatorStats> const& recent, PerturbationKey key) {
  auto const it = recent.find(key);
  // A kind with no recent record gets its base plus 48, e.g. 136 for kind 1.
  if (it == recent.end()) return base_with_record(key.kind) + kNoRecordBonus;
  OperatorStats const& s = it->second;
  std::uint64_t const m = std::max({s.uses, s.yield_total, s.trials});
  std::int64_t adjustment = 0;
  // No yield after three or more steps costs 72; otherwise no trials after four or more costs 36;
  // below four, 36 is added back, so m = 3 with no yield nets -36.
  if (s.yield_total == 0 && m >= 3) {
    adjustment = -72;
  } else if (s.trials == 0 && m >= 4) {
    adjustment = -36;
  }
  if (m < 4) adjustment += 36;
  int128 const priority = static_cast<int128>(operator_stats_score(s)) + base_with_record(key.kind) + adjustment;
  // Example: kind 0 with only uses 3 scores 0, adjusts by -36 and gets 40; the floor keeps every
  // priority at 4 or above.
  int128 const floored = std::max<int128>(priority, kPerturbationPriorityFloor);
  return floored > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(floored);
}

std::int64_t band_priority(std::map<BandKey, OperatorStats> const& recent, PerturbationKey key, std::uint8_t band) {
  auto const it = recent.find(BandKey{key.kind, key.variant, band});
  if (it == recent.end()) return kBandPriorityDefault;
  OperatorStats const& s = it->second;
  // A record whose uses, yield, trials, admissions and commits are all zero is treated like an
  // absent one, getting 16 instead of its raw score.
  if (s.uses == 0 && s.yield_total == 0 && s.trials == 0 && s.admissions == 0 && s.commits == 0) {
    return kBandPriorityDefault;
  }
  return operator_stats_score(s);
}

void budget_record_outcome(OperatorBudget& budget, PerturbationKey key, std::uint64_t yield, bool flag,
                           uint128 elapsed_ns) {
  // Totals are never halved; only the recent record, updated the same way, goes through
  // halve_recent_stats after the use is counted.
  record_use(budget.perturbation_totals[key], yield, flag, elapsed_ns);
  OperatorStats& recent = budget.perturbation_recent[key];
  record_use(recent, yield, flag, elapsed_ns);
  halve_recent_stats(recent);
}

void band_window_push(OperatorBudget& budget, std::uint16_t kind, std::uint64_t band_value, std::uint64_t value) {
  // Keyed with variant 0, so all variants of a kind share one window per band; at capacity the
  // oldest value is dropped before appending.
  std::deque<std::uint64_t>& window = budget.band_windows[BandKey{kind, 0, band_of_value(band_value)}];
  if (window.size() >= kBandWindowCapacity) window.pop_front();
  window.push_back(value);
}

std::optional<std::uint64_t> window_median(std::deque<std::uint64_t> const& window) {
  if (window.empty()) return std::nullopt;
  // Sorts a copy, leaving the window in arrival order; an even-sized window yields the upper
  // middle, e.g. 1, 5, 7, 9 gives 7.
  std::vector<std::uint64_t> values(window.begin(), window.end());
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

CounterWindow rescale_counter_window(CounterWindow const& counters, std::uint64_t sample_size) noexcept {
  std::uint64_t const f = std::max({counters[0], counters[5], counters[10], counters[11]});
  if (f <= sample_size) return counters;
  CounterWindow scaled{};
  for (std::size_t i = 0; i < counters.size(); ++i) {
    // Multiplies before dividing, in 128 bits so the product cannot overflow, then truncates: with
    // f = 200 and sample_size 100, 51 becomes 25 and f becomes 100.
    scaled[i] = static_cast<std::uint64_t>(static_cast<uint128>(counters[i]) * sample_size / f);
  }
  return scaled;
}

}  // namespace trovane
