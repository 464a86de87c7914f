// Guidance pairs: the node pairs of a tour where a local move is most worth
// trying, with a priority. Small problems use the most expensive tour edges;
// large ones mix expensive edges, edges in excess of their candidate
// alternatives, recent kick edges still in the tour, and stride samples.
// Used by the adapter move generation and by the beam expansion.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine_records.hpp"
#include "tour/tour.hpp"

namespace trovane {

struct SearchContext;

struct GuidancePair {
  std::int64_t priority = 0;
  std::uint64_t u = 0;  // smaller node
  std::uint64_t v = 0;  // larger node

  friend bool operator==(GuidancePair const&, GuidancePair const&) = default;
};

// At most min(n, width) pairs; on large problems ordered by priority
// descending, then u, then v; on small problems in the order of the tour
// profile's longest edges.
[[nodiscard]] std::vector<GuidancePair> build_guidance_pairs(SearchContext const& context, Tour const& tour,
                                                             std::uint64_t width, StepContext const& step);

// Start position of the stride sampling: the SplitMix64 finaliser of
// iteration XOR draw, modulo n (n > 0).
[[nodiscard]] std::uint64_t guidance_sampling_start(StepContext const& step, std::uint64_t n);

// Stride of the sampling: 1 below 3 nodes, else the smallest c > n / 2 with
// gcd(c, n) = 1, modulo n; coprime with n, so n steps visit every position.
[[nodiscard]] std::uint64_t guidance_sampling_stride(std::uint64_t n);

// x * m when it fits in 64 bits, else the bound of x's sign.
[[nodiscard]] std::int64_t saturating_scale(std::int64_t x, std::int64_t m);

}  // namespace trovane
