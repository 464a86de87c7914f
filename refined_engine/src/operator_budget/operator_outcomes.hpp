// Operator outcome recording: after a batch of candidate states has been
// evaluated and committed, credits the operators, bands and recombination
// pairs that produced them, keeps the improvement window and its quantiles,
// counts band-admission successes, applies adaptive acceptance to states that
// got worse, completes their applied-move events and hands their learning
// events to the learning model. Called by the run loop in modes 1, 2 and 3.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "core/engine_diagnostics.hpp"
#include "core/engine_records.hpp"
#include "learning/learning_state.hpp"
#include "operator_budget/operator_budget.hpp"

namespace trovane {

// The run's window of recent gains, at most 64 values, classified into
// terciles while learning is enabled.
using GainWindow = std::deque<std::int64_t>;
inline constexpr std::size_t kGainWindowCapacity = 64;

// The structure key of a tour at the run's structure-key width.
using StructureKeyOf = std::function<std::uint64_t(Tour const&)>;

// Class 0, 1 or 2 of a gain against the window's terciles; a valid positive
// gain is then appended (the oldest dropped beyond 64 values).
[[nodiscard]] std::uint8_t window_tercile_class(GainWindow& window, bool valid, std::int64_t gain);

// The acceptance threshold of a level: 0 for level 0, then q25, q50, q75 and
// q90 (also for levels above 4).
[[nodiscard]] std::int64_t acceptance_level_threshold(ImprovementQuantiles const& quantiles, std::uint8_t level) noexcept;

// Records the batch's outcomes in order and removes the states rejected by
// adaptive acceptance, keeping the order of the rest. `learning` and
// `gain_window` are given only while learning is enabled.
void record_operator_outcomes(StructureKeyOf const& structure_key_of, std::vector<BeamState>& batch,
                              std::uint8_t mode, bool adaptive_acceptance, std::uint32_t acceptance_ppm,
                              LearningState* learning, GainWindow* gain_window, OperatorBudget& budget,
                              EngineDiagnostics& diagnostics);

// The same with the structure keys of the search context
// (tour_structure_key at `structure_key_width`).
struct SearchContext;
void record_operator_outcomes(SearchContext const& context, std::vector<BeamState>& batch,
                              std::uint64_t structure_key_width, std::uint8_t mode, bool adaptive_acceptance,
                              std::uint32_t acceptance_ppm, LearningState* learning, GainWindow* gain_window,
                              OperatorBudget& budget, EngineDiagnostics& diagnostics);

}  // namespace trovane
