// Visited-hash memory and beam filters: the run's bounded memory of the tour
// identities that recently entered its beam, the count of distinct structure
// keys of a list of entries, and the filter that passes candidate states
// whose tours were not visited recently.
// Used by the run loop, the next-beam selection and the run finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/engine_records.hpp"

namespace trovane {

// Identities in the order they were first added (oldest first) plus a set.
struct VisitedHashes {
  std::deque<std::uint64_t> ring;
  std::unordered_set<std::uint64_t> set;
};

// Inserts an identity; appended to the ring only when new. Returns whether
// it was new.
bool visited_hashes_insert(VisitedHashes& visited, std::uint64_t identity);

// Adds the best identity, then the beam's identities (an identity already
// held keeps its place), then drops the oldest beyond `capacity`.
void remember_recent_hashes(VisitedHashes& visited, std::uint64_t capacity, std::uint64_t best_identity,
                            std::span<ScoredTour const> beam);

// Number of distinct structure keys among the entries.
[[nodiscard]] std::uint64_t count_distinct_hashes(std::span<ScoredTour const> entries);

// Walks a list of candidate states and yields copies (sharing the tours) of
// those whose tour hash is not in the set; with an empty set every state.
class SkipSeenStates {
 public:
  SkipSeenStates(std::span<BeamState const> states, std::unordered_set<std::uint64_t> const& seen)
      : states_(states), seen_(&seen) {}
  // The next state that passes, or nothing at the end.
  [[nodiscard]] std::optional<BeamState> next();

 private:
  std::span<BeamState const> states_;
  std::unordered_set<std::uint64_t> const* seen_;
  std::size_t position_ = 0;
};

[[nodiscard]] inline SkipSeenStates skip_seen_states(std::span<BeamState const> states,
                                                     std::unordered_set<std::uint64_t> const& seen) {
  return SkipSeenStates(states, seen);
}

}  // namespace trovane
