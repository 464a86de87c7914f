/*
 * Computes learning biases for a key's context or an operator's context. The weight delta (accept
 * weight minus reject weight) is shrunk by samples / (samples + prior). It is then scaled by how
 * far the entry's acceptance balance lies from its parent's, in parts per million. The bias stays
 * unset unless that gap points the same way as the delta by more than 25000 ppm, the entry has
 * enough samples and the parent has at least 16 decided. Intermediate values use 128 bits and
 * saturate into int64.
 */
#include "learning/learning_scores.hpp"

#include <algorithm>
#include <limits>

namespace trovane {

namespace {

using int128 = __int128;

constexpr std::int64_t kPpm = 1000000;
constexpr std::int64_t kDirectionThresholdPpm = 25000;
constexpr std::uint64_t kMinParentSamples = 16;

std::int64_t saturate_i64(int128 v) noexcept {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

template <typename Map, typename Key>
std::int32_t weight_or_zero(Map const& map, Key const& key) {
  auto const it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

template <typename Map, typename Key>
std::optional<OutcomeStats> stats_or_none(Map const& map, Key const& key) {
  auto const it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// For example, with accepted 3, rejected 1 and decided() of 4, the balance is (3 - 1) * 1000000 /
// 4 = 500000. The 128-bit division truncates toward zero.
std::int64_t acceptance_balance_ppm(OutcomeStats const* stats) noexcept {
  if (stats == nullptr) return 0;
  std::uint64_t const decided = stats->decided();
  if (decided == 0) return 0;
  // The difference and the scaling saturate at the signed 64-bit limits
  // before the division, as the balance is defined.
  std::int64_t const diff = saturate_i64(static_cast<int128>(stats->accepted) - static_cast<int128>(stats->rejected));
  std::int64_t const scaled = saturate_i64(static_cast<int128>(diff) * kPpm);
  return static_cast<std::int64_t>(static_cast<int128>(scaled) / static_cast<int128>(decided));
}

LearningScore learning_bias(std::int64_t weight_delta, std::uint64_t samples,
                            std::optional<OutcomeStats> entry, std::optional<OutcomeStats> parent,
                            std::uint64_t min_samples, std::uint64_t prior) noexcept {
  LearningScore score;
  score.weight_delta = weight_delta;
  score.samples = samples;
  score.min_samples = min_samples;
  score.parent_samples = parent ? parent->decided() : 0;
  std::int64_t const entry_balance = acceptance_balance_ppm(entry ? &*entry : nullptr);
  std::int64_t const parent_balance = acceptance_balance_ppm(parent ? &*parent : nullptr);
  std::int64_t const m = entry_balance - parent_balance;  // both within +-1e6
  score.relative_gain_ppm = m;

  bool direction = false;
  // A zero delta never sets direction, so it never gives a bias. For example, a delta of +10 needs
  // m above 25000.
  if (weight_delta > 0) direction = m > kDirectionThresholdPpm;
  if (weight_delta < 0) direction = m < -kDirectionThresholdPpm;
  // On this early return the score still carries the delta, the samples and the gain, but its bias
  // is left unset.
  if (!direction || samples < min_samples || score.parent_samples < kMinParentSamples) return score;

  std::uint64_t denominator = samples + prior;
  // If samples + prior wraps, the denominator saturates at the maximum.
  if (denominator < samples) denominator = std::numeric_limits<std::uint64_t>::max();
  if (denominator == 0) return score;  // only with a zero prior and no samples
  // For example, a context with delta 10, samples 8 and prior 8 shrinks to 10 * 8 / 16 = 5. With m
  // = 200000 this gives a bias of 5 * 200000 / 1000000 = 1.
  int128 const shrunk = static_cast<int128>(weight_delta) * static_cast<int128>(samples) /
                        static_cast<int128>(denominator);
  // The magnitude is capped at 1000000 ppm, so the bias never exceeds the shrunk delta in absolute
  // value and keeps its sign.
  int128 const magnitude = std::min<int128>(m < 0 ? -static_cast<int128>(m) : static_cast<int128>(m), kPpm);
  score.bias = saturate_i64(shrunk * magnitude / kPpm);
  return score;
}

LearningScore learning_score_context(LearningState const& state, std::uint8_t kind,
                                     std::uint8_t sub_kind, std::uint64_t key) {
  std::int64_t const delta = static_cast<std::int64_t>(weight_or_zero(state.accept_weights, key)) -
                             weight_or_zero(state.reject_weights, key);
  auto const entry = stats_or_none(state.context_stats, ContextKey{kind, sub_kind, key});
  auto const parent = stats_or_none(state.kind_sub_stats, KindSubKey{kind, sub_kind});
  // Key contexts need 4 decided samples and use a prior of 8. The parent is the (kind, sub_kind)
  // total, and the entry's decided count serves as the sample count.
  return learning_bias(delta, entry ? entry->decided() : 0, entry, parent, 4, 8);
}

LearningScore learning_score_operator(LearningState const& state, std::uint8_t kind, OperatorKey op) {
  std::int64_t const delta = static_cast<std::int64_t>(weight_or_zero(state.operator_accept_weights, op)) -
                             weight_or_zero(state.operator_reject_weights, op);
  auto const entry = stats_or_none(state.context_operator_stats, ContextOperatorKey{kind, op});
  auto const parent = stats_or_none(state.kind_stats, kind);
  // Operator contexts need 12 samples and use a prior of 24, against the kind's total. For
  // example, delta 40 with 24 samples shrinks to 20, and m = 500000 then gives a bias of 10.
  return learning_bias(delta, entry ? entry->decided() : 0, entry, parent, 12, 24);
}

}  // namespace trovane
