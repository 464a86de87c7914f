/*
 * Builds and checks Tour values and provides edge-set helpers. tour_from_order validates the
 * permutation, then derives the cost, inverse positions and hash from the order. check_tour_caches
 * recomputes the same three and compares them with what a Tour holds, so it can confirm a tour
 * after incremental moves. The tour hash is an XOR over undirected edges, so any rotation or
 * reversal of an order hashes the same. The set helpers turn a cycle's edges into keys or
 * (smaller, larger) pairs for comparing tours.
 */
#include "tour/tour.hpp"

#include <algorithm>
#include <string>

namespace trovane {

TspResult<Tour> tour_from_order(const Metric& metric, std::vector<std::uint64_t> order) {
    // Validation comes first so the position fill below can index by node without bounds checks.
    if (auto valid = validate_tour_permutation(order, metric_dimension(metric)); !valid) {
        return fail(std::move(valid).error());
    }
    auto cost = tour_cycle_cost(metric, order);
    if (!cost) return fail(std::move(cost).error());
    std::vector<std::uint64_t> position(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) position[order[k]] = k;
    Tour tour;
    tour.cost = *cost;
    tour.hash = tour_edge_hash(order);
    tour.order = std::make_shared<std::vector<std::uint64_t>>(std::move(order));
    tour.position = std::make_shared<std::vector<std::uint64_t>>(std::move(position));
    return tour;
}

Result<void, TspError> validate_tour_permutation(std::span<const std::uint64_t> order, std::uint64_t dimension) {
    const std::uint64_t length = order.size();
    // Equal length plus the range and duplicate checks below make the order a permutation of
    // 0..dimension-1; an empty order with dimension 0 passes.
    if (length != dimension) {
        return fail(TspError::invalid_tour("tour contains " + std::to_string(length) +
                                           " nodes but instance dimension is " + std::to_string(dimension)));
    }
    std::vector<bool> seen(length, false);
    for (std::uint64_t node : order) {
        if (node >= length) {
            return fail(TspError::invalid_tour("node " + std::to_string(node) + " is outside 0.." +
                                               std::to_string(length)));
        }
        if (seen[node]) {
            return fail(TspError::invalid_tour("node " + std::to_string(node) + " appears more than once"));
        }
        seen[node] = true;
    }
    return {};
}

TspResult<std::int64_t> tour_cycle_cost(const Metric& metric, std::span<const std::uint64_t> order) {
    const std::uint64_t dimension = metric_dimension(metric);
    const std::size_t n = order.size();
    if (n != dimension) {
        return fail(TspError::invalid_tour("tour length " + std::to_string(n) + " does not match dimension " +
                                           std::to_string(dimension)));
    }
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t a = order[k];
        // The modulo closes the cycle: with n = 3 the edges run from positions 0 to 1, 1 to 2 and
        // 2 to 0; with n = 1 the single edge goes from the node to itself, and n = 0 sums to 0.
        const std::uint64_t b = order[(k + 1) % n];
        if (a >= dimension || b >= dimension) {
            return fail(TspError::invalid_tour("node id outside 0.." + std::to_string(dimension)));
        }
        if (__builtin_add_overflow(sum, metric_cost(metric, a, b), &sum)) {
            return fail(TspError::invalid_tour("tour cost overflows i64"));
        }
    }
    return sum;
}

std::uint64_t tour_edge_hash(std::span<const std::uint64_t> order) noexcept {
    const std::uint64_t n = order.size();
    // The starting value depends only on n, so orders of different lengths start from different
    // values.
    std::uint64_t h = splitmix64_mix((n ^ kTourHashGolden) + kTourHashGolden);
    for (std::size_t k = 0; k < order.size(); ++k) {
        h ^= edge_hash(order[k], order[(k + 1) % order.size()]);
    }
    return h;
}

Result<void, TspError> check_tour_caches(const Tour& tour, const Metric& metric) {
    const std::span<const std::uint64_t> order = tour.nodes();
    if (auto valid = validate_tour_permutation(order, metric_dimension(metric)); !valid) {
        return fail(std::move(valid).error());
    }
    std::vector<std::uint64_t> expected(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) expected[order[k]] = k;
    // A missing position array is accepted only for an empty order.
    const bool positions_match = tour.position ? *tour.position == expected : expected.empty();
    if (!positions_match) return fail(TspError::invalid_tour("position map is inconsistent with tour order"));
    auto exact = tour_cycle_cost(metric, order);
    if (!exact) return fail(std::move(exact).error());
    if (*exact != tour.cost) {
        return fail(TspError::invalid_tour("cached cost " + std::to_string(tour.cost) + " differs from exact cost " +
                                           std::to_string(*exact)));
    }
    if (tour_edge_hash(order) != tour.hash) return fail(TspError::invalid_tour("cached edge hash is inconsistent"));
    return {};
}

std::set<std::uint64_t> tour_edge_key_set(std::span<const std::uint64_t> order) {
    std::vector<std::uint64_t> keys;
    keys.reserve(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) keys.push_back(edge_key(order[k], order[(k + 1) % order.size()]));
    // Sorted input lets the set append at its end instead of searching per key.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return std::set<std::uint64_t>(keys.begin(), keys.end());
}

EdgePairSet tour_edge_pair_set(std::span<const std::uint64_t> order, std::size_t from, std::size_t to) {
    EdgePairSet pairs;
    const std::size_t n = order.size();
    // Positions at or beyond n are ignored, and from >= to gives an empty set.
    for (std::size_t k = from; k < to && k < n; ++k) {
        const std::uint64_t a = order[k];
        const std::uint64_t b = order[(k + 1) % n];
        pairs.emplace(std::min(a, b), std::max(a, b));
    }
    return pairs;
}

std::uint64_t tour_edge_distance(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
    if (a.empty()) return 0;
    std::unordered_set<std::uint64_t> keys;
    keys.reserve(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) keys.insert(edge_key(a[k], a[(k + 1) % a.size()]));
    std::uint64_t hits = 0;
    for (std::size_t k = 0; k < b.size(); ++k) {
        // Each edge of b found among a's keys counts, so an edge repeated in b counts each time;
        // the result is clamped at 0. Example: a = 0,1,2,3 and b = 0,2,1,3 share edges {1,2} and
        // {3,0}, giving 4 - 2 = 2.
        if (keys.count(edge_key(b[k], b[(k + 1) % b.size()])) != 0) ++hits;
    }
    return hits >= a.size() ? 0 : a.size() - hits;
}

}  // namespace trovane
