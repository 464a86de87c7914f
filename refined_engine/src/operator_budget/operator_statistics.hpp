// Perturbation and band statistics of the operator budget: the score of an
// OperatorStats record, the perturbation and band priorities with which the
// run loop splits its perturbation slots and picks bands, the recording of
// one perturbation use, the per-band value windows with their median, and
// the counter rescaling of the learning refresh.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "operator_budget/operator_budget.hpp"

namespace trovane {

// Shifts every field right by one when uses or trials has reached 256
// (records of the recent maps only).
void halve_recent_stats(OperatorStats& stats) noexcept;

// Band of a value: 0 below 2, 1 below 4, 2 below 8, else 3.
[[nodiscard]] std::uint8_t band_of_value(std::uint64_t value) noexcept;

// Score of a record; can be negative, 0 for a record without trials and
// flagged uses.
[[nodiscard]] std::int64_t operator_stats_score(OperatorStats const& stats) noexcept;

// Priority of a perturbation kind from its recent record; at least 4.
[[nodiscard]] std::int64_t perturbation_priority(std::map<PerturbationKey, OperatorStats> const& recent,
                                                 PerturbationKey key);

// Priority of a band of a perturbation kind; 16 without usable statistics.
[[nodiscard]] std::int64_t band_priority(std::map<BandKey, OperatorStats> const& recent, PerturbationKey key,
                                         std::uint8_t band);

// Records one use of a perturbation kind in its totals and recent records.
void budget_record_outcome(OperatorBudget& budget, PerturbationKey key, std::uint64_t yield, bool flag,
                           uint128 elapsed_ns);

// Pushes a value into the window of (kind, band of band_value), keeping the
// last 64. Called for kinds whose variant is never compared.
void band_window_push(OperatorBudget& budget, std::uint16_t kind, std::uint64_t band_value, std::uint64_t value);

// The value at index len / 2 of the sorted window; absent when empty.
[[nodiscard]] std::optional<std::uint64_t> window_median(std::deque<std::uint64_t> const& window);

using CounterWindow = std::array<std::uint64_t, 16>;

// Scales the counters so that the largest of counters 0, 5, 10, 11 becomes
// sample_size when it exceeds it; otherwise returns them unchanged.
[[nodiscard]] CounterWindow rescale_counter_window(CounterWindow const& counters, std::uint64_t sample_size) noexcept;

}  // namespace trovane
