// The elite archive of one refined-engine run: at most `capacity` good and
// diverse tours, the best always kept and the rest of the room given to one
// representative per niche of a coarse grid over the tours' feature vectors.
// Supplies recombination partners, restart points and niche representatives;
// owned by the run state and touched only by the run's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/engine_records.hpp"

namespace trovane {

// Bins per feature run from 0 to kEliteMaxBin.
inline constexpr std::int64_t kEliteMaxBin = 7;

// The feature vector of an entry (the search passes tour_feature_vector of
// its context); the archive treats the values as opaque numbers.
using FeatureVectorOf = std::function<std::vector<std::int64_t>(ScoredTour const&)>;

// Per-feature bounds of every counted vector seen so far; they only widen.
struct FeatureBounds {
  std::uint64_t dimension = 0;  // length of every feature vector that counts
  std::vector<std::int64_t> minimums;
  std::vector<std::int64_t> maximums;
};

struct EliteArchive {
  std::optional<FeatureBounds> feature_bounds;  // absent until a non-empty feature vector is seen
  std::vector<ScoredTour> entries;              // in archive order after every rebuild
  std::uint64_t capacity = 0;                   // 0 disables the archive
  std::map<std::uint64_t, std::vector<std::int64_t>> niche_index;  // identity -> bin vector
  std::uint64_t niche_count = 0;  // distinct bin vectors among the entries
};

// An empty archive with room reserved for min(capacity, 1024) entries.
[[nodiscard]] EliteArchive new_elite_archive(std::uint64_t capacity);

// Number of best entries a rebuild keeps before the niche holders:
// min(C, max(C / 4, 1)).
[[nodiscard]] std::uint64_t elite_quota(std::uint64_t capacity) noexcept;

// Archive order: score descending, then slot, identity, structure key ascending.
[[nodiscard]] bool elite_order_before(ScoredTour const& a, ScoredTour const& b) noexcept;

// Widens the bounds with the entry's feature vector (sets them on the first
// non-empty one; vectors of another length are ignored).
void elite_update_feature_bounds(EliteArchive& archive, FeatureVectorOf const& features, ScoredTour const& entry);

// Sorts, removes repeated identities and keeps at most `capacity` entries:
// the best quarter, then one holder per niche, then the rest in order.
void elite_rebuild_archive(EliteArchive& archive, FeatureVectorOf const& features);

// Inserts one entry (taken over); nothing when the capacity is 0.
void elite_insert(EliteArchive& archive, FeatureVectorOf const& features, ScoredTour entry);

// Inserts copies (sharing the tours) of every entry, then rebuilds once.
void elite_insert_batch(EliteArchive& archive, FeatureVectorOf const& features, std::span<ScoredTour const> entries);

// The bin vector of an entry; absent without bounds or for a feature vector
// of another length.
[[nodiscard]] std::optional<std::vector<std::int64_t>> elite_feature_bins(EliteArchive const& archive,
                                                                        FeatureVectorOf const& features,
                                                                        ScoredTour const& entry);

// Every distinct entry once: one holder per niche first (best first), then
// the rest in archive order. Valid until the archive changes.
[[nodiscard]] std::vector<ScoredTour const*> elite_niche_representatives(EliteArchive const& archive,
                                                                        FeatureVectorOf const& features);

// L1 distance of the two entries' bin vectors over their common length;
// absent when either has no bins.
[[nodiscard]] std::optional<std::int64_t> descriptor_distance(EliteArchive const& archive,
                                                              FeatureVectorOf const& features, ScoredTour const& a,
                                                              ScoredTour const& b);

// The same operations with the feature vectors of the search context
// (tour_feature_vector of each entry's tour).
struct SearchContext;
[[nodiscard]] FeatureVectorOf context_feature_vectors(SearchContext const& context);
void elite_update_feature_bounds(EliteArchive& archive, SearchContext const& context, ScoredTour const& entry);
void elite_rebuild_archive(EliteArchive& archive, SearchContext const& context);
void elite_insert(EliteArchive& archive, SearchContext const& context, ScoredTour entry);
void elite_insert_batch(EliteArchive& archive, SearchContext const& context, std::span<ScoredTour const> entries);
[[nodiscard]] std::optional<std::vector<std::int64_t>> elite_feature_bins(EliteArchive const& archive,
                                                                        SearchContext const& context,
                                                                        ScoredTour const& entry);
[[nodiscard]] std::vector<ScoredTour const*> elite_niche_representatives(EliteArchive const& archive,
                                                                        SearchContext const& context);
[[nodiscard]] std::optional<std::int64_t> descriptor_distance(EliteArchive const& archive, SearchContext const& context,
                                                              ScoredTour const& a, ScoredTour const& b);

}  // namespace trovane
