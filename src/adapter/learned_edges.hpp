// Learned improvement edges: per run, the edges that improving local-search
// steps introduced, with how often and how profitably, capped per node.
// Written by learn_improvement_edges only; read by the adapter move generation.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tour/tour.hpp"

namespace trovane {

struct SearchContext;

// Value stored per neighbour. `count` is also called the edge's weight.
struct LearnedEdge {
  std::uint64_t count = 0;    // improvements that introduced this edge (saturating)
  std::int64_t gain_sum = 0;  // sum of their gains (saturating)
  std::uint64_t stamp = 0;    // the run's event count at the latest such improvement

  friend bool operator==(LearnedEdge const&, LearnedEdge const&) = default;
};

// One ordered map per node, neighbour -> LearnedEdge; every edge is held in
// the maps of both its nodes.
using LearnedEdgeTable = std::vector<std::map<std::uint64_t, LearnedEdge>>;

// Records the edges `after` has and `before` lacked in the run's table, when
// gain > 0, the overlay width is positive and the problem is at least the
// advanced-guidance dimension; advances the run's event count.
void learn_improvement_edges(SearchContext const& context, std::uint64_t run_key, Tour const& before,
                             Tour const& after, std::int64_t gain);

}  // namespace trovane
