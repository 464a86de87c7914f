/*
 * Finds, for a point metric, the unvisited node cheapest to reach from a given node without
 * scanning every node. The constructor copies the coordinates, sizes a uniform grid and sorts the
 * nodes into cells with a counting sort. reset and remove then keep the unvisited nodes of each
 * cell at the front of that cell's slot range. nearest walks square (or cubic) rings of cells
 * outward from the node's home cell and stops once no farther cell can hold a cheaper node.
 * Callers call remove for each node they visit and reset before each new walk.
 */
#include "tour/nearest_unvisited.hpp"

#include <algorithm>
#include <cmath>

namespace trovane {

// Only the two point metrics are accepted: any alternative other than the 2D one is read as the 3D
// one.
UnvisitedPoints::UnvisitedPoints(const Metric& metric) : metric_(&metric) {
    const std::uint64_t n = metric_dimension(metric);
    if (const auto* m2 = std::get_if<MetricExact2d>(&metric.value)) {
        axes_ = 2;
        scale_ = m2->scale;
        coordinates_.reserve(2 * n);
        for (const Point2& p : *m2->points) coordinates_.insert(coordinates_.end(), {p.x, p.y});
    } else {
        const auto& m3 = std::get<MetricExact3d>(metric.value);
        axes_ = 3;
        scale_ = m3.scale;
        coordinates_.reserve(3 * n);
        for (const Point3& p : *m3.points) coordinates_.insert(coordinates_.end(), {p.x, p.y, p.z});
    }

    // About two nodes per cell over the bounding box, counting only the axes
    // along which the points spread (points on a line get cells along it).
    double low[3] = {0.0, 0.0, 0.0};
    double high[3] = {0.0, 0.0, 0.0};
    double volume = 1.0;
    double spread_axes = 0.0;
    // Axes with zero extent leave the volume and spread_axes unchanged; with n = 0 the box is the
    // single point zero on each axis.
    for (std::size_t a = 0; a < axes_; ++a) {
        low[a] = high[a] = n > 0 ? coordinates_[a] : 0.0;
        for (std::uint64_t v = 0; v < n; ++v) {
            low[a] = std::min(low[a], coordinates_[v * axes_ + a]);
            high[a] = std::max(high[a], coordinates_[v * axes_ + a]);
        }
        origin_[a] = low[a];
        if (high[a] > low[a]) {
            volume *= high[a] - low[a];
            spread_axes += 1.0;
        }
    }
    // Example: 100 points filling a 10 by 10 square give volume 100, target 50 and side sqrt(100 /
    // 50) ≈ 1.414, so floor(10 / 1.414) + 1 = 8 cells per axis and 64 cells in all, within the
    // bound of 108 below.
    const double target = std::max(1.0, static_cast<double>(n) / 2.0);
    side_ = spread_axes > 0.0 ? std::pow(volume / target, 1.0 / spread_axes) : 1.0;
    // When every point coincides, spread_axes is 0 and side stays 1; a zero or non-finite pow
    // result also falls back to 1, and the loop below widens it as needed.
    if (!(side_ > 0.0) || !std::isfinite(side_)) side_ = 1.0;
    std::uint64_t cells = 1;
    while (true) {
        // Thin axes add at most one cell each beyond the target; widen the
        // cells until the count stays within a few per node.
        double count = 1.0;
        for (std::size_t a = 0; a < axes_; ++a) count *= std::floor((high[a] - low[a]) / side_) + 1.0;
        if (count <= 2.0 * target + 8.0) break;
        // Each pass grows the side by a quarter, so the cell count falls geometrically and the
        // loop ends.
        side_ *= 1.25;
    }
    for (std::size_t a = 0; a < axes_; ++a) {
        cells_per_axis_[a] = static_cast<std::uint64_t>(std::floor((high[a] - low[a]) / side_)) + 1;
        cells *= cells_per_axis_[a];
    }

    cell_of_.resize(n);
    cell_begin_.assign(cells + 1, 0);
    for (std::uint64_t v = 0; v < n; ++v) {
        std::uint64_t cell = 0;
        // Row-major cell index with axis 0 varying fastest, x + size0 * (y + size1 * z), the same
        // layout nearest rebuilds from its ring offsets.
        for (std::size_t a = axes_; a-- > 0;) cell = cell * cells_per_axis_[a] + axis_cell(a, coordinates_[v * axes_ + a]);
        cell_of_[v] = cell;
        // Counting into entry cell + 1 lets the prefix sum below turn cell_begin_[k] into the
        // first slot of cell k and cell_begin_[cells] into n.
        ++cell_begin_[cell + 1];
    }
    for (std::uint64_t k = 0; k < cells; ++k) cell_begin_[k + 1] += cell_begin_[k];
    slots_.resize(n);
    slot_of_.resize(n);
    // next starts at each cell's first slot and advances as nodes are placed, so each cell's nodes
    // land in ascending index order.
    std::vector<std::uint64_t> next(cell_begin_.begin(), cell_begin_.end() - 1);
    for (std::uint64_t v = 0; v < n; ++v) {
        slot_of_[v] = next[cell_of_[v]]++;
        slots_[slot_of_[v]] = v;
    }
    cell_count_.resize(cells);
    reset();
}

std::uint64_t UnvisitedPoints::axis_cell(std::size_t axis, double coordinate) const {
    const double k = std::floor((coordinate - origin_[axis]) / side_);
    // Points at or below the origin, and a NaN quotient, fall into cell 0; the 1e18 cap keeps the
    // conversion to an integer in range before clamping to the last cell.
    if (!(k > 0.0)) return 0;
    return std::min(static_cast<std::uint64_t>(std::min(k, 1e18)), cells_per_axis_[axis] - 1);
}

void UnvisitedPoints::reset() {
    // Restoring the full counts is enough: remove only reorders nodes inside their own cell's
    // range, so every node is back inside its counted prefix.
    for (std::uint64_t k = 0; k < cell_count_.size(); ++k) cell_count_[k] = cell_begin_[k + 1] - cell_begin_[k];
    remaining_ = cell_of_.size();
}

void UnvisitedPoints::remove(std::uint64_t v) {
    const std::uint64_t cell = cell_of_[v];
    const std::uint64_t slot = slot_of_[v];
    // last is one past the cell's unvisited prefix; a slot at or beyond it holds a visited node.
    const std::uint64_t last = cell_begin_[cell] + cell_count_[cell];
    if (slot >= last) return;  // already visited
    const std::uint64_t moved = slots_[last - 1];
    // Swapping v with the prefix's last node and shrinking the count removes v in constant time;
    // both slot_of_ entries are rewritten, and when v is itself last the swap changes nothing.
    std::swap(slots_[slot], slots_[last - 1]);
    slot_of_[moved] = slot;
    slot_of_[v] = last - 1;
    --cell_count_[cell];
    --remaining_;
}

std::optional<std::uint64_t> UnvisitedPoints::nearest(std::uint64_t c) const {
    if (remaining_ == 0) return std::nullopt;
    std::int64_t home[3] = {0, 0, 0};
    std::int64_t size[3] = {1, 1, 1};
    std::int64_t farthest = 0;  // ring that reaches every cell
    for (std::size_t a = 0; a < axes_; ++a) {
        home[a] = static_cast<std::int64_t>(axis_cell(a, coordinates_[c * axes_ + a]));
        size[a] = static_cast<std::int64_t>(cells_per_axis_[a]);
        // Ring farthest reaches the grid's far edge on every axis, so at worst every cell is
        // visited and, with remaining_ above zero, a node is always found.
        farthest = std::max({farthest, home[a], size[a] - 1 - home[a]});
    }

    bool found = false;
    std::int64_t best_cost = 0;
    std::uint64_t best = 0;
    // Ties go to the smaller index, matching a full scan in index order even though cells are
    // visited out of index order.
    auto visit_cell = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
        if (x < 0 || y < 0 || z < 0 || x >= size[0] || y >= size[1] || z >= size[2]) return;
        const auto cell = static_cast<std::uint64_t>(x + size[0] * (y + size[1] * z));
        const std::uint64_t begin = cell_begin_[cell];
        const std::uint64_t end = begin + cell_count_[cell];
        for (std::uint64_t s = begin; s < end; ++s) {
            const std::uint64_t v = slots_[s];
            const std::int64_t cost = metric_cost(*metric_, c, v);
            if (!found || cost < best_cost || (cost == best_cost && v < best)) {
                found = true;
                best_cost = cost;
                best = v;
            }
        }
    };

    const std::int64_t z_reach = axes_ == 3 ? 1 : 0;
    for (std::int64_t r = 0; r <= farthest; ++r) {
        // The cells whose largest index distance from the home cell is r.
        for (std::int64_t dz = -r * z_reach; dz <= r * z_reach; ++dz) {
            for (std::int64_t dy = -r; dy <= r; ++dy) {
                // A row on the ring's outer face (or any row of a slab at dz = ±r) is visited
                // whole; other rows only at their two ends dx = ±r. At r = 0 the home cell counts
                // as a face and is visited once.
                const bool face = std::abs(dz) == r || std::abs(dy) == r;
                if (face) {
                    for (std::int64_t dx = -r; dx <= r; ++dx) visit_cell(home[0] + dx, home[1] + dy, home[2] + dz);
                } else {
                    visit_cell(home[0] - r, home[1] + dy, home[2] + dz);
                    visit_cell(home[0] + r, home[1] + dy, home[2] + dz);
                }
            }
        }
        if (found && r >= 1) {
            // A node beyond ring r differs from c by more than (r - 1) cell
            // sides on some axis (one side of slack for rounding in the cell
            // indices); a cost of at most best_cost needs a distance below
            // (best_cost + 0.5) / scale, taken here with room to spare.
            const double reach = (static_cast<double>(best_cost) + 1.0) / static_cast<double>(scale_) * (1.0 + 1e-9);
            // Example: best_cost 100 with scale 10 gives reach ≈ 10.1; with side 2 the search ends
            // after ring 7, the first r for which (r - 1) * 2 exceeds 10.1.
            if (static_cast<double>(r - 1) * side_ > reach) break;
        }
    }
    return best;
}

}  // namespace trovane
