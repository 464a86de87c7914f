// Tour profile: a small cached description of a tour's edges against the
// candidate graph (longest edges, edges in excess of their cheapest candidate
// alternative, edge-hash buckets, candidate-edge count), and the structure key
// and feature vector derived from it. Used by guidance pairs, ranking, the
// learning model and the elite archive, from every search thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "candidate_graph/candidate_graph.hpp"
#include "tour/tour.hpp"

namespace trovane {

struct SearchContext;

struct ProfileEdge {
  std::int64_t value = 0;  // edge cost, or the edge's excess
  std::uint64_t a = 0;     // smaller node
  std::uint64_t b = 0;     // larger node

  friend bool operator==(ProfileEdge const&, ProfileEdge const&) = default;
};

// Immutable once built. Lists are in profile order: value descending, then a,
// then b ascending; each holds at most max(guidance_width, 64) entries.
struct TourProfile {
  std::vector<ProfileEdge> longest_edges;  // value = edge cost
  std::vector<ProfileEdge> excess_edges;   // value = excess; empty below the advanced-guidance dimension
  std::array<std::int64_t, 4> edge_buckets{};  // tour edges per edge-hash bucket
  std::uint64_t candidate_edge_count = 0;      // tour edges that are candidate edges; 0 below the dimension
  // Longer versions of the two lists, kept so that the profile of a tour a
  // few edges away can be derived exactly: each holds every tour edge that
  // comes no later than its last entry in profile order (every edge when
  // `pools_whole`). The excess pool is empty below the dimension.
  std::vector<ProfileEdge> longest_pool;
  std::vector<ProfileEdge> excess_pool;
  bool pools_whole = false;
};

// Per node, what a profile reads of its candidate list (the first wide-width
// entries): the three cheapest entries as (cost, neighbour), cost ascending,
// and every listed neighbour with its cost, by neighbour then cost. Built
// once per search context so that profiles need no list scans; flat and
// narrow, so that a tour edge costs few cache lines. Empty (no nodes) when a
// listed neighbour number does not fit 32 bits.
struct CandidateSummary {
  struct alignas(64) Node {
    std::array<std::pair<std::int64_t, std::uint64_t>, 3> cheapest{};
    std::uint32_t cheapest_count = 0;
    std::uint32_t listed_count = 0;
    std::uint64_t listed_begin = 0;  // index into `listed_neighbours` and `listed_costs`
  };
  std::vector<Node> nodes;
  std::vector<std::uint32_t> listed_neighbours;
  std::vector<std::int64_t> listed_costs;
};

[[nodiscard]] std::shared_ptr<const CandidateSummary> summarize_candidates(CandidateGraph const& graph);

// Key of the profile cache: all three values must match.
struct TourProfileKey {
  std::uint64_t hash = 0;
  std::int64_t cost = 0;
  std::uint64_t nodes = 0;

  friend bool operator==(TourProfileKey const&, TourProfileKey const&) = default;
};

// The tour's profile under the context's problem and candidate graph; cached
// in the context (at most 1024 profiles, first in first out). `parent`, when
// given, is a tour on the same nodes that the tour was made from by a few
// edge changes: when its profile is cached, the tour's is derived from it
// rather than rebuilt from every edge (the same profile either way).
[[nodiscard]] std::shared_ptr<const TourProfile> tour_profile(SearchContext const& context, Tour const& tour,
                                                              Tour const* parent = nullptr);

// Hash of the first max(window, 1) longest edges, plus the buckets at or
// above the advanced-guidance dimension. `parent` as for tour_profile.
[[nodiscard]] std::uint64_t tour_structure_key(SearchContext const& context, Tour const& tour,
                                               std::uint64_t window, Tour const* parent = nullptr);

// Appends 4 features (below the advanced-guidance dimension) or 8.
void tour_feature_vector(SearchContext const& context, Tour const& tour, std::vector<std::int64_t>& features);

}  // namespace trovane
