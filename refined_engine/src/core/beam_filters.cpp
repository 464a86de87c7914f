/*
 * Remembers recently entered identities as a set for lookup and a ring in first-insertion order
 * for age, so trimming removes the oldest first. Also counts distinct structure keys and yields
 * candidate states whose hashes are not in a seen set.
 */
#include "core/beam_filters.hpp"

namespace trovane {

bool visited_hashes_insert(VisitedHashes& visited, std::uint64_t identity) {
  if (!visited.set.insert(identity).second) return false;
  visited.ring.push_back(identity);
  return true;
}

void remember_recent_hashes(VisitedHashes& visited, std::uint64_t capacity, std::uint64_t best_identity,
                            std::span<ScoredTour const> beam) {
  visited_hashes_insert(visited, best_identity);
  for (ScoredTour const& entry : beam) visited_hashes_insert(visited, entry.identity);
  // Trimming follows all insertions, so a capacity below the beam size plus one drops some
  // just-added identities too; capacity 0 empties both.
  while (visited.set.size() > capacity && !visited.ring.empty()) {
    visited.set.erase(visited.ring.front());
    visited.ring.pop_front();
  }
}

std::uint64_t count_distinct_hashes(std::span<ScoredTour const> entries) {
  std::unordered_set<std::uint64_t> keys;
  for (ScoredTour const& entry : entries) keys.insert(entry.structure_key);
  return keys.size();
}

std::optional<BeamState> SkipSeenStates::next() {
  while (position_ < states_.size()) {
    BeamState const& state = states_[position_++];
    // An empty set passes every state without a lookup.
    if (seen_->empty() || !seen_->contains(state.tour.hash)) return state;
  }
  return std::nullopt;
}

}  // namespace trovane
