/*
 * Ranks one batch of beam states and picks which of them enter the next beam. Each state becomes a
 * `BeamCandidate` carrying its score, lower-bound gap, longest edge, novelty, seen flag and a
 * learning-adjusted priority. The candidates are sorted by `compare_candidates`, and those beaten
 * by another candidate with the same structure key and longest edge key are dropped. If more than
 * `beam_width` remain, the places are shared out over five orderings by quota. The admitted states
 * then feed learning events and the recent structure-key set, and come back best first.
 */
#include "core/candidate_ranking.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "core/tour_profile.hpp"
#include "learning/learning_events.hpp"
#include "learning/learning_scores.hpp"

namespace trovane {
namespace {

// The context kind under which structure weights, ring positions and outcome stats are read;
// learning adjustments apply only while `learning` admits this kind.
constexpr std::uint8_t kStructureContextKind = 2;

// Negating the minimum would overflow, so it maps to the maximum instead.
std::int64_t saturating_negate(std::int64_t v) noexcept {
  return v == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -v;
}

// On overflow the true difference lies beyond the range, so it clamps: a negative `b` can only
// push the result above the maximum, and a non-negative one below the minimum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t result = 0;
  if (__builtin_sub_overflow(a, b, &result)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return result;
}

// The addition is done in unsigned arithmetic, so an overflow wraps modulo 2^64 instead of being
// undefined behaviour.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Swaps the operands, so larger values compare as less and are ranked earlier.
template <class T>
std::strong_ordering descending(T a, T b) noexcept {
  return b <=> a;
}

// Derives every ranking key of one state and updates the diagnostics and learning notes along the
// way. `repeated_keys` lives for one ranking call, so a structure key that repeats a recent one is
// counted and noted once per call, however many candidates share it.
BeamCandidate build_candidate(SearchContext const& context, BeamState state, std::uint64_t slot,
                              std::uint64_t structure_key_width, RecentSet* recent,
                              std::unordered_set<std::uint64_t>& repeated_keys,
                              std::unordered_set<std::uint64_t> const& visited, LearningState* learning,
                              EngineDiagnostics& diagnostics) {
  BeamCandidate c;
  Tour const& tour = state.tour;
  c.entry.tour = tour;
  c.entry.score = score_of_cost(tour.cost);
  c.entry.identity = tour.hash;
  c.entry.structure_key = tour_structure_key(context, tour, structure_key_width,
                                             state.parent_tour.order ? &state.parent_tour : nullptr);
  c.entry.slot = slot;
  std::uint64_t const key = c.entry.structure_key;

  // A candidate counts as novel unless a recent-key set is given and already holds its structure
  // key.
  c.novel = true;
  if (recent != nullptr && recent->keys.contains(key)) {
    c.novel = false;
    if (repeated_keys.insert(key).second) {
      ++diagnostics.repeated_structures;
      if (learning != nullptr) learning_note_other(*learning, key);
    }
  }
  // Seen means the tour hash was visited before; an empty visited set makes every candidate
  // unseen.
  c.seen = !visited.empty() && visited.contains(tour.hash);
  if (c.seen) ++diagnostics.revisited_tours;

  auto const profile = tour_profile(context, tour);
  // Without profile edges, both the cost and the key of the longest edge stay 0.
  if (!profile->longest_edges.empty()) {
    ProfileEdge const& longest = profile->longest_edges.front();
    c.longest_edge_cost = longest.value;
    c.longest_edge_key = (longest.a << 32) ^ longest.b;
  }
  c.neg_longest_edge_cost = saturating_negate(c.longest_edge_cost);
  std::optional<std::int64_t> const bound = context.problem->lower_bound;
  // Without a problem lower bound, the gap falls back to the raw tour cost.
  c.bound_gap = bound ? saturating_sub(tour.cost, *bound) : tour.cost;
  std::uint64_t const n = tour.size();
  std::uint64_t off_candidate = 0;
  // Off-candidate edges count only for large enough tours. For example, a 100-city tour with 93
  // candidate edges gives 7 when 100 is at least the setting, and 0 otherwise.
  if (n >= context.settings.advanced_guidance_min_dimension && n > profile->candidate_edge_count) {
    off_candidate = n - profile->candidate_edge_count;
  }

  if (learning != nullptr && learning->admitted_kinds.contains(kStructureContextKind)) {
    auto const weight = learning->other_weights.find(key);
    c.structure_weight = weight == learning->other_weights.end() ? 0 : weight->second;
    auto const accepted_at = recent_ring_position(learning->recent_accepted, tour.hash);
    auto const rejected_at = recent_ring_position(learning->recent_rejected, tour.hash);
    // Ring positions become 1-based, with 0 meaning absent. For example, accepted at position 2
    // and never rejected gives a = 3, r = 0 and a weight delta of 3.
    std::int64_t const a = accepted_at ? static_cast<std::int64_t>(*accepted_at) + 1 : 0;
    std::int64_t const r = rejected_at ? static_cast<std::int64_t>(*rejected_at) + 1 : 0;
    std::int64_t const weight_delta = a - r;
    std::optional<OutcomeStats> key_stats;
    if (auto it = learning->context_stats.find(ContextKey{kStructureContextKind, 0, tour.hash});
        it != learning->context_stats.end()) {
      key_stats = it->second;
    }
    std::optional<OutcomeStats> parent_stats;
    if (auto it = learning->kind_sub_stats.find(KindSubKey{kStructureContextKind, 0});
        it != learning->kind_sub_stats.end()) {
      parent_stats = it->second;
    }
    // Without stats for this tour there are no decided samples, and the bias is judged with the
    // parent-kind stats alone.
    std::uint64_t const samples = key_stats ? key_stats->decided() : 0;
    c.bias = learning_bias(weight_delta, samples, key_stats, parent_stats, 4, 8).bias;
    // A nonzero delta that yields zero bias is counted as suppressed.
    if (weight_delta != 0 && c.bias == 0) ++diagnostics.learning_bias_suppressed;
    if (c.bias != 0) ++diagnostics.learning_bias_applied;
    if (c.bias != 0 || c.structure_weight != 0) ++diagnostics.learning_adjusted_candidates;
  }
  // Priority = off-candidate edges + bias + novelty bonus − structure weight, with wrapping sums.
  // For example, 7 off-candidate edges, bias 0, novel, and weight 5 give 7 + 0 + 28 − 5 = 30.
  c.priority = wrapping_add(wrapping_add(static_cast<std::int64_t>(off_candidate), c.bias),
                            wrapping_add(c.novel ? kNoveltyPriority : 0, -c.structure_weight));
  c.state = std::move(state);
  c.state.parent_tour = Tour{};  // ranked: the parent's arrays need not be kept alive
  return c;
}

// Dominance among candidates of the same (structure key, longest edge key).
std::vector<BeamCandidate> prune_dominated(std::vector<BeamCandidate> sorted) {
  // The input is already in ranking order, and `kept` preserves it. `dominated` marks kept entries
  // that a later candidate of their group beat.
  std::vector<BeamCandidate> kept;
  std::vector<bool> dominated;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::size_t>> by_pair;
  for (BeamCandidate& c : sorted) {
    std::vector<std::size_t>& group = by_pair[{c.entry.structure_key, c.longest_edge_key}];
    // Entries already marked as dominated are not consulted, since dominance is transitive:
    // whatever beat them beats anything they beat.
    bool const beaten = std::any_of(group.begin(), group.end(), [&](std::size_t at) {
      return !dominated[at] && candidate_dominates(kept[at], c);
    });
    if (beaten) continue;
    // A later candidate can still beat an earlier one. For example, with equal scores an unseen
    // candidate ranks first, and a seen one with a smaller gap dominates it, because dominance
    // ignores `seen`.
    for (std::size_t at : group) {
      if (!dominated[at] && candidate_dominates(c, kept[at])) dominated[at] = true;
    }
    group.push_back(kept.size());
    kept.push_back(std::move(c));
    dominated.push_back(false);
  }
  std::vector<BeamCandidate> survivors;
  survivors.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!dominated[i]) survivors.push_back(std::move(kept[i]));
  }
  return survivors;
}

// The places shared out over the five orderings; indices into `candidates`.
std::vector<std::uint64_t> select_admitted(std::vector<BeamCandidate> const& candidates, std::uint64_t beam_width) {
  // Each of the five orderings is a full stable argsort of the survivors by one comparator. Quota
  // k belongs to order k.
  std::array<std::uint64_t, 5> const quotas = admission_quotas(beam_width);
  std::array<CandidateOrder, 5> const orders = {&compare_candidates, &compare_candidates_by_gap,
                                                &compare_candidates_by_longest_edge, &compare_candidates_by_novelty,
                                                &compare_candidates_by_priority};
  std::array<std::vector<std::uint64_t>, 5> orderings;
  for (std::size_t k = 0; k < 5; ++k) orderings[k] = argsort_by(candidates, orders[k]);

  AdmissionSets sets;
  auto const full = [&] { return sets.admitted.size() >= beam_width; };
  // Pass 0 skips seen candidates and pass 1 allows them. Each pass grants every ordering its full
  // quota again, so an ordering can admit up to twice its quota.
  for (int pass = 0; pass < 2; ++pass) {
    bool const skip_seen = pass == 0;
    if (pass == 1 && full()) break;
    for (std::size_t k = 0; k < 5 && !full(); ++k) {
      if (quotas[k] == 0) continue;
      // On the novelty turn a candidate must be novel and must bring a structure key not yet
      // admitted.
      bool const novelty_turn = k == 3;
      std::uint64_t admitted_here = 0;
      for (std::uint64_t index : orderings[k]) {
        // Candidates that are rejected do not use up the quota; the scan goes on down the ordering
        // until the quota is met.
        if (full() || admitted_here >= quotas[k]) break;
        if (admit_candidate(candidates, index, novelty_turn, novelty_turn, skip_seen, sets)) ++admitted_here;
      }
    }
  }
  // Any places left over are filled in main ranking order with no rule but distinct identity.
  for (std::uint64_t index : orderings[0]) {
    if (full()) break;
    admit_candidate(candidates, index, false, false, false, sets);
  }
  std::vector<std::uint64_t> admitted = std::move(sets.admitted);
  // Admission order follows the turns, so the result is re-sorted into ranking order, best first.
  std::stable_sort(admitted.begin(), admitted.end(), [&](std::uint64_t a, std::uint64_t b) {
    return compare_candidates(candidates[a], candidates[b]) < 0;
  });
  return admitted;
}

}  // namespace

LearningEvent stage_outcome_event(std::uint64_t word, std::uint64_t key, bool accepted, std::uint8_t stage) {
  OperatorKey const op = operator_key_of_word(word);
  StageOutcomeEvent event;
  // The operator is attached only when the word decodes to a real operator kind; the level is
  // always 0.
  if (op.kind != kNoOperatorKind) event.op = op;
  event.key = key;
  event.accepted = accepted;
  event.level = 0;
  event.stage = stage;
  return event;
}

// Higher score first, then unseen before seen, smaller gap, shorter longest edge, novel first,
// higher priority, smaller structure weight and higher bias. Slot, structure key and identity
// break the remaining ties.
std::strong_ordering compare_candidates(BeamCandidate const& a, BeamCandidate const& b) noexcept {
  if (auto c = descending(a.entry.score, b.entry.score); c != 0) return c;
  // `false` compares below `true`, so unseen candidates rank earlier.
  if (auto c = a.seen <=> b.seen; c != 0) return c;
  if (auto c = a.bound_gap <=> b.bound_gap; c != 0) return c;
  if (auto c = descending(a.neg_longest_edge_cost, b.neg_longest_edge_cost); c != 0) return c;
  if (auto c = a.longest_edge_cost <=> b.longest_edge_cost; c != 0) return c;
  if (auto c = descending(a.novel, b.novel); c != 0) return c;
  if (auto c = descending(a.priority, b.priority); c != 0) return c;
  if (auto c = a.structure_weight <=> b.structure_weight; c != 0) return c;
  if (auto c = descending(a.bias, b.bias); c != 0) return c;
  if (auto c = a.entry.slot <=> b.entry.slot; c != 0) return c;
  if (auto c = a.entry.structure_key <=> b.entry.structure_key; c != 0) return c;
  return a.entry.identity <=> b.entry.identity;
}

// Each variant compares its own key first and then falls back to the full ranking. Its order can
// differ from the main ranking only through that leading key.
std::strong_ordering compare_candidates_by_gap(BeamCandidate const& a, BeamCandidate const& b) noexcept {
  if (auto c = a.bound_gap <=> b.bound_gap; c != 0) return c;
  return compare_candidates(a, b);
}

std::strong_ordering compare_candidates_by_longest_edge(BeamCandidate const& a, BeamCandidate const& b) noexcept {
  if (auto c = descending(a.neg_longest_edge_cost, b.neg_longest_edge_cost); c != 0) return c;
  return compare_candidates(a, b);
}

std::strong_ordering compare_candidates_by_novelty(BeamCandidate const& a, BeamCandidate const& b) noexcept {
  if (auto c = descending(a.novel, b.novel); c != 0) return c;
  return compare_candidates(a, b);
}

std::strong_ordering compare_candidates_by_priority(BeamCandidate const& a, BeamCandidate const& b) noexcept {
  if (auto c = descending(a.priority, b.priority); c != 0) return c;
  return compare_candidates(a, b);
}

// Ties keep ascending index order because the sort is stable, though the main ranking ends on
// identity, so ties arise only between equal identities.
std::vector<std::uint64_t> argsort_by(std::vector<BeamCandidate> const& candidates, CandidateOrder order) {
  std::vector<std::uint64_t> indices(candidates.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  std::stable_sort(indices.begin(), indices.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return order(candidates[a], candidates[b]) < 0; });
  return indices;
}

// The five keys are compared with their ranking directions; `seen`, novelty, structure weight and
// bias do not take part.
bool candidate_dominates(BeamCandidate const& x, BeamCandidate const& y) noexcept {
  bool const at_least = x.entry.score >= y.entry.score && x.bound_gap <= y.bound_gap &&
                        x.neg_longest_edge_cost >= y.neg_longest_edge_cost && x.priority >= y.priority &&
                        x.longest_edge_cost <= y.longest_edge_cost;
  bool const strictly = x.entry.score > y.entry.score || x.bound_gap < y.bound_gap ||
                        x.neg_longest_edge_cost > y.neg_longest_edge_cost || x.priority > y.priority ||
                        x.longest_edge_cost < y.longest_edge_cost;
  return at_least && strictly;
}

// The first places go one each to orders 0, 3, 1, 2 and 4, in that order of growing beam width.
// For example, width 3 gives [1, 1, 1, 0, 0].
std::array<std::uint64_t, 5> admission_quotas(std::uint64_t beam_width) noexcept {
  std::array<std::uint64_t, 5> q{};
  if (beam_width == 0) return q;
  q[0] = 1;
  q[3] = beam_width >= 2 ? 1 : 0;
  q[1] = beam_width >= 3 ? 1 : 0;
  q[2] = beam_width >= 4 ? 1 : 0;
  q[4] = beam_width >= 5 ? 1 : 0;
  std::uint64_t const given = q[0] + q[1] + q[2] + q[3] + q[4];
  if (beam_width <= given) return q;
  // The extra places go one at a time through this cycle of turns.
  constexpr std::array<std::size_t, 7> kCycle = {0, 0, 1, 2, 0, 3, 4};
  // Extra places go through the cycle: width 10 leaves 5 extra, which gives order 0 three more and
  // orders 1 and 2 one each, for [4, 2, 2, 1, 1]. Width 12 leaves 7, one full round, for [4, 2, 2,
  // 2, 2].
  std::uint64_t const rest = beam_width - given;
  std::uint64_t const rounds = rest / kCycle.size();
  for (std::size_t turn : kCycle) q[turn] += rounds;
  for (std::size_t i = 0; i < rest % kCycle.size(); ++i) ++q[kCycle[i]];
  return q;
}

bool admit_candidate(std::vector<BeamCandidate> const& candidates, std::uint64_t index, bool require_novelty,
                     bool require_new_structure, bool skip_seen, AdmissionSets& sets) {
  BeamCandidate const& c = candidates[index];
  // Identities equal tour hashes, which the caller has made unique, so this check keeps one
  // candidate from being admitted twice across turns and passes.
  if (sets.identities.contains(c.entry.identity)) return false;
  if (skip_seen && c.seen) return false;
  if (require_novelty && !c.novel) return false;
  if (require_new_structure && sets.structure_keys.contains(c.entry.structure_key)) return false;
  sets.identities.insert(c.entry.identity);
  // Structure keys are recorded even when not required, so that a later novelty turn avoids keys
  // already admitted.
  sets.structure_keys.insert(c.entry.structure_key);
  sets.admitted.push_back(index);
  return true;
}

std::vector<BeamState> rank_and_admit_candidates(SearchContext const& context, std::vector<BeamState> states,
                                                 std::uint64_t beam_width, std::uint64_t structure_key_width,
                                                 RecentSet* recent_structure_keys,
                                                 std::unordered_set<std::uint64_t> const& visited_hashes,
                                                 LearningState* learning, EngineDiagnostics& diagnostics) {
  // A zero width or an empty list admits nothing and touches neither learning nor the diagnostics.
  if (beam_width == 0 || states.empty()) return {};

  std::unordered_set<std::uint64_t> tour_hashes;
  std::unordered_set<std::uint64_t> repeated_keys;
  std::vector<BeamCandidate> candidates;
  candidates.reserve(states.size());
  for (std::size_t slot = 0; slot < states.size(); ++slot) {
    // Only the first state with a given tour hash is kept. Slots still number the original
    // positions, so dropped states leave gaps.
    if (!tour_hashes.insert(states[slot].tour.hash).second) {
      ++diagnostics.duplicate_states;
      ++diagnostics.duplicate_hashes;
      continue;
    }
    candidates.push_back(build_candidate(context, std::move(states[slot]), slot, structure_key_width,
                                         recent_structure_keys, repeated_keys, visited_hashes, learning,
                                         diagnostics));
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](BeamCandidate const& a, BeamCandidate const& b) { return compare_candidates(a, b) < 0; });
  std::vector<BeamCandidate> survivors = prune_dominated(std::move(candidates));

  std::vector<std::uint64_t> admitted;
  // When the survivors fit, they are all admitted, already in ranking order.
  if (survivors.size() <= beam_width) {
    for (std::size_t i = 0; i < survivors.size(); ++i) admitted.push_back(i);
  } else {
    admitted = select_admitted(survivors, beam_width);
  }

  // Learning gets an accepted stage-3 event for each admitted state that has provenance. The
  // record call is made even when no event was built.
  if (learning != nullptr) {
    std::vector<LearningEvent> events;
    for (std::uint64_t index : admitted) {
      BeamState const& state = survivors[index].state;
      if (state.provenance) events.push_back(stage_outcome_event(state.provenance->operator_word, state.tour.hash, true, 3));
    }
    learning_record_events(*learning, std::move(events));
  }
  if (recent_structure_keys != nullptr) {
    for (std::uint64_t index : admitted) {
      // The novel-structure count rises only for keys whose insertion succeeded in the recent set.
      if (recent_set_insert(*recent_structure_keys, survivors[index].entry.structure_key)) {
        ++diagnostics.novel_structures;
      }
    }
  }
  std::vector<BeamState> result;
  result.reserve(admitted.size());
  // Ranked states are moved out, so `survivors` holds emptied states after this point.
  for (std::uint64_t index : admitted) result.push_back(std::move(survivors[index].state));
  return result;
}

}  // namespace trovane
