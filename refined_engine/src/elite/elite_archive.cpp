/*
 * Keeps a bounded archive of scored tours by pooling every insertion with the current entries and
 * rebuilding. A rebuild sorts into archive order, drops repeated identities, then refills up to
 * capacity in passes: a best-score quota, one holder per feature-grid niche, then the remainder.
 * Feature vectors come from a caller-supplied callback and are mapped into bins 0..kEliteMaxBin
 * against per-feature bounds that only widen. Insertion widens the bounds before each rebuild, so
 * new entries are binned against ranges that include them.
 */
#include "elite/elite_archive.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

namespace trovane {

namespace {

using int128 = __int128;
using Bins = std::vector<std::int64_t>;
using IdentitySet = std::unordered_set<std::uint64_t>;

// Caps the up-front reservation, so a huge capacity does not allocate a huge vector before any
// entry exists.
constexpr std::uint64_t kReserveLimit = 1024;

// Maps the value linearly onto 0..kEliteMaxBin over [lo, hi] and clamps values outside the bounds.
// The 128-bit arithmetic keeps differences of extreme 64-bit values from overflowing. Example: lo
// 10, hi 50, value 30 gives 7*20/40 = 3 after truncation. A zero-width range puts every value in
// bin 0.
std::int64_t bin_of(std::int64_t value, std::int64_t lo, std::int64_t hi) noexcept {
  if (lo == hi) return 0;
  int128 const q = static_cast<int128>(kEliteMaxBin) * (static_cast<int128>(value) - lo) /
                   (static_cast<int128>(hi) - lo);
  if (q < 0) return 0;
  if (q > kEliteMaxBin) return kEliteMaxBin;
  return static_cast<std::int64_t>(q);
}

// A vector whose length differs from the bounds' dimension gets no bins, so it belongs to no
// niche.
std::optional<Bins> bins_of_vector(FeatureBounds const& bounds, std::vector<std::int64_t> const& v) {
  if (v.size() != bounds.dimension) return std::nullopt;
  Bins bins(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) bins[i] = bin_of(v[i], bounds.minimums[i], bounds.maximums[i]);
  return bins;
}

void sort_archive_order(std::vector<ScoredTour>& entries) {
  // Stable, so entries equal on all four compared fields keep their relative order.
  if (entries.size() >= 2) std::stable_sort(entries.begin(), entries.end(), elite_order_before);
}

}  // namespace

EliteArchive new_elite_archive(std::uint64_t capacity) {
  EliteArchive archive;
  archive.capacity = capacity;
  archive.entries.reserve(static_cast<std::size_t>(std::min(capacity, kReserveLimit)));
  return archive;
}

std::uint64_t elite_quota(std::uint64_t capacity) noexcept {
  return std::min(capacity, std::max<std::uint64_t>(capacity / 4, 1));
}

bool elite_order_before(ScoredTour const& a, ScoredTour const& b) noexcept {
  if (a.score != b.score) return a.score > b.score;
  if (a.slot != b.slot) return a.slot < b.slot;
  if (a.identity != b.identity) return a.identity < b.identity;
  return a.structure_key < b.structure_key;
}

void elite_update_feature_bounds(EliteArchive& archive, FeatureVectorOf const& features, ScoredTour const& entry) {
  std::vector<std::int64_t> const v = features(entry);
  if (v.empty()) return;
  if (!archive.feature_bounds) {
    // Minimum and maximum both start as the first vector, so every range begins zero-wide and bins
    // to 0 until a differing value arrives.
    archive.feature_bounds = FeatureBounds{v.size(), v, v};
    return;
  }
  FeatureBounds& bounds = *archive.feature_bounds;
  if (v.size() != bounds.dimension) return;
  for (std::size_t i = 0; i < v.size(); ++i) {
    bounds.minimums[i] = std::min(bounds.minimums[i], v[i]);
    bounds.maximums[i] = std::max(bounds.maximums[i], v[i]);
  }
}

void elite_rebuild_archive(EliteArchive& archive, FeatureVectorOf const& features) {
  std::uint64_t const capacity = archive.capacity;
  std::vector<ScoredTour> unique = std::move(archive.entries);
  archive.entries = {};
  sort_archive_order(unique);
  {
    IdentitySet seen;
    // After the sort, the first copy of each identity is its best-ordered one; later copies are
    // erased.
    std::erase_if(unique, [&](ScoredTour const& e) { return !seen.insert(e.identity).second; });
  }

  std::vector<ScoredTour> kept;
  kept.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, unique.size())));
  IdentitySet taken;
  // Marks kept indices, so the niche index is later built from exactly the kept entries.
  std::vector<char> used(unique.size(), 0);
  auto const take = [&](std::size_t i) {
    kept.push_back(unique[i]);
    taken.insert(unique[i].identity);
    used[i] = 1;
  };

  archive.niche_index.clear();
  archive.niche_count = 0;
  if (archive.feature_bounds) {
    std::vector<std::optional<Bins>> bins(unique.size());
    for (std::size_t i = 0; i < unique.size(); ++i) {
      bins[i] = bins_of_vector(*archive.feature_bounds, features(unique[i]));
    }
    std::uint64_t const quota = elite_quota(capacity);
    // The quota takes the first entries in archive order, i.e. the best scores. Example: capacity
    // 10 gives a quota of 2; capacity 2 gives min(2, max(0, 1)) = 1.
    for (std::size_t i = 0; i < unique.size() && i < quota; ++i) take(i);
    // Niche holders: the first (best) entry of each distinct bin vector.
    std::set<Bins> niches;
    std::vector<std::size_t> holders;
    for (std::size_t i = 0; i < unique.size(); ++i) {
      // Because `unique` is in archive order, each niche's holder is its best entry. Entries
      // without bins hold no niche.
      if (bins[i] && niches.insert(*bins[i]).second) holders.push_back(i);
    }
    for (std::size_t const i : holders) {
      // Holders fill the remaining room in order; when niches outnumber the room, the later niches
      // are dropped.
      if (kept.size() >= capacity) break;
      if (!taken.contains(unique[i].identity)) take(i);
    }
    // Any room still left goes to the best entries not yet taken.
    for (std::size_t i = 0; i < unique.size() && kept.size() < capacity; ++i) {
      if (!taken.contains(unique[i].identity)) take(i);
    }
    std::set<Bins> kept_niches;
    for (std::size_t i = 0; i < unique.size(); ++i) {
      if (used[i] && bins[i]) {
        archive.niche_index[unique[i].identity] = *bins[i];
        kept_niches.insert(*bins[i]);
      }
    }
    // Counts only the niches of kept entries, not every niche seen during this rebuild.
    archive.niche_count = kept_niches.size();
  } else {
    std::unordered_set<std::uint64_t> structures;
    // With no bounds yet, diversity falls back to structure keys: first the best entry of each
    // distinct key, then the rest in order.
    for (std::size_t i = 0; i < unique.size() && kept.size() < capacity; ++i) {
      if (structures.insert(unique[i].structure_key).second) take(i);
    }
    for (std::size_t i = 0; i < unique.size() && kept.size() < capacity; ++i) {
      if (!taken.contains(unique[i].identity)) take(i);
    }
  }
  // The passes append out of archive order, so the kept entries are sorted again.
  sort_archive_order(kept);
  archive.entries = std::move(kept);
}

void elite_insert(EliteArchive& archive, FeatureVectorOf const& features, ScoredTour entry) {
  // A zero capacity also leaves the bounds untouched.
  if (archive.capacity == 0) return;
  elite_update_feature_bounds(archive, features, entry);
  archive.entries.push_back(std::move(entry));
  elite_rebuild_archive(archive, features);
}

void elite_insert_batch(EliteArchive& archive, FeatureVectorOf const& features, std::span<ScoredTour const> entries) {
  if (archive.capacity == 0) return;
  for (ScoredTour const& entry : entries) {
    elite_update_feature_bounds(archive, features, entry);
    archive.entries.push_back(entry);
  }
  elite_rebuild_archive(archive, features);
}

std::optional<std::vector<std::int64_t>> elite_feature_bins(EliteArchive const& archive, FeatureVectorOf const& features,
                                                            ScoredTour const& entry) {
  if (!archive.feature_bounds) return std::nullopt;
  return bins_of_vector(*archive.feature_bounds, features(entry));
}

std::vector<ScoredTour const*> elite_niche_representatives(EliteArchive const& archive,
                                                           FeatureVectorOf const& features) {
  std::vector<ScoredTour const*> result;
  result.reserve(archive.entries.size());
  if (!archive.feature_bounds) {
    for (ScoredTour const& e : archive.entries) result.push_back(&e);
    return result;
  }
  std::set<Bins> niches;
  IdentitySet output;
  // Collects the first entry of each niche in archive order; the second loop then adds every other
  // entry once, skipping identities already output.
  for (ScoredTour const& e : archive.entries) {
    auto const bins = elite_feature_bins(archive, features, e);
    if (bins && niches.insert(*bins).second) {
      result.push_back(&e);
      output.insert(e.identity);
    }
  }
  for (ScoredTour const& e : archive.entries) {
    if (output.insert(e.identity).second) result.push_back(&e);
  }
  return result;
}

std::optional<std::int64_t> descriptor_distance(EliteArchive const& archive, FeatureVectorOf const& features,
                                                ScoredTour const& a, ScoredTour const& b) {
  auto const bins_a = elite_feature_bins(archive, features, a);
  if (!bins_a) return std::nullopt;
  auto const bins_b = elite_feature_bins(archive, features, b);
  if (!bins_b) return std::nullopt;
  std::size_t const n = std::min(bins_a->size(), bins_b->size());
  std::int64_t distance = 0;
  // Example: bins (1,4,7) and (3,4,0) give 2 + 0 + 7 = 9.
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t const diff = (*bins_a)[i] - (*bins_b)[i];
    distance += diff < 0 ? -diff : diff;
  }
  return distance;
}

}  // namespace trovane
