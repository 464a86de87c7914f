/*
 * Checks the beam filters that remember visited tour identities and skip known states.
 * remember_recent_hashes keeps a bounded ring paired with a set, in first-insertion order.
 * count_distinct_hashes counts distinct structure keys, and skip_seen_states walks states lazily,
 * passing over hashes already in a seen set.
 */
#include "core/beam_filters.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace trovane {
namespace {

// Builds ScoredTour values from (identity, structure_key) pairs; the ring tests read only
// identities and the distinct-count test reads only keys.
std::vector<ScoredTour> entries(std::vector<std::pair<std::uint64_t, std::uint64_t>> const& ids_and_keys) {
  std::vector<ScoredTour> out;
  for (auto [id, key] : ids_and_keys) {
    ScoredTour e;
    e.identity = id;
    e.structure_key = key;
    out.push_back(e);
  }
  return out;
}

TEST(VisitedHashes, RememberKeepsFirstInsertionOrderAndTrimsTheOldest) {
  VisitedHashes visited;
  // The arguments are capacity 3, the best identity, then the beam's entries; an empty ring takes
  // all three in that order.
  remember_recent_hashes(visited, 3, 10, entries({{11, 0}, {12, 0}}));
  EXPECT_EQ(visited.ring, (std::deque<std::uint64_t>{10, 11, 12}));

  // All present: nothing changes, not even the order.
  remember_recent_hashes(visited, 3, 12, entries({{11, 0}, {10, 0}}));
  EXPECT_EQ(visited.ring, (std::deque<std::uint64_t>{10, 11, 12}));

  // Full: one new identity removes exactly the oldest.
  remember_recent_hashes(visited, 3, 11, entries({{13, 0}}));
  EXPECT_EQ(visited.ring, (std::deque<std::uint64_t>{11, 12, 13}));
  EXPECT_EQ(visited.set, (std::unordered_set<std::uint64_t>{11, 12, 13}));

  // The best identity goes in before the beam's, so it is the older of two.
  remember_recent_hashes(visited, 3, 20, entries({{21, 0}}));
  EXPECT_EQ(visited.ring, (std::deque<std::uint64_t>{13, 20, 21}));
  remember_recent_hashes(visited, 3, 22, entries({}));
  EXPECT_EQ(visited.ring, (std::deque<std::uint64_t>{20, 21, 22}));
}

TEST(VisitedHashes, CountDistinctStructureKeys) {
  EXPECT_EQ(count_distinct_hashes(entries({})), 0u);
  EXPECT_EQ(count_distinct_hashes(entries({{1, 7}, {2, 7}, {3, 8}})), 2u);
}

TEST(VisitedHashes, SkipSeenStates) {
  std::vector<BeamState> states(4);
  for (std::size_t i = 0; i < states.size(); ++i) states[i].tour.hash = 100 + i;
  auto hashes_of = [&](std::unordered_set<std::uint64_t> const& seen) {
    std::vector<std::uint64_t> out;
    // next() returns an empty value once the states run out; skipped states are passed over, not
    // removed, as the final size check shows.
    SkipSeenStates walk = skip_seen_states(states, seen);
    while (auto state = walk.next()) out.push_back(state->tour.hash);
    return out;
  };
  EXPECT_EQ(hashes_of({}), (std::vector<std::uint64_t>{100, 101, 102, 103}));
  EXPECT_EQ(hashes_of({100, 102}), (std::vector<std::uint64_t>{101, 103}));
  EXPECT_EQ(states.size(), 4u);
}

}  // namespace
}  // namespace trovane
