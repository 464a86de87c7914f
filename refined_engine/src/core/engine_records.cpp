/*
 * Keeps the run's best-edge record as the intersection of the edge keys of every tour folded in,
 * counting the folds.
 */
#include "core/engine_records.hpp"

#include <iterator>
#include <limits>

namespace trovane {

void fold_tour_edge_keys(std::span<const std::uint64_t> order, BestEdgeSet& edges) {
  if (order.empty()) return;
  std::set<std::uint64_t> tour_keys = tour_edge_key_set(order);
  if (edges.fold_count == 0) {
    edges.keys = std::move(tour_keys);
  } else {
    for (auto it = edges.keys.begin(); it != edges.keys.end();) {
      // Erasing returns the next iterator, so the walk never advances past an erased key.
      it = tour_keys.contains(*it) ? std::next(it) : edges.keys.erase(it);
    }
  }
  if (edges.fold_count != std::numeric_limits<std::uint64_t>::max()) ++edges.fold_count;
}

}  // namespace trovane
