// Expansion of a beam entry: copies of the entry's tour changed by generated
// adapter moves and by kicks become the iteration's candidate states, each
// with its provenance, learning events and the acceptance data inherited from
// the entry. Also the learning-event helpers and the candidate-state records
// shared by the stagnation response, recombination and restart.
// Called by the run loop.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "adapter/adapter_move.hpp"
#include "core/engine_config.hpp"
#include "core/engine_records.hpp"
#include "core/run_state.hpp"
#include "tour/tour.hpp"

namespace trovane {

struct SearchContext;

// Operator of the expansion's kicks (the third expansion operator), of the
// stagnation response's kicks, and of recombination children.
inline constexpr OperatorKey kExpansionKickOperator{3, 0};
inline constexpr OperatorKey kPerturbationKickOperator{4, 0};
inline constexpr OperatorKey kRecombinationOperator{5, 0};
inline constexpr PerturbationKey kNoPerturbation{kNoPerturbationKind, 0};

// Sources of a tour event.
inline constexpr std::uint8_t kTourEventExpansion = 0;
inline constexpr std::uint8_t kTourEventRestart = 5;

// Improvement event (a key outcome of the tour hash with the code).
void push_improvement_event(std::vector<LearningEvent>& events, std::uint64_t tour_hash, std::uint8_t code);
// Move outcome event; outcome 0 cheaper than the parent, 1 equal, 2 dearer.
void push_move_outcome_event(std::vector<LearningEvent>& events, std::optional<std::uint64_t> context_key,
                             std::optional<std::pair<std::uint64_t, std::uint64_t>> pair, OperatorKey op,
                             std::uint8_t outcome);
// Tour event (a stage outcome: the operator word, kind 0xFFFF for none; the
// flag as its acceptance; the source as its stage).
void push_tour_event(std::vector<LearningEvent>& events, std::uint64_t tour_hash, std::uint8_t source,
                     std::uint64_t operator_word, bool flag);

// A candidate state of a child tour produced from `entry` by an operator (and
// a perturbation kind, none for expansion children). `band_value` is the kick
// count or strength that banded it.
[[nodiscard]] BeamState child_state(ScoredTour const& entry, Tour child, OperatorKey op, PerturbationKey perturbation,
                                    std::uint64_t band_value);

// Applies a generated move to a copy of the tour; none when the move is not
// valid, changes nothing or overflows.
[[nodiscard]] std::optional<Tour> apply_adapter_move(Metric const& metric, Tour const& tour, AdapterMove const& move);

// The learned-candidate quota of an expansion with n attempts.
[[nodiscard]] std::uint64_t learned_candidate_quota(EngineConfig const& config, std::uint64_t n) noexcept;

// Copies the acceptance data that the entry's own move record offers into
// every state (nothing when the entry has no record or neither pair is usable).
void inherit_acceptance(MoveRecords const& move_records, std::uint64_t entry_identity, std::span<BeamState> states);

// Appends the entry's candidate states to `candidates`. `step` is the run
// loop's step of the entry (phase 1).
void expand_beam_entry(RunState& run, SearchContext const& context, EngineConfig const& config,
                       ScoredTour const& entry, StepContext step, bool stagnating,
                       std::vector<BeamState>& candidates);

}  // namespace trovane
