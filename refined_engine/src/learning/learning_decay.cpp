/*
 * Decays the learning model. Each of the five weight maps is cut to three quarters of its value,
 * truncated, and entries that reach zero are erased. learning_decay counts its calls and, on every
 * fourth call, rebuilds admitted_kinds from the current biases before pruning. The rebuild clears
 * the set and re-admits each kind that has a context or operator-context entry with a nonzero
 * bias.
 */
#include "learning/learning_decay.hpp"

#include <iterator>

#include "learning/learning_prune.hpp"
#include "learning/learning_scores.hpp"

namespace trovane {

namespace {

template <typename Map>
void decay_map(Map& map) {
  for (auto it = map.begin(); it != map.end();) {
    // 64-bit intermediate: 3 * INT32_MAX does not fit in 32 bits.
    auto const decayed = static_cast<std::int32_t>(static_cast<std::int64_t>(it->second) * 3 / 4);
    // Truncation removes small weights quickly. For example, 1 becomes 0 and is erased on the
    // first decay, and 5 becomes 15 / 4 = 3.
    if (decayed == 0) {
      it = map.erase(it);
    } else {
      it->second = decayed;
      ++it;
    }
  }
}

}  // namespace

void decay_weights(KeyWeightMap& map) { decay_map(map); }
void decay_operator_weights(OperatorWeightMap& map) { decay_map(map); }

void learning_decay(LearningState& state) {
  decay_weights(state.accept_weights);
  decay_weights(state.reject_weights);
  decay_weights(state.other_weights);
  decay_operator_weights(state.operator_accept_weights);
  decay_operator_weights(state.operator_reject_weights);
  std::uint64_t const calls_before = state.decay_calls;
  state.decay_calls = calls_before + 1;
  // calls_before values of 3, 7, 11 and so on rebuild on the 4th, 8th and 12th call. The rebuild
  // sees the weights that were just decayed, so a kind whose bias fell to zero leaves here.
  if (calls_before % 4 == 3) learning_rebuild_admitted(state);
  learning_prune(state);
}

void learning_rebuild_admitted(LearningState& state) {
  state.admitted_kinds.clear();
  for (auto const& [context, stats] : state.context_stats) {
    (void)stats;
    // A kind that is already admitted is not scored again; further entries could not change the
    // result.
    if (state.admitted_kinds.contains(context.kind)) continue;
    if (learning_score_context(state, context.kind, context.sub_kind, context.key).bias != 0) {
      state.admitted_kinds.insert(context.kind);
    }
  }
  for (auto const& [context, stats] : state.context_operator_stats) {
    (void)stats;
    // The operator pass adds to the set built by the context pass, so a kind is admitted if either
    // pass finds a nonzero bias.
    if (state.admitted_kinds.contains(context.kind)) continue;
    if (learning_score_operator(state, context.kind, context.op).bias != 0) {
      state.admitted_kinds.insert(context.kind);
    }
  }
}

void admitted_kinds_insert(LearningState& state, std::uint8_t kind) { state.admitted_kinds.insert(kind); }

}  // namespace trovane
