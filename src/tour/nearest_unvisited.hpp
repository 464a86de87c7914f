// The cheapest unvisited node of a point metric, for the seed walks' fallback
// step: a uniform grid over the points, so one search looks at the cells
// around the current node instead of at every node. Used by build_seed_tours.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "metric/metric.hpp"

namespace trovane {

// Nodes of an EXACT_2D or EXACT_3D metric, each visited or not. `nearest`
// answers exactly what a scan over all nodes answers: the unvisited node with
// the smallest metric_cost from the given node, ties to the smaller index.
class UnvisitedPoints {
public:
    // The metric must be a point metric and outlive this index.
    explicit UnvisitedPoints(const Metric& metric);

    // Marks every node unvisited.
    void reset();
    // Marks node v visited; a node already visited stays so.
    void remove(std::uint64_t v);
    // The cheapest unvisited node seen from node c; none when all are visited.
    [[nodiscard]] std::optional<std::uint64_t> nearest(std::uint64_t c) const;

private:
    [[nodiscard]] std::uint64_t axis_cell(std::size_t axis, double coordinate) const;

    const Metric* metric_;
    std::size_t axes_ = 2;
    std::int64_t scale_ = 1;
    std::vector<double> coordinates_;  // axes_ per node
    double origin_[3] = {0.0, 0.0, 0.0};
    double side_ = 1.0;                          // edge length of a cell
    std::uint64_t cells_per_axis_[3] = {1, 1, 1};
    std::vector<std::uint64_t> cell_of_;         // per node
    std::vector<std::uint64_t> cell_begin_;      // per cell, into slots_ (one more entry at the end)
    std::vector<std::uint64_t> cell_count_;      // unvisited nodes of each cell, first in its slots
    std::vector<std::uint64_t> slots_;           // nodes grouped by cell
    std::vector<std::uint64_t> slot_of_;         // per node, its index in slots_
    std::uint64_t remaining_ = 0;
};

}  // namespace trovane
