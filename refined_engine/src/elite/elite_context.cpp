// The elite operations over the search context's feature vectors. Kept in
// their own file so that code using only the callback forms links without
// the tour-profile machinery.
#include "core/search_context.hpp"
#include "core/tour_profile.hpp"
#include "elite/elite_archive.hpp"
#include "elite/recombination_partner.hpp"

namespace trovane {

// The returned callback captures the context by reference, so it must not outlive the context.
// Each call builds a fresh vector through tour_feature_vector on the entry's tour.
FeatureVectorOf context_feature_vectors(SearchContext const& context) {
  return [&context](ScoredTour const& entry) {
    std::vector<std::int64_t> features;
    tour_feature_vector(context, entry.tour, features);
    return features;
  };
}

// Each overload here only adapts the context into that callback and forwards to the callback form,
// so both forms give identical results for the same feature vectors.
void elite_update_feature_bounds(EliteArchive& archive, SearchContext const& context, ScoredTour const& entry) {
  elite_update_feature_bounds(archive, context_feature_vectors(context), entry);
}

void elite_rebuild_archive(EliteArchive& archive, SearchContext const& context) {
  elite_rebuild_archive(archive, context_feature_vectors(context));
}

void elite_insert(EliteArchive& archive, SearchContext const& context, ScoredTour entry) {
  // The entry is moved on, so the caller's object is consumed as with the callback form.
  elite_insert(archive, context_feature_vectors(context), std::move(entry));
}

void elite_insert_batch(EliteArchive& archive, SearchContext const& context, std::span<ScoredTour const> entries) {
  elite_insert_batch(archive, context_feature_vectors(context), entries);
}

std::optional<std::vector<std::int64_t>> elite_feature_bins(EliteArchive const& archive, SearchContext const& context,
                                                            ScoredTour const& entry) {
  return elite_feature_bins(archive, context_feature_vectors(context), entry);
}

// The temporary callback lives only for the forwarded call. That is enough because the callback
// forms use it only while they run.
std::vector<ScoredTour const*> elite_niche_representatives(EliteArchive const& archive, SearchContext const& context) {
  return elite_niche_representatives(archive, context_feature_vectors(context));
}

std::optional<std::int64_t> descriptor_distance(EliteArchive const& archive, SearchContext const& context,
                                                ScoredTour const& a, ScoredTour const& b) {
  return descriptor_distance(archive, context_feature_vectors(context), a, b);
}

// Partner choice follows the same pattern: the callback form does the selection, and the context
// only supplies feature vectors.
ScoredTour const* choose_recombination_partner(SearchContext const& context, EliteArchive const& archive,
                                               ScoredTour const& current, std::uint64_t draw,
                                               OperatorBudget const& budget) {
  return choose_recombination_partner(context_feature_vectors(context), archive, current, draw, budget);
}

ScoredTour const* pick_partner_by_distance(SearchContext const& context, EliteArchive const& archive,
                                           ScoredTour const& current, std::uint64_t draw,
                                           std::vector<ScoredTour const*> eligible, OperatorBudget const& budget) {
  // The eligible list is moved on to the callback form rather than copied a second time.
  return pick_partner_by_distance(context_feature_vectors(context), archive, current, draw, std::move(eligible),
                                  budget);
}

}  // namespace trovane
