// Choice of a recombination partner from the elite archive: the farthest
// entry in the feature grid, then the pairing whose recorded history scores
// best; the caller's draw only decides where the scan starts.
// Called by the run loop; reads the archive and the budget without changes.
#pragma once

#include <cstdint>
#include <vector>

#include "elite/elite_archive.hpp"
#include "operator_budget/operator_budget.hpp"

namespace trovane {

// Score of an untried pairing.
inline constexpr std::int64_t kUntriedPairScore = 16;

// A partner for `current`: an entry of another identity and structure key,
// else one of another identity; nullptr when none. Valid until the archive
// changes.
[[nodiscard]] ScoredTour const* choose_recombination_partner(FeatureVectorOf const& features,
                                                             EliteArchive const& archive, ScoredTour const& current,
                                                             std::uint64_t draw, OperatorBudget const& budget);

// The selection step over the eligible entries (in archive order).
[[nodiscard]] ScoredTour const* pick_partner_by_distance(FeatureVectorOf const& features, EliteArchive const& archive,
                                                         ScoredTour const& current, std::uint64_t draw,
                                                         std::vector<ScoredTour const*> eligible,
                                                         OperatorBudget const& budget);

// The same with the feature vectors of the search context.
[[nodiscard]] ScoredTour const* choose_recombination_partner(SearchContext const& context, EliteArchive const& archive,
                                                             ScoredTour const& current, std::uint64_t draw,
                                                             OperatorBudget const& budget);
[[nodiscard]] ScoredTour const* pick_partner_by_distance(SearchContext const& context, EliteArchive const& archive,
                                                         ScoredTour const& current, std::uint64_t draw,
                                                         std::vector<ScoredTour const*> eligible,
                                                         OperatorBudget const& budget);

}  // namespace trovane
