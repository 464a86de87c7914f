// The refined engine's shared records: beam and archive entries, candidate
// states with their provenance, operator and perturbation keys with the
// operator word, learning events, the per-step context, cooperation kinds,
// operator statistics and the run's best-edge record.
// Used by the search core, the learning model, the operator budget and the
// elite archive alike, so that every step speaks of the same records.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/operator_keys.hpp"
#include "tour/kick_edge_record.hpp"
#include "tour/tour.hpp"

namespace trovane {

// A tour's score: its cost negated with saturation (larger is better; the
// smallest i64 cost gives the largest i64 score).
[[nodiscard]] constexpr std::int64_t score_of_cost(std::int64_t cost) noexcept {
  return cost == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                           : -cost;
}

// An entry of a beam and of the elite archive. The tour's arrays are shared
// by copies of the entry. Elsewhere the tour's cost and hash are read from
// `tour`; `slot` is also called the entry's ordinal.
struct ScoredTour {
  Tour tour;
  std::int64_t score = 0;          // score_of_cost(tour.cost)
  std::uint64_t identity = 0;      // the tour's edge hash for every entry the beam steps build
  std::uint64_t structure_key = 0; // tour_structure_key with `structure_key_width`
  std::uint64_t slot = 0;          // position in the list that produced the entry; a tie-break
};

// ---------------------------------------------------------------------------
// Learning events

// One applied move of a candidate, as a kick records it: the same record as
// the problem model's kick-edge record.
using AppliedMove = KickEdgeRecord;

// Tag 0 (candidate key absent) or 1 (present).
struct AppliedMovesEvent {
  std::optional<std::uint64_t> candidate_key;
  std::uint64_t extra_first = 0;   // filled by the producer, not read by the learning model
  std::uint64_t extra_second = 0;  // filled by the producer, not read by the learning model
  std::vector<AppliedMove> moves;
  std::uint8_t result = 0;  // 0 counts against the moves, 1 and 2 for them (2 more strongly)
};

// Tag 2.
struct KeyOutcomeEvent {
  std::uint64_t key = 0;
  std::uint8_t outcome_class = 0;  // 0..5
};

// Tag 3.
struct MoveOutcomeEvent {
  std::optional<std::uint64_t> key;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pair;
  OperatorKey op;
  std::uint8_t outcome_class = 0;  // 0..4
};

// Tag 4.
struct MoveRejectedEvent {
  std::optional<std::uint64_t> key;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pair;
  OperatorKey op;
  std::uint16_t reason = 0;  // 0..7
};

// Tag 5.
struct OtherKeyEvent {
  std::uint64_t key = 0;
};

// Tag 7.
struct StageOutcomeEvent {
  std::optional<OperatorKey> op;  // none when the producer's operator kind is 0xFFFF
  std::uint64_t key = 0;
  bool accepted = false;
  std::uint8_t level = 0;  // 0..2
  std::uint8_t stage = 0;  // 0..5
};

using LearningEvent = std::variant<AppliedMovesEvent, KeyOutcomeEvent, MoveOutcomeEvent,
                                   MoveRejectedEvent, OtherKeyEvent, StageOutcomeEvent>;

// The event's tag number as the engine uses it (tag 6 is unused).
[[nodiscard]] inline std::uint8_t learning_event_tag(LearningEvent const& event) noexcept {
  switch (event.index()) {
    case 0: return std::get<AppliedMovesEvent>(event).candidate_key ? 1 : 0;
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: return 5;
    default: return 7;
  }
}

// ---------------------------------------------------------------------------
// Candidate states

// How a candidate state was produced. Its presence in a BeamState stands for
// `same_parent_structure` being present.
struct Provenance {
  bool same_parent_structure = false;
  std::uint64_t parent_structure_key = 0;
  std::optional<std::uint64_t> partner_structure_key;  // present when the pair may be recorded
  std::optional<std::uint64_t> pending_admission_id;
  std::optional<std::int64_t> admission_score;
  std::optional<std::uint64_t> admission_id;
  std::int64_t parent_score = 0;  // score of the beam entry the state was expanded from
  std::int64_t move_score = 0;    // score right after the move, before local search
  std::uint64_t band_value = 0;
  std::uint64_t further_value = 0;
  std::uint64_t operator_word = 0;  // see operator_word()
  std::optional<std::uint8_t> first_level;   // acceptance level
  std::optional<std::uint8_t> second_level;  // admission level
  bool level_flag = false;
  bool raised_level = false;
  bool second_level_flag = false;
};

// The fields of an AppliedMoves learning event without its result; the
// presence of the candidate key decides the event's tag.
struct PendingAppliedMoves {
  std::optional<std::uint64_t> candidate_key;
  std::uint64_t extra_first = 0;
  std::uint64_t extra_second = 0;
  std::vector<AppliedMove> moves;
};

// One candidate tour of an iteration with the record of how it was produced.
struct BeamState {
  std::optional<std::uint64_t> origin_structure_key;
  std::optional<Provenance> provenance;  // absent for states that no move produced
  std::optional<PendingAppliedMoves> pending_applied_moves;
  std::vector<LearningEvent> learning_events;
  Tour tour;
  std::uint64_t identity = 0;  // identity of the beam entry the state stands for or was expanded from
  // The tour `tour` was made from, until the state is ranked: its profile is
  // derived from the parent's. Empty when there is none.
  Tour parent_tour;
};

// ---------------------------------------------------------------------------
// Steps and cooperation

// The per-step record the run loop passes to move generation and guidance.
struct StepContext {
  std::uint64_t run_key = 0;      // the run's key in the search context's run memory
  std::uint64_t iteration = 0;
  std::uint64_t entry_index = 0;  // beam entry being expanded
  std::uint64_t stagnation = 0;
  std::uint64_t draw = 0;         // xorshift64* output drawn for this step
  std::uint8_t phase = 1;         // 1 during expansion, 3 in the stagnation response and restart
};

// Kind of a KLS cooperation step.
enum class CooperationKind : std::uint8_t {
  Seed = 0,
  Scout = 1,
  Intensify = 2,
  Kick = 3,
  FinalPolish = 4,
};

// ---------------------------------------------------------------------------
// The run's best-edge record

// The edge keys common to every tour that has been the run's best, with the
// number of tours folded in (0 = not built yet).
struct BestEdgeSet {
  std::set<std::uint64_t> keys;
  std::uint64_t fold_count = 0;

  [[nodiscard]] bool built() const noexcept { return fold_count != 0; }
};

// Folds a tour into the record: the first fold takes the tour's edge keys,
// later folds keep only the keys the tour also has; each fold adds one to the
// count. An empty order leaves the record unchanged.
void fold_tour_edge_keys(std::span<const std::uint64_t> order, BestEdgeSet& edges);

}  // namespace trovane
