/*
 * Turns batches of LearningEvent into updates of the learning state. learning_record_events visits
 * each event, and the matching record overload picks weights from a table or from the stage and
 * level. These weights go to compound steps that bump key_stats, the context entry and its parent,
 * the weight maps and the recent rings. Each context note scores the key after its bump and admits
 * the kind when the bias is nonzero. Counters saturate at the uint64 maximum, and weights are
 * clamped to 0..kMaxLearningWeight. While the model is saturated, only every 16th batch is
 * recorded and learning_note_other does nothing. Each recorded batch ends with a prune.
 */
#include "learning/learning_events.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "learning/learning_decay.hpp"
#include "learning/learning_prune.hpp"
#include "learning/learning_scores.hpp"

namespace trovane {

namespace {

// This threshold applies to the decided samples summed over kind_sub_stats and kind_stats.
constexpr std::uint64_t kSaturationSamples = 8192;
constexpr std::uint64_t kSaturatedBatchPeriod = 16;

// Unsigned wraparound makes the sum smaller than a, so, for example, max + 1 wraps to 0 < max and
// the result is max.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t const s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

enum class Note { Accept, Reject, Seen };

// Every note bumps seen; accept and reject notes also bump their own counter, so seen is never
// below accepted plus rejected.
void bump(OutcomeStats& stats, Note note) noexcept {
  stats.seen = add_sat(stats.seen, 1);
  if (note == Note::Accept) stats.accepted = add_sat(stats.accepted, 1);
  if (note == Note::Reject) stats.rejected = add_sat(stats.rejected, 1);
}

void note_context(LearningState& state, std::uint8_t kind, std::uint8_t sub_kind, std::uint64_t key, Note note) {
  bump(state.context_stats[ContextKey{kind, sub_kind, key}], note);
  bump(state.kind_sub_stats[KindSubKey{kind, sub_kind}], note);
  // The score is computed after both bumps, so it already counts this note.
  if (learning_score_context(state, kind, sub_kind, key).bias != 0) admitted_kinds_insert(state, kind);
}

void note_operator_context(LearningState& state, std::uint8_t kind, OperatorKey op, Note note) {
  bump(state.context_operator_stats[ContextOperatorKey{kind, op}], note);
  bump(state.kind_stats[kind], note);
  if (learning_score_operator(state, kind, op).bias != 0) admitted_kinds_insert(state, kind);
}

template <typename Map, typename Key>
void add_weight(Map& map, Key const& key, std::int32_t w) {
  // try_emplace inserts 0 for a missing key, so the key stays in the map even when the clamped
  // result is 0.
  auto [it, inserted] = map.try_emplace(key, 0);
  (void)inserted;
  std::int64_t const sum = static_cast<std::int64_t>(it->second) + w;  // cannot overflow in 64 bits
  // The sum is clamped to the range, so, for example, an entry of 0 with w = -3 stays 0.
  it->second = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, 0, kMaxLearningWeight));
}

// Compound steps; the order of the notes matters because every context note
// scores the key with the weights as they stand at that moment.
void key_accept(LearningState& s, std::uint64_t k, std::int32_t w, std::uint8_t kind, std::uint8_t sub,
                RecentRing* ring) {
  // The context note runs before the weight is added, so the admission check for this note sees
  // the key's weight without this event's weight.
  learning_note_accept(s, k);
  learning_note_context_accept(s, kind, sub, k);
  learning_note_accept_weight(s, k, w);
  if (ring != nullptr) recent_ring_push(*ring, k);
}

void key_reject(LearningState& s, std::uint64_t k, std::int32_t w, std::uint8_t kind, std::uint8_t sub,
                RecentRing* ring) {
  learning_note_reject(s, k);
  learning_note_context_reject(s, kind, sub, k);
  learning_note_reject_weight(s, k, w);
  if (ring != nullptr) recent_ring_push(*ring, k);
}

void key_seen(LearningState& s, std::uint64_t k, std::uint8_t kind, std::uint8_t sub) {
  learning_note_seen(s, k);
  learning_note_context_seen(s, kind, sub, k);
}

// Unlike key_accept, the weight is added before the context note, so the context check for kind 4,
// sub_kind 4 already sees the new weight.
void list_accept(LearningState& s, std::uint64_t k, std::int32_t w) {
  learning_note_accept(s, k);
  learning_note_accept_weight(s, k, w);
  learning_note_context_accept(s, 4, 4, k);
}

void list_reject(LearningState& s, std::uint64_t k, std::int32_t w) {
  learning_note_reject(s, k);
  learning_note_reject_weight(s, k, w);
  learning_note_context_reject(s, 4, 4, k);
}

void operator_accept(LearningState& s, OperatorKey op, std::int32_t w, std::uint8_t kind) {
  learning_note_operator_accept(s, op);
  learning_note_operator_context_accept(s, kind, op);
  learning_note_operator_accept_weight(s, op, w);
}

void operator_reject(LearningState& s, OperatorKey op, std::int32_t w, std::uint8_t kind) {
  learning_note_operator_reject(s, op);
  learning_note_operator_context_reject(s, kind, op);
  learning_note_operator_reject_weight(s, op, w);
}

// The operator's seen context note always uses kind 1, whatever kind the event had.
void operator_seen(LearningState& s, OperatorKey op) {
  learning_note_operator_seen(s, op);
  learning_note_operator_context_seen(s, op);
}

// Accept weights of a key outcome by class (class 2 is "seen").
constexpr std::array<std::int32_t, 6> kKeyOutcomeWeights{3, 1, 0, 1, 4, 0};
// Accept weights of a move outcome by class (class 2 is "seen").
constexpr std::array<std::int32_t, 5> kMoveOutcomeWeights{3, 1, 0, 1, 4};
// Reject weights of a move rejection by reason.
constexpr std::array<std::int32_t, 8> kMoveRejectedWeights{2, 3, 3, 2, 1, 1, 1, 2};

// Class 2 is only a sighting in context (3, 0). Every other class is an accept note, including a
// weight of 0, so key_stats.accepted still grows. For example, class 4 adds weight 4.
void record(LearningState& s, KeyOutcomeEvent const& e) {
  if (e.outcome_class == 2) {
    key_seen(s, e.key, 3, 0);
    return;
  }
  // Classes outside 0..5 do not occur; they weigh like class 5 (nothing).
  std::int32_t const w = e.outcome_class < kKeyOutcomeWeights.size() ? kKeyOutcomeWeights[e.outcome_class] : 0;
  key_accept(s, e.key, w, 3, 0, &s.recent_accepted);
}

// The single key is noted in context (1, 1) and the pair key in (1, 3). Only the single key enters
// recent_accepted; the operator is noted in kind 1.
void record(LearningState& s, MoveOutcomeEvent const& e) {
  if (e.outcome_class == 2) {
    if (e.key) key_seen(s, *e.key, 1, 1);
    if (e.pair) key_seen(s, learning_pair_key(e.pair->first, e.pair->second), 1, 3);
    operator_seen(s, e.op);
    return;
  }
  std::int32_t const w = e.outcome_class < kMoveOutcomeWeights.size() ? kMoveOutcomeWeights[e.outcome_class] : 0;
  if (e.key) key_accept(s, *e.key, w, 1, 1, &s.recent_accepted);
  if (e.pair) key_accept(s, learning_pair_key(e.pair->first, e.pair->second), w, 1, 3, nullptr);
  operator_accept(s, e.op, w, 1);
}

void record(LearningState& s, MoveRejectedEvent const& e) {
  // A reason above 7 still counts as a rejection, but with weight 0.
  std::int32_t const w = e.reason < kMoveRejectedWeights.size() ? kMoveRejectedWeights[e.reason] : 0;
  if (e.key) key_reject(s, *e.key, w, 1, 1, &s.recent_rejected);
  if (e.pair) key_reject(s, learning_pair_key(e.pair->first, e.pair->second), w, 1, 3, nullptr);
  operator_reject(s, e.op, w, 1);
}

void record(LearningState& s, OtherKeyEvent const& e) { learning_note_other(s, e.key); }

// Stage 0 is a sighting. Stages 1 to 5 choose a context kind and a unit weight.
void record(LearningState& s, StageOutcomeEvent const& e) {
  if (e.stage == 0) {
    key_seen(s, e.key, 1, 0);
    if (e.op) operator_seen(s, *e.op);
    return;
  }
  // The weight is unit * (level + 1). For example, stage 4 at level 2 gives 4 * 3 = 12 for an
  // acceptance, and 12 / 2 = 6 for a rejection.
  std::int32_t const level_factor = static_cast<std::int32_t>(e.level) + 1;
  std::uint8_t kind = 1;
  std::int32_t unit = 0;
  switch (e.stage) {
    case 1: kind = 1; unit = 2; break;
    case 2: kind = 1; unit = 3; break;
    case 3: kind = 2; unit = 3; break;
    case 4: kind = 3; unit = 4; break;
    case 5: kind = 3; unit = 6; break;
    default: return;  // stages above 5 do not occur
  }
  std::int32_t const u = unit * level_factor;
  if (e.accepted) {
    key_accept(s, e.key, u, kind, 0, &s.recent_accepted);
    if (e.op) operator_accept(s, *e.op, u, kind);
  } else {
    // Halving truncates, so stage 2 at level 0 gives 3 / 2 = 1 for a rejection.
    key_reject(s, e.key, u / 2, kind, 0, &s.recent_rejected);
    if (e.op) operator_reject(s, *e.op, u / 2, kind);
  }
}

// Each applied move becomes list notes in context (4, 4) and an operator note in kind 4. Results 1
// and 2 are favourable, with weight 3 for result 2 and 2 for result 1; other results reject with a
// fixed weight of 3. An empty list records nothing, not even the candidate key.
void record(LearningState& s, AppliedMovesEvent const& e) {
  if (e.moves.empty()) return;
  bool const favourable = e.result == 1 || e.result == 2;
  std::int32_t const w = e.result == 2 ? 3 : 2;
  for (AppliedMove const& item : e.moves) {
    OperatorKey const op{item.operator_kind, item.operator_sub_kind};
    std::uint64_t const h = item.move_key;
    if (favourable) {
      list_accept(s, h, w);
      if (item.first_key) {
        // The first key itself gets weight 1, while its pairing with the move key gets the full
        // weight.
        list_accept(s, *item.first_key, 1);
        list_accept(s, learning_pair_key(h, *item.first_key), w);
      }
      if (item.second_key) list_accept(s, *item.second_key, w);
      operator_accept(s, op, w, 4);
    } else {
      list_reject(s, h, 3);
      if (item.first_key) {
        list_reject(s, *item.first_key, 1);
        list_reject(s, learning_pair_key(h, *item.first_key), 3);
      }
      if (item.second_key) list_reject(s, *item.second_key, 3);
      operator_reject(s, op, 3, 4);
    }
  }
  // The candidate key is pushed once per event, after all moves, into the ring that matches the
  // outcome.
  if (e.candidate_key) recent_ring_push(favourable ? s.recent_accepted : s.recent_rejected, *e.candidate_key);
}

}  // namespace

void learning_note_accept(LearningState& state, std::uint64_t key) { bump(state.key_stats[key], Note::Accept); }
void learning_note_reject(LearningState& state, std::uint64_t key) { bump(state.key_stats[key], Note::Reject); }
void learning_note_seen(LearningState& state, std::uint64_t key) { bump(state.key_stats[key], Note::Seen); }

void learning_note_context_accept(LearningState& state, std::uint8_t kind, std::uint8_t sub_kind, std::uint64_t key) {
  note_context(state, kind, sub_kind, key, Note::Accept);
}
void learning_note_context_reject(LearningState& state, std::uint8_t kind, std::uint8_t sub_kind, std::uint64_t key) {
  note_context(state, kind, sub_kind, key, Note::Reject);
}
void learning_note_context_seen(LearningState& state, std::uint8_t kind, std::uint8_t sub_kind, std::uint64_t key) {
  note_context(state, kind, sub_kind, key, Note::Seen);
}

void learning_note_operator_accept(LearningState& state, OperatorKey op) {
  bump(state.operator_stats[op], Note::Accept);
}
void learning_note_operator_reject(LearningState& state, OperatorKey op) {
  bump(state.operator_stats[op], Note::Reject);
}
void learning_note_operator_seen(LearningState& state, OperatorKey op) { bump(state.operator_stats[op], Note::Seen); }

void learning_note_operator_context_accept(LearningState& state, std::uint8_t kind, OperatorKey op) {
  note_operator_context(state, kind, op, Note::Accept);
}
void learning_note_operator_context_reject(LearningState& state, std::uint8_t kind, OperatorKey op) {
  note_operator_context(state, kind, op, Note::Reject);
}
void learning_note_operator_context_seen(LearningState& state, OperatorKey op) {
  note_operator_context(state, 1, op, Note::Seen);
}

void learning_add_weight(KeyWeightMap& map, std::uint64_t key, std::int32_t w) { add_weight(map, key, w); }
void learning_add_operator_weight(OperatorWeightMap& map, OperatorKey op, std::int32_t w) { add_weight(map, op, w); }

void learning_note_accept_weight(LearningState& state, std::uint64_t key, std::int32_t w) {
  learning_add_weight(state.accept_weights, key, w);
}
void learning_note_reject_weight(LearningState& state, std::uint64_t key, std::int32_t w) {
  learning_add_weight(state.reject_weights, key, w);
}
void learning_note_operator_accept_weight(LearningState& state, OperatorKey op, std::int32_t w) {
  learning_add_operator_weight(state.operator_accept_weights, op, w);
}
void learning_note_operator_reject_weight(LearningState& state, OperatorKey op, std::int32_t w) {
  learning_add_operator_weight(state.operator_reject_weights, op, w);
}

void learning_note_other(LearningState& state, std::uint64_t key) {
  // While saturated, no weight is added and no prune runs.
  if (learning_events_saturated(state)) return;
  learning_add_weight(state.other_weights, key, 1);
  learning_prune(state);
}

// Kind 3 is not checked here, so a model can count as saturated while kind 3 is admitted.
bool learning_events_saturated(LearningState const& state) {
  for (std::uint8_t const kind : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{4}}) {
    if (state.admitted_kinds.contains(kind)) return false;
  }
  std::uint64_t samples = 0;
  // add_sat keeps the total from wrapping however large the counts get.
  for (auto const& entry : state.kind_sub_stats) samples = add_sat(samples, entry.second.decided());
  for (auto const& entry : state.kind_stats) samples = add_sat(samples, entry.second.decided());
  return samples >= kSaturationSamples;
}

void learning_record_events(LearningState& state, std::vector<LearningEvent> events) {
  // Saturation is checked again for each batch, and the counter is never reset. While saturated,
  // counts 1 to 15 skip the batch and 16 records it, then 32, and so on.
  if (learning_events_saturated(state)) {
    state.saturated_batches = add_sat(state.saturated_batches, 1);
    if (state.saturated_batches % kSaturatedBatchPeriod != 0) return;
  }
  for (LearningEvent const& event : events) {
    std::visit([&](auto const& e) { record(state, e); }, event);
  }
  // The vector is owned here, so clearing it and shrinking it frees its storage before the prune
  // runs.
  events.clear();
  events.shrink_to_fit();
  learning_prune(state);
}

}  // namespace trovane
