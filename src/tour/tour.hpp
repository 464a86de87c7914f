// Tour: one closed tour with its inverse positions, exact cost and edge hash,
// plus the edge key, the edge and tour hashes and the edge-set functions.
// Used by the moves and kicks, the seed tours, the KLS access and the refined
// engine, which keeps many tours alive and compares them by hash.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/tsp_error.hpp"
#include "metric/metric.hpp"

namespace trovane {

// A node order or a position array, shared by reference count between tour
// copies and copied on write (tour_order_make_mut, in tour_moves.hpp).
using TourArray = std::shared_ptr<std::vector<std::uint64_t>>;

struct Tour {
    TourArray order;          // visiting order; the cycle order[0] -> ... -> order[n-1] -> order[0]
    TourArray position;       // position[order[k]] = k
    std::int64_t cost = 0;    // sum of metric_cost over the n edges of the cycle
    std::uint64_t hash = 0;   // tour hash of the order

    [[nodiscard]] std::size_t size() const noexcept { return order ? order->size() : 0; }
    [[nodiscard]] std::span<const std::uint64_t> nodes() const noexcept {
        return order ? std::span<const std::uint64_t>(*order) : std::span<const std::uint64_t>();
    }
};

inline constexpr std::uint64_t kTourHashGolden = 0x9E3779B97F4A7C15ULL;

// Edge key of the undirected edge {a, b}: max XOR (min << 32).
[[nodiscard]] constexpr std::uint64_t edge_key(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t lo = a < b ? a : b;
    const std::uint64_t hi = a < b ? b : a;
    return hi ^ (lo << 32);
}

// The SplitMix64 finaliser.
[[nodiscard]] constexpr std::uint64_t splitmix64_mix(std::uint64_t z) noexcept {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ULL;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return z;
}

// Hash of one undirected edge; a tour hash is the XOR of its edges' hashes
// (and a dimension term), so moves update it incrementally.
[[nodiscard]] constexpr std::uint64_t edge_hash(std::uint64_t a, std::uint64_t b) noexcept {
    return splitmix64_mix(edge_key(a, b) + kTourHashGolden);
}

// Builds a tour from an order (taken over, not copied): validates the
// permutation, computes cost, positions and hash.
[[nodiscard]] TspResult<Tour> tour_from_order(const Metric& metric, std::vector<std::uint64_t> order);

// The order must be a permutation of 0..dimension-1.
[[nodiscard]] Result<void, TspError> validate_tour_permutation(std::span<const std::uint64_t> order,
                                                               std::uint64_t dimension);

// Exact cycle cost, overflow-checked.
[[nodiscard]] TspResult<std::int64_t> tour_cycle_cost(const Metric& metric, std::span<const std::uint64_t> order);

// Tour hash of any order (no validation).
[[nodiscard]] std::uint64_t tour_edge_hash(std::span<const std::uint64_t> order) noexcept;

// Checks positions, cost and hash against the order; the first inconsistency.
[[nodiscard]] Result<void, TspError> check_tour_caches(const Tour& tour, const Metric& metric);

// The edge keys of the cycle, ascending, without duplicates.
[[nodiscard]] std::set<std::uint64_t> tour_edge_key_set(std::span<const std::uint64_t> order);

struct EdgePairHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const noexcept {
        return static_cast<std::size_t>(splitmix64_mix(edge_key(p.first, p.second)));
    }
};
using EdgePairSet = std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, EdgePairHash>;

// (smaller, larger) pairs of the edges leaving positions from .. to-1; the edge
// leaving k is (order[k], order[(k + 1) mod n]). Positions must be below n.
[[nodiscard]] EdgePairSet tour_edge_pair_set(std::span<const std::uint64_t> order, std::size_t from, std::size_t to);

// Number of edges of `a` minus the number of edges of `b` found among them,
// never below 0: for two tours on the same nodes, the edges `a` has that `b` lacks.
[[nodiscard]] std::uint64_t tour_edge_distance(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);

}  // namespace trovane
