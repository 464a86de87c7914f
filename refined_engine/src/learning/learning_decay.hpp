// Decay of the learning weights and the admitted context kinds of a run's
// learning model. The run loop decays every fourth iteration; the event
// notes admit kinds, and the rebuild is the only way a kind leaves.
#pragma once

#include <cstdint>

#include "learning/learning_state.hpp"

namespace trovane {

// Every weight becomes (3 * v) / 4 (truncated toward zero); zeros are removed.
void decay_weights(KeyWeightMap& map);
void decay_operator_weights(OperatorWeightMap& map);

// Decays the five weight maps, counts the call, rebuilds the admitted kinds
// on every fourth call and prunes.
void learning_decay(LearningState& state);

// Recomputes admitted_kinds from the nonzero biases of every context and
// operator-context entry.
void learning_rebuild_admitted(LearningState& state);

// Adds a kind to admitted_kinds.
void admitted_kinds_insert(LearningState& state, std::uint8_t kind);

}  // namespace trovane
