/*
 * Walks a batch's candidate states in list order and commits each one whose score is strictly
 * above the run's best. A commit replaces the best, inserts it into the elite archive, counts a
 * global-best update, folds its edges into the best-edge set and credits the state's provenance in
 * the operator budget. The best moves inside the loop, so a later state of the same batch commits
 * only if it also beats the earlier winner. When learning is enabled, a new-best event is recorded
 * with the operator key, if the provenance names one.
 */
#include "core/batch_commit.hpp"

#include <algorithm>

#include "learning/learning_events.hpp"
#include "operator_budget/operator_statistics.hpp"
#include "operator_budget/pair_statistics.hpp"

namespace trovane {
namespace {

// Credits the operators, perturbation, band, pair and level that produced a
// new best with one commit.
void credit_commit(OperatorBudget& budget, Provenance const& p) {
  // Each counter is kept twice: a running total and a recent window, and both get one commit.
  OperatorKey const op = operator_key_of_word(p.operator_word);
  ++budget.move_totals[op].commits;
  ++budget.move_recent[op].commits;
  PerturbationKey const perturbation = perturbation_key_of_word(p.operator_word);
  // Perturbation, band and pair counters move only for words that carry a perturbation kind. The
  // pair entry also needs kind 3, a parent of the same structure and a known partner key.
  if (perturbation.kind != kNoPerturbationKind) {
    ++budget.perturbation_totals[perturbation].commits;
    ++budget.perturbation_recent[perturbation].commits;
    BandKey const band{perturbation.kind, perturbation.variant, band_of_value(p.band_value)};
    ++budget.band_totals[band].commits;
    ++budget.band_recent[band].commits;
    if (perturbation.kind == 3 && p.same_parent_structure && p.partner_structure_key) {
      ++pair_stats_entry(budget, p.parent_structure_key, *p.partner_structure_key).commits;
    }
  }
  // The second level takes precedence over the first. Levels above kMaxAdmissionLevel share its
  // slot.
  if ((p.admission_score || p.level_flag) && (p.second_level || p.first_level)) {
    std::uint8_t const level = p.second_level ? *p.second_level : *p.first_level;
    ++budget.level_stats[std::min(level, kMaxAdmissionLevel)].commits;
  }
}

}  // namespace

void commit_batch_results(RunState& state, SearchContext const& context, std::span<BeamState const> states) {
  for (BeamState const& candidate : states) {
    std::int64_t const score = score_of_cost(candidate.tour.cost);
    if (score <= state.best.score) continue;
    state.best = scored_tour(context, candidate.tour, state.config.structure_key_width, 0);
    elite_insert(state.elite, context, state.best);
    ++state.diagnostics.global_best_updates;
    fold_tour_edge_keys(state.best.tour.nodes(), state.best_edges);
    if (candidate.provenance) credit_commit(state.operator_budget, *candidate.provenance);
    if (state.config.learning_enabled) {
      std::optional<OperatorKey> op;
      if (candidate.provenance) {
        OperatorKey const key = operator_key_of_word(candidate.provenance->operator_word);
        if (key.kind != kNoOperatorKind) op = key;
      }
      record_new_best_events(state.learning, state.best.tour.hash, op);
    }
  }
}

}  // namespace trovane
