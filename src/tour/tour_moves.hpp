// Moves and kicks that change a Tour in place while keeping its positions,
// cost and hash exact: 2-opt, segment relocation, four-cut reorder, the
// three-cut segment move, and the double-bridge and random-segment kicks.
// Used by the refined engine's move generation and stagnation kicks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/tsp_error.hpp"
#include "metric/metric.hpp"
#include "tour/kick_edge_record.hpp"
#include "tour/tour.hpp"

namespace trovane {

// An undirected edge as (node, node); the moves list them as (smaller, larger)
// or in the order their formulas give, which does not affect cost or hash.
using EdgePair = std::pair<std::uint64_t, std::uint64_t>;

// Cost change of the 2-opt move between positions i and j; absent when the
// move is not valid or an addition or subtraction overflows.
[[nodiscard]] std::optional<std::int64_t> two_opt_delta(std::span<const std::uint64_t> order, std::size_t i,
                                                        std::size_t j, const Metric& metric);

// Reverses positions min(i,j)+1 .. max(i,j) in place (copy-on-write). True
// when changed, false when the move is not valid, an error on overflow.
[[nodiscard]] TspResult<bool> apply_two_opt(Tour& tour, std::size_t i, std::size_t j, const Metric& metric);

// Moves order[start .. start+length-1], in its own orientation, in front of
// the node at position `target` (target = n appends). False when the move is
// not valid, overflows while costing, or leaves the order as it was.
[[nodiscard]] TspResult<bool> apply_segment_relocation(Tour& tour, std::size_t start, std::size_t length,
                                                       std::size_t target, const Metric& metric);

// Splits the order after the four cut positions into A B C D E and
// reconnects it as A D C B E.
[[nodiscard]] TspResult<bool> apply_four_cut_reorder(Tour& tour, std::array<std::size_t, 4> cuts,
                                                     const Metric& metric);

// Three cuts; X = c1+1 .. c2, Y = c2+1 .. c3. Variant (mod 4): 0 Y X, 1 rev(Y) X,
// 2 Y rev(X), 3 rev(Y) rev(X).
[[nodiscard]] TspResult<bool> apply_segment_move(Tour& tour, std::array<std::size_t, 3> cuts, std::uint64_t variant,
                                                 const Metric& metric);

// Added edges' cost sum minus removed edges' cost sum, overflow-checked.
[[nodiscard]] TspResult<std::int64_t> structural_move_delta(std::span<const EdgePair> removed,
                                                            std::span<const EdgePair> added, const Metric& metric);

// Installs a new order (consumed) with cost + delta and the hash updated by
// every removed and added edge; new shared arrays replace the old ones.
[[nodiscard]] Result<void, TspError> commit_structural_move(Tour& tour, std::vector<std::uint64_t> new_order,
                                                            std::int64_t delta, std::span<const EdgePair> removed,
                                                            std::span<const EdgePair> added);

// Exclusive access to a shared array: in place when this holder is its only
// owner, otherwise on a fresh copy that the holder then owns.
[[nodiscard]] std::vector<std::uint64_t>& tour_order_make_mut(TourArray& holder);

// Cut positions and reconnection variant of a random segment kick.
struct SegmentCuts {
    std::size_t c1 = 0;
    std::size_t c2 = 0;
    std::size_t c3 = 0;
    std::uint64_t variant = 0;
};

// Draws three cuts with room between them (up to 32 attempts) and a variant
// 0..2; none for fewer than 6 nodes or after 32 rejected attempts.
[[nodiscard]] std::optional<SegmentCuts> random_segment_cuts(std::size_t n, std::uint64_t& rng_state);

// Four random cuts spread over the quarters of the order, then the four-cut
// reorder. True (one record appended) when the tour changed; never fails.
[[nodiscard]] bool double_bridge_kick(const Metric& metric, Tour& tour, std::uint64_t& rng_state,
                                      std::vector<KickEdgeRecord>& records);

// random_segment_cuts, then the segment move. True (one record appended) when
// the tour changed; never fails.
[[nodiscard]] bool random_segment_kick(const Metric& metric, Tour& tour, std::uint64_t& rng_state,
                                       std::vector<KickEdgeRecord>& records);

}  // namespace trovane
