/*
 * Turns one beam entry into candidate child states, either by a fixed interleaving of generated
 * 2-opt and relocation moves with kicks, or by an operator-budget schedule over learning-ranked
 * moves. The schedule is used once the adaptive core pool is on and the dimension reaches its
 * minimum. A hash set seeded with the entry's own tour drops every child whose tour was already
 * produced, so fewer than n children can result. Each child records its provenance and learning
 * events; afterwards the entry's acceptance data may be copied into all of them. The event
 * builders, child_state, apply_adapter_move and the quota helper are shared with other callers.
 */
#include "core/beam_expansion.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>
#include <utility>

#include "adapter/move_generation.hpp"
#include "common/rng.hpp"
#include "core/learned_moves.hpp"
#include "core/learning_refresh.hpp"
#include "core/search_context.hpp"
#include "core/tour_kicks.hpp"
#include "operator_budget/operator_budget.hpp"
#include "tour/tour_moves.hpp"

namespace trovane {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Saturates at the largest uint64 instead of wrapping.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// r must lie in 1..63 so that neither shift reaches 64; this file passes only 13.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// The move's context key: its signature, else packed from its fields.
std::uint64_t move_context_key(AdapterMove const& move) {
  if (move.signature) return *move.signature;
  if (auto const* m = std::get_if<AdapterTwoOpt>(&move.move)) return (m->i << 28) ^ m->j ^ (std::uint64_t{1} << 56);
  if (auto const* m = std::get_if<AdapterRelocation>(&move.move)) {
    return (m->start << 40) ^ (m->length << 24) ^ m->insert ^ (std::uint64_t{2} << 56);
  }
  auto const& cuts = std::get<AdapterFourCut>(move.move).cuts;
  std::uint64_t k = cuts[0] ^ 0x60;
  k = rotl(k, 13) ^ cuts[1];
  k = rotl(k, 13) ^ cuts[2];
  return rotl(k, 13) ^ cuts[3];
}

// The move's pair: its removed edges, else two of its positions.
std::pair<std::uint64_t, std::uint64_t> move_pair(AdapterMove const& move) {
  if (move.removed_edges) return *move.removed_edges;
  if (auto const* m = std::get_if<AdapterTwoOpt>(&move.move)) return {m->i, m->j};
  if (auto const* m = std::get_if<AdapterRelocation>(&move.move)) return {m->start, m->insert};
  auto const& cuts = std::get<AdapterFourCut>(move.move).cuts;
  return {cuts[0], cuts[2]};
}

// Outcome codes follow push_move_outcome_event: 0 cheaper than the parent, 1 equal, 2 dearer.
std::uint8_t outcome_class(std::int64_t child_cost, std::int64_t parent_cost) {
  return child_cost < parent_cost ? 0 : child_cost == parent_cost ? 1 : 2;
}

// The applied-move record a move child carries for the learning model.
PendingAppliedMoves applied_move_record(AdapterMove const& move, OperatorKey op) {
  auto const pair = move_pair(move);
  PendingAppliedMoves pending;
  pending.candidate_key = move_context_key(move);
  pending.moves.push_back(AppliedMove{pair.first, pair.second, move_context_key(move), op.kind, op.sub_kind});
  return pending;
}

// The hash is read before the tour is moved into the state; it becomes the kick events' candidate
// key.
BeamState kick_child(ScoredTour const& entry, KickResult kick) {
  std::uint64_t const hash = kick.tour.hash;
  BeamState state = child_state(entry, std::move(kick.tour), kExpansionKickOperator, kNoPerturbation, 0);
  if (kick.events) {
    kick.events->candidate_key = hash;
    state.pending_applied_moves = std::move(kick.events);
  }
  return state;
}

// Even slots try a move, and odd slots, or moves that fail or run out, become kicks. With ks = 3:
// t = 0 takes two_opt[0], t = 2 relocation[0], t = 4 two_opt[1]. Odd t kicks (t/2)%3+1 times, so
// 1, 2, 3, 1 for t = 1, 3, 5, 7. Stagnation adds ks to each count.
void plain_expansion(RunState& run, SearchContext const& context, EngineConfig const& config,
                     ScoredTour const& entry, StepContext step, bool stagnating, std::uint64_t n,
                     std::unordered_set<std::uint64_t>& seen, std::vector<BeamState>& out) {
  std::uint64_t const ks = std::max<std::uint64_t>(config.kick_strength, 1);
  // Both lists are generated once per entry; the op kind (2 or 1) matches the kind passed here.
  auto const two_opt = generate_adapter_moves(context, entry.tour, std::nullopt, 2, 0, step);
  auto const relocation = generate_adapter_moves(context, entry.tour, std::nullopt, 1, 0, step);
  for (std::uint64_t t = 0; t < n; ++t) {
    step.entry_index = t;
    std::optional<BeamState> state;
    if (t % 2 == 0) {
      auto const& list = t % 4 == 0 ? two_opt : relocation;
      OperatorKey const op{static_cast<std::uint16_t>(t % 4 == 0 ? 2 : 1), 0};
      std::uint64_t const index = t / 4;
      if (index < list.size()) {
        if (auto child = apply_adapter_move(context.metric(), entry.tour, list[index])) {
          state = child_state(entry, std::move(*child), op, kNoPerturbation, 0);
          state->pending_applied_moves = applied_move_record(list[index], op);
        }
      }
    }
    if (!state) {
      std::uint64_t kicks = (t / 2) % ks + 1;
      if (stagnating) kicks = sat_add(kicks, ks);
      state = kick_child(entry, kick_tour(context, entry.tour, kicks, run.rng, step));
    }
    // A duplicate hash is dropped, not retried, so that slot yields no child.
    if (!seen.insert(state->tour.hash).second) continue;
    out.push_back(std::move(*state));
  }
}

// Each slot takes up to moves_per_candidate moves from its scheduled operator's ranked list. A
// shared per-operator cursor ensures no move is tried twice. The slot then always adds at most one
// kick child.
void scheduled_expansion(RunState& run, SearchContext const& context, EngineConfig const& config,
                         ScoredTour const& entry, StepContext step, bool stagnating, std::uint64_t n,
                         std::unordered_set<std::uint64_t>& seen, std::vector<BeamState>& out) {
  std::uint64_t const ks = std::max<std::uint64_t>(config.kick_strength, 1);
  auto const operators = default_operator_list();
  auto const schedule = allocate_operator_schedule(run.operator_budget, operators, n, stagnating);

  std::vector<ScoredMove> ranked;
  for (std::uint16_t kind : {std::uint16_t{2}, std::uint16_t{1}}) {
    for (auto& move : generate_adapter_moves(context, entry.tour, std::nullopt, kind, 0, step)) {
      std::int64_t const score = move.score;
      ranked.push_back(ScoredMove{std::move(move), score, OperatorKey{kind, 0}});
    }
  }
  learning_changes_ranking(ranked, config.learning_enabled ? &run.learning : nullptr, &run.best_edges);
  std::map<OperatorKey, std::vector<AdapterMove const*>> lists;
  // The lists hold pointers into `ranked`, which must not change size after this point.
  for (auto const& scored : ranked) lists[scored.op].push_back(&scored.mv);
  std::map<OperatorKey, std::size_t> cursors;

  // Equal-cost children are capped at n/4 (at least 1). The cap is checked before the seen test,
  // so a neutral duplicate does not use up the quota.
  std::uint64_t const neutral_quota = std::max<std::uint64_t>(n / 4, 1);
  std::uint64_t neutral = 0;
  std::uint64_t const base = stagnating ? sat_add(ks, 1) : 1;
  std::uint64_t const per_slot = std::max<std::uint64_t>(config.moves_per_candidate, 1);
  for (std::uint64_t s = 0; s < n; ++s) {
    step.entry_index = s;
    // Slots past the schedule get the kick operator, which has no list, so they produce only the
    // kick below.
    OperatorKey const op = s < schedule.size() ? schedule[s] : kExpansionKickOperator;
    if (auto list = lists.find(op); list != lists.end()) {
      std::size_t& cursor = cursors[op];
      for (std::uint64_t taken = 0; taken < per_slot && cursor < list->second.size(); ++taken) {
        AdapterMove const& move = *list->second[cursor++];
        auto child = apply_adapter_move(context.metric(), entry.tour, move);
        if (!child) continue;
        if (child->cost == entry.tour.cost) {
          if (neutral >= neutral_quota) continue;
        }
        if (seen.contains(child->hash)) continue;
        if (child->cost == entry.tour.cost) ++neutral;
        seen.insert(child->hash);
        std::uint8_t const outcome = outcome_class(child->cost, entry.tour.cost);
        BeamState state = child_state(entry, std::move(*child), op, kNoPerturbation, 0);
        state.pending_applied_moves = applied_move_record(move, op);
        push_move_outcome_event(state.learning_events, move_context_key(move), move_pair(move), op, outcome);
        out.push_back(std::move(state));
      }
    }
    // The kick count is s % ks plus 1, or plus ks+1 when stagnating. If a kick's hash was seen, up
    // to three retries each use one more kick; the first unseen tour is kept.
    std::uint64_t const kicks = sat_add(s % ks, base);
    for (std::uint64_t r = 0; r < 4; ++r) {
      KickResult kick = kick_tour(context, entry.tour, sat_add(kicks, r), run.rng, step);
      if (seen.contains(kick.tour.hash)) continue;
      seen.insert(kick.tour.hash);
      out.push_back(kick_child(entry, std::move(kick)));
      break;
    }
  }
}

}  // namespace

void push_improvement_event(std::vector<LearningEvent>& events, std::uint64_t tour_hash, std::uint8_t code) {
  events.emplace_back(KeyOutcomeEvent{tour_hash, code});
}

void push_move_outcome_event(std::vector<LearningEvent>& events, std::optional<std::uint64_t> context_key,
                             std::optional<std::pair<std::uint64_t, std::uint64_t>> pair, OperatorKey op,
                             std::uint8_t outcome) {
  events.emplace_back(MoveOutcomeEvent{context_key, pair, op, outcome});
}

void push_tour_event(std::vector<LearningEvent>& events, std::uint64_t tour_hash, std::uint8_t source,
                     std::uint64_t operator_word_value, bool flag) {
  OperatorKey const op = operator_key_of_word(operator_word_value);
  StageOutcomeEvent event;
  if (op.kind != kNoOperatorKind) event.op = op;
  event.key = tour_hash;
  event.accepted = flag;
  event.level = 0;
  event.stage = source;
  events.emplace_back(event);
}

// The child inherits the entry's identity and a copy of its tour. It also gets a provenance
// marking the same parent structure, the parent's score and the child's own score.
BeamState child_state(ScoredTour const& entry, Tour child, OperatorKey op, PerturbationKey perturbation,
                      std::uint64_t band_value) {
  BeamState state;
  state.origin_structure_key = entry.structure_key;
  Provenance provenance;
  provenance.same_parent_structure = true;
  provenance.parent_structure_key = entry.structure_key;
  provenance.parent_score = entry.score;
  provenance.move_score = score_of_cost(child.cost);
  provenance.band_value = band_value;
  provenance.operator_word = operator_word(op, perturbation);
  state.provenance = provenance;
  state.tour = std::move(child);
  state.identity = entry.identity;
  state.parent_tour = entry.tour;
  return state;
}

// The move is applied to a copy, so the input tour never changes. A 2-opt is rejected without
// trying when the tour has fewer than 4 nodes, when an index is out of range, when the indices are
// less than 2 apart, or when they are exactly 0 and n-1.
std::optional<Tour> apply_adapter_move(Metric const& metric, Tour const& tour, AdapterMove const& move) {
  Tour child = tour;
  TspResult<bool> applied = false;
  if (auto const* m = std::get_if<AdapterTwoOpt>(&move.move)) {
    std::uint64_t const n = tour.size();
    std::uint64_t const lo = std::min(m->i, m->j), hi = std::max(m->i, m->j);
    if (n < 4 || hi >= n || hi - lo < 2 || (lo == 0 && hi == n - 1)) return std::nullopt;
    applied = apply_two_opt(child, lo, hi, metric);
  } else if (auto const* r = std::get_if<AdapterRelocation>(&move.move)) {
    applied = apply_segment_relocation(child, r->start, r->length, r->insert, metric);
  } else {
    auto const& c = std::get<AdapterFourCut>(move.move).cuts;
    applied = apply_four_cut_reorder(child, {c[0], c[1], c[2], c[3]}, metric);
  }
  // A failed result and a result reporting no change both give nothing.
  if (!applied || !*applied) return std::nullopt;
  return child;
}

// Computes (q-1)·p plus 999999, divided by 1e6−p in 128 bits, then clamps it to 1..q. For n = 10
// and p = 100000: (900000+999999)/900000 = 2, so the quota is 2. With the quota off or p at 1e6,
// it is q.
std::uint64_t learned_candidate_quota(EngineConfig const& config, std::uint64_t n) noexcept {
  std::uint64_t q = std::max<std::uint64_t>(n, 1);
  if (!config.learning_quota_enabled) return q;
  std::uint64_t const p = std::clamp<std::uint64_t>(config.learning_quota_ppm, 1, 1000000);
  if (p >= 1000000) return q;
  uint128 const scaled = (static_cast<uint128>(q - 1) * p + 999999) / (1000000 - p);
  std::uint64_t const bound = scaled > kU64Max ? kU64Max : static_cast<std::uint64_t>(scaled);
  return std::min(q, std::max<std::uint64_t>(1, bound));
}

// There are two sources: a pending primary admission, which starts a chain at depth 1 with the
// parent score, and a chained admission, which carries its score and id one step deeper. The
// chained one requires depth below 4, so depths never exceed 4. It wins unless the primary exists
// and the parent score is not below the admission score.
void inherit_acceptance(MoveRecords const& move_records, std::uint64_t entry_identity, std::span<BeamState> states) {
  auto const found = move_records.find(entry_identity);
  if (found == move_records.end()) return;
  Provenance const& p = found->second;
  std::uint64_t const depth = p.further_value;
  bool const primary = p.pending_admission_id && p.level_flag && p.first_level;
  bool const chained = p.admission_score && p.admission_id && depth < 4 && (p.level_flag || p.second_level_flag);
  std::int64_t value = 0;
  std::uint64_t id = 0;
  std::optional<std::uint8_t> level;
  std::uint64_t new_depth = 0;
  if (chained && (!primary || p.parent_score < *p.admission_score)) {
    value = *p.admission_score;
    id = *p.admission_id;
    level = p.second_level_flag ? p.second_level : p.first_level;
    new_depth = depth + 1;
  } else if (primary) {
    value = p.parent_score;
    id = *p.pending_admission_id;
    level = p.first_level;
    new_depth = 1;
  } else {
    return;
  }
  // Every child with a provenance gets the same values and is marked with the second-level flag,
  // whatever it held before.
  for (BeamState& state : states) {
    if (!state.provenance) continue;
    Provenance& child = *state.provenance;
    child.admission_score = value;
    child.admission_id = id;
    child.second_level = level;
    child.further_value = new_depth;
    child.second_level_flag = true;
  }
}

void expand_beam_entry(RunState& run, SearchContext const& context, EngineConfig const& config,
                       ScoredTour const& entry, StepContext step, bool stagnating,
                       std::vector<BeamState>& candidates) {
  std::uint64_t const n = config.candidates_per_state;
  std::uint64_t const quota = learned_candidate_quota(config, n);
  (void)learning_refresh(config, run.iteration, candidates, run.diagnostics,
                         config.learning_enabled ? &run.learning : nullptr, kRefreshAtExpansion, stagnating, quota);
  if (n == 0) return;

  // Marks where this entry's children begin, so that the events and the inheritance below touch
  // only them.
  std::size_t const first = candidates.size();
  // The entry's own tour counts as seen: a child equal to it is no candidate.
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(2 * n + 1);
  seen.insert(entry.tour.hash);
  bool const scheduled = context.settings.adaptive_core_pool &&
                         context.dimension() >= context.settings.adaptive_core_pool_min_dimension;
  if (scheduled) {
    scheduled_expansion(run, context, config, entry, step, stagnating, n, seen, candidates);
  } else {
    plain_expansion(run, context, config, entry, step, stagnating, n, seen, candidates);
  }

  std::span<BeamState> produced(candidates.data() + first, candidates.size() - first);
  for (BeamState& state : produced) {
    // child_state always sets a provenance; the none-kind word serves only states without one.
    push_tour_event(state.learning_events, state.tour.hash, kTourEventExpansion,
                    state.provenance ? state.provenance->operator_word : operator_word({kNoOperatorKind, 0},
                                                                                      kNoPerturbation),
                    true);
  }
  if (config.adaptive_acceptance_enabled && !run.move_records.empty()) {
    inherit_acceptance(run.move_records, entry.identity, produced);
  }
}

}  // namespace trovane
