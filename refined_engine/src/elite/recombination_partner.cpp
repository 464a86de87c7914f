/*
 * Picks a recombination partner for the current tour from the elite archive.
 * choose_recombination_partner builds the eligible list: first the entries that differ from the
 * current tour in both identity and structure key, then, if there are none, the entries that
 * differ only in identity. pick_partner_by_distance scans that list in a rotated order set by the
 * draw. It keeps the candidate with the largest descriptor distance, and breaks ties with the
 * score of the pair's recorded history in the budget. The returned pointer points into
 * archive.entries.
 */
#include "elite/recombination_partner.hpp"

#include <utility>

#include "operator_budget/operator_statistics.hpp"
#include "operator_budget/pair_statistics.hpp"

namespace trovane {

ScoredTour const* choose_recombination_partner(FeatureVectorOf const& features, EliteArchive const& archive,
                                               ScoredTour const& current, std::uint64_t draw,
                                               OperatorBudget const& budget) {
  std::vector<ScoredTour const*> eligible;
  for (ScoredTour const& e : archive.entries) {
    if (e.identity != current.identity && e.structure_key != current.structure_key) eligible.push_back(&e);
  }
  // This fallback is reached when every other entry shares the current structure key; a tour of
  // the same identity is never eligible.
  if (eligible.empty()) {
    for (ScoredTour const& e : archive.entries) {
      if (e.identity != current.identity) eligible.push_back(&e);
    }
  }
  if (eligible.empty()) return nullptr;
  return pick_partner_by_distance(features, archive, current, draw, std::move(eligible), budget);
}

ScoredTour const* pick_partner_by_distance(FeatureVectorOf const& features, EliteArchive const& archive,
                                           ScoredTour const& current, std::uint64_t draw,
                                           std::vector<ScoredTour const*> eligible, OperatorBudget const& budget) {
  std::size_t const n = eligible.size();
  if (n == 0) return nullptr;
  // The draw only rotates the scan. For example, n = 5 and draw = 12 give start 2 and the order 2,
  // 3, 4, 0, 1. Because a win needs a strictly larger distance or score, the first candidate in
  // this order keeps a full tie.
  std::size_t const start = static_cast<std::size_t>(draw % n);
  ScoredTour const* choice = nullptr;
  std::uint64_t best_distance = 0;
  std::int64_t best_score = 0;
  for (std::size_t k = 0; k < n; ++k) {
    ScoredTour const* candidate = eligible[(start + k) % n];
    // A distance is never negative; absent bins count as distance 0.
    auto const distance = static_cast<std::uint64_t>(
        descriptor_distance(archive, features, current, *candidate).value_or(0));
    OperatorStats const* history = pair_stats_find(budget, current.structure_key, candidate->structure_key);
    // An untried pairing scores 16, so at equal distance it beats any tried pairing whose history
    // score is below 16.
    std::int64_t const score = history != nullptr ? operator_stats_score(*history) : kUntriedPairScore;
    // The null check makes the first candidate the initial choice even at distance 0 with a
    // negative score.
    if (choice == nullptr || distance > best_distance || (distance == best_distance && score > best_score)) {
      choice = candidate;
      best_distance = distance;
      best_score = score;
    }
  }
  return choice;
}

}  // namespace trovane
