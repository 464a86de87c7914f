// Recording of learning events: the one way into a run's learning model.
// The search steps gather LearningEvent lists and hand them to
// learning_record_events, which turns them into counts, bounded weights and
// recent-key entries through the notes below, then prunes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine_records.hpp"
#include "learning/learning_state.hpp"

namespace trovane {

// Key notes on key_stats.
void learning_note_accept(LearningState& state, std::uint64_t key);
void learning_note_reject(LearningState& state, std::uint64_t key);
void learning_note_seen(LearningState& state, std::uint64_t key);

// Context notes: the context entry and its (kind, sub_kind) parent alike,
// then the kind is admitted when the key's context bias is nonzero.
void learning_note_context_accept(LearningState& state, std::uint8_t kind, std::uint8_t sub_kind, std::uint64_t key);
void learning_note_context_reject(LearningState& state, std::uint8_t kind, std::uint8_t sub_kind, std::uint64_t key);
void learning_note_context_seen(LearningState& state, std::uint8_t kind, std::uint8_t sub_kind, std::uint64_t key);

// Operator notes on operator_stats.
void learning_note_operator_accept(LearningState& state, OperatorKey op);
void learning_note_operator_reject(LearningState& state, OperatorKey op);
void learning_note_operator_seen(LearningState& state, OperatorKey op);

// Operator context notes: the operator-context entry and its kind parent,
// then the kind is admitted when the operator's bias is nonzero. The seen
// note always uses context kind 1.
void learning_note_operator_context_accept(LearningState& state, std::uint8_t kind, OperatorKey op);
void learning_note_operator_context_reject(LearningState& state, std::uint8_t kind, OperatorKey op);
void learning_note_operator_context_seen(LearningState& state, OperatorKey op);

// The entry (0 when missing) plus w, saturating in 32 bits, clamped to 0..512;
// a missing key is inserted even when the result is 0.
void learning_add_weight(KeyWeightMap& map, std::uint64_t key, std::int32_t w);
void learning_add_operator_weight(OperatorWeightMap& map, OperatorKey op, std::int32_t w);

void learning_note_accept_weight(LearningState& state, std::uint64_t key, std::int32_t w);
void learning_note_reject_weight(LearningState& state, std::uint64_t key, std::int32_t w);
void learning_note_operator_accept_weight(LearningState& state, OperatorKey op, std::int32_t w);
void learning_note_operator_reject_weight(LearningState& state, OperatorKey op, std::int32_t w);

// Adds 1 to the key's other weight and prunes; nothing while saturated.
void learning_note_other(LearningState& state, std::uint64_t key);

// True when none of the kinds 0, 1, 2, 4 is admitted and the parent maps hold
// at least 8192 decided samples in all.
[[nodiscard]] bool learning_events_saturated(LearningState const& state);

// Records a batch of events in order (one batch in 16 while saturated) and
// prunes; the events are consumed.
void learning_record_events(LearningState& state, std::vector<LearningEvent> events);

}  // namespace trovane
