/*
 * Applies local moves and kicks to a Tour while keeping its cost, hash and position caches in step
 * with the order. apply_two_opt reverses a range in place through the copy-on-write helper and
 * patches positions only inside that range. The segment relocation, four-cut reorder and segment
 * move each list the edges they remove and add, then build a new order. They share
 * finish_structural_move and commit_structural_move, which apply the cost change, XOR the hash
 * from those lists and rebuild positions in fresh arrays. The two kicks pick cut positions with
 * the caller's generator, apply a move, and append a KickEdgeRecord only when the tour changed;
 * invalid cut positions give false rather than an error.
 */
#include "tour/tour_moves.hpp"

#include <algorithm>

#include "common/rng.hpp"

namespace trovane {
namespace {

// Positions lo and hi remove edges (order[lo], order[lo+1]) and (order[hi], order[hi+1 mod n]);
// these share a node when hi = lo + 1, or when lo = 0 and hi = n - 1 because the closing edge
// meets order[0], and such a pair would change nothing.
bool two_opt_valid(std::size_t n, std::size_t i, std::size_t j) {
    const std::size_t lo = std::min(i, j);
    const std::size_t hi = std::max(i, j);
    return n >= 4 && i < n && j < n && i != j && hi != lo + 1 && !(lo == 0 && hi == n - 1);
}

// Sums the edge costs; false on signed overflow.
bool sum_edges(std::span<const EdgePair> edges, const Metric& metric, std::int64_t& sum) {
    sum = 0;
    for (const auto& [a, b] : edges) {
        if (__builtin_add_overflow(sum, metric_cost(metric, a, b), &sum)) return false;
    }
    return true;
}

// Delta, new order, equality check and commit, shared by the cut moves.
TspResult<bool> finish_structural_move(Tour& tour, std::vector<std::uint64_t> new_order,
                                       std::span<const EdgePair> removed, std::span<const EdgePair> added,
                                       std::int64_t delta) {
    // An unchanged order returns false and leaves the tour, its cost and its hash untouched.
    if (new_order == *tour.order) return false;
    if (auto committed = commit_structural_move(tour, std::move(new_order), delta, removed, added); !committed) {
        return fail(std::move(committed).error());
    }
    return true;
}

KickEdgeRecord kick_record(std::uint64_t x, std::uint64_t y) {
    // Fields in declaration order: first_key = y, second_key = edge_key(x, y), move_key = x, the
    // kick operator kind, and sub kind 0.
    return KickEdgeRecord{y, edge_key(x, y), x, kKickOperatorKind, 0};
}

}  // namespace

std::vector<std::uint64_t>& tour_order_make_mut(TourArray& holder) {
    // A null holder gets an empty vector, a holder shared with another tour copy gets its own copy
    // so writes never show in other tours, and a sole owner is returned as is. A reference taken
    // before this call may still point at the old vector.
    if (!holder) {
        holder = std::make_shared<std::vector<std::uint64_t>>();
    } else if (holder.use_count() != 1) {
        holder = std::make_shared<std::vector<std::uint64_t>>(*holder);
    }
    return *holder;
}

std::optional<std::int64_t> two_opt_delta(std::span<const std::uint64_t> order, std::size_t i, std::size_t j,
                                          const Metric& metric) {
    const std::size_t n = order.size();
    if (!two_opt_valid(n, i, j)) return std::nullopt;
    const std::size_t lo = std::min(i, j);
    const std::size_t hi = std::max(i, j);
    // Example: order 0..5 with i = 1 and j = 4 gives a = 1, b = 2, c = 4, d = 5; reversing
    // positions 2..4 yields 0,1,4,3,2,5, replacing edges {1,2} and {4,5} with {1,4} and {2,5}.
    const std::uint64_t a = order[lo], b = order[lo + 1], c = order[hi], d = order[(hi + 1) % n];
    std::int64_t removed = 0, added = 0, delta = 0;
    if (__builtin_add_overflow(metric_cost(metric, a, b), metric_cost(metric, c, d), &removed)) return std::nullopt;
    if (__builtin_add_overflow(metric_cost(metric, a, c), metric_cost(metric, b, d), &added)) return std::nullopt;
    if (__builtin_sub_overflow(added, removed, &delta)) return std::nullopt;
    return delta;
}

TspResult<bool> apply_two_opt(Tour& tour, std::size_t i, std::size_t j, const Metric& metric) {
    const std::size_t n = tour.size();
    if (!two_opt_valid(n, i, j)) return false;
    const std::size_t lo = std::min(i, j);
    const std::size_t hi = std::max(i, j);
    const std::vector<std::uint64_t>& order = *tour.order;
    const std::uint64_t a = order[lo], b = order[lo + 1], c = order[hi], d = order[(hi + 1) % n];
    // Invalid positions already returned false above, so a missing delta here can only mean
    // overflow.
    auto delta = two_opt_delta(order, i, j, metric);
    if (!delta) return fail(TspError::invalid_tour("2-opt delta overflow"));
    std::int64_t new_cost = 0;
    if (__builtin_add_overflow(tour.cost, *delta, &new_cost)) {
        return fail(TspError::invalid_tour("2-opt cost update overflow"));
    }
    std::vector<std::uint64_t>& mut_order = tour_order_make_mut(tour.order);
    // Reversing positions lo+1..hi turns the removed edges into (a, c) and (b, d); only positions
    // in that range change, so only they are rewritten.
    std::reverse(mut_order.begin() + static_cast<std::ptrdiff_t>(lo + 1),
                 mut_order.begin() + static_cast<std::ptrdiff_t>(hi + 1));
    std::vector<std::uint64_t>& mut_position = tour_order_make_mut(tour.position);
    for (std::size_t k = lo + 1; k <= hi; ++k) mut_position[mut_order[k]] = k;
    tour.cost = new_cost;
    // XOR is its own inverse, so the removed edges' hashes leave the tour hash and the added ones
    // enter it.
    tour.hash ^= edge_hash(a, b) ^ edge_hash(c, d) ^ edge_hash(a, c) ^ edge_hash(b, d);
    return true;
}

TspResult<bool> apply_segment_relocation(Tour& tour, std::size_t start, std::size_t length, std::size_t target,
                                         const Metric& metric) {
    const std::size_t n = tour.size();
    // The segment is positions start..e-1, at least two nodes must stay outside it, and target is
    // a position in the current order before which the segment is reinserted.
    if (length < 1 || start >= n || length + 1 >= n) return false;
    const std::size_t e = start + length;
    if (e > n || target > n) return false;
    // A target inside the segment or at either of its ends (start or e) would leave the tour as it
    // was.
    if (!(target < start || target > e)) return false;
    // These two cases put the segment back at the seam between the last and first positions, where
    // it already sits, which only rotates the same cycle.
    if ((start == 0 && target == n) || (e == n && target == 0)) return false;
    const std::vector<std::uint64_t>& order = *tour.order;
    const std::uint64_t p = order[(start + n - 1) % n];
    const std::uint64_t s0 = order[start];
    const std::uint64_t s1 = order[e - 1];
    const std::uint64_t nx = order[e % n];
    const std::uint64_t t = order[target % n];
    const std::uint64_t tp = order[(target + n - 1) % n];
    const std::array<EdgePair, 3> removed{EdgePair{p, s0}, EdgePair{s1, nx}, EdgePair{tp, t}};
    const std::array<EdgePair, 3> added{EdgePair{p, nx}, EdgePair{tp, s0}, EdgePair{s1, t}};
    std::int64_t removed_sum = 0, added_sum = 0, delta = 0;
    if (!sum_edges(removed, metric, removed_sum) || !sum_edges(added, metric, added_sum) ||
        __builtin_sub_overflow(added_sum, removed_sum, &delta)) {
        // Overflow here gives false, not an error.
        return false;
    }
    std::vector<std::uint64_t> rest;
    rest.reserve(n);
    rest.insert(rest.end(), order.begin(), order.begin() + static_cast<std::ptrdiff_t>(start));
    rest.insert(rest.end(), order.begin() + static_cast<std::ptrdiff_t>(e), order.end());
    // rest lacks the segment, so a target after it moves back by length. Example on the order 0..7
    // with start = 2, length = 2 and target = 6: rest is 0,1,4,5,6,7, insert_at is 4 and the new
    // order is 0,1,4,5,2,3,6,7, replacing {1,2}, {3,4}, {5,6} with {1,4}, {5,2}, {3,6}.
    const std::size_t insert_at = start < target ? target - length : target;
    std::vector<std::uint64_t> new_order;
    new_order.reserve(n);
    new_order.insert(new_order.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(insert_at));
    new_order.insert(new_order.end(), order.begin() + static_cast<std::ptrdiff_t>(start),
                     order.begin() + static_cast<std::ptrdiff_t>(e));
    new_order.insert(new_order.end(), rest.begin() + static_cast<std::ptrdiff_t>(insert_at), rest.end());
    return finish_structural_move(tour, std::move(new_order), removed, added, delta);
}

TspResult<bool> apply_four_cut_reorder(Tour& tour, std::array<std::size_t, 4> cuts, const Metric& metric) {
    const std::size_t n = tour.size();
    const auto [c1, c2, c3, c4] = cuts;
    // The cuts split the order into A = 0..c1, B, C, D and E = c4+1..n-1; B, C and D hold at least
    // two nodes each and E at least one, which needs n >= 8 (cuts 0, 2, 4, 6).
    if (n < 8 || !(c1 + 1 < c2 && c2 + 1 < c3 && c3 + 1 < c4 && c4 < n - 1)) return false;
    const std::vector<std::uint64_t>& order = *tour.order;
    const std::uint64_t a1 = order[c1], b1 = order[c1 + 1], a2 = order[c2], b2 = order[c2 + 1];
    const std::uint64_t a3 = order[c3], b3 = order[c3 + 1], a4 = order[c4], b4 = order[c4 + 1];
    const std::array<EdgePair, 4> removed{EdgePair{a1, b1}, EdgePair{a2, b2}, EdgePair{a3, b3}, EdgePair{a4, b4}};
    // Each added edge joins the end of one block to the start of the block that follows it in A D
    // C B E; no block is reversed.
    const std::array<EdgePair, 4> added{EdgePair{a1, b3}, EdgePair{a4, b2}, EdgePair{a3, b1}, EdgePair{a2, b4}};
    auto delta = structural_move_delta(removed, added, metric);
    if (!delta) return fail(std::move(delta).error());
    auto at = [&order](std::size_t k) { return order.begin() + static_cast<std::ptrdiff_t>(k); };
    std::vector<std::uint64_t> new_order;
    new_order.reserve(n);
    new_order.insert(new_order.end(), at(0), at(c1 + 1));       // A
    new_order.insert(new_order.end(), at(c3 + 1), at(c4 + 1));  // D
    new_order.insert(new_order.end(), at(c2 + 1), at(c3 + 1));  // C
    new_order.insert(new_order.end(), at(c1 + 1), at(c2 + 1));  // B
    new_order.insert(new_order.end(), at(c4 + 1), order.end());  // E
    return finish_structural_move(tour, std::move(new_order), removed, added, *delta);
}

TspResult<bool> apply_segment_move(Tour& tour, std::array<std::size_t, 3> cuts, std::uint64_t variant,
                                   const Metric& metric) {
    const std::size_t n = tour.size();
    const auto [c1, c2, c3] = cuts;
    // A, the two swapped blocks and the tail c3+1..n-1 are all non-empty, and the swapped blocks
    // hold at least two nodes each; the smallest fit is n = 6 with cuts 0, 2, 4.
    if (n < 6 || !(c1 + 1 < c2 && c2 + 1 < c3 && c3 + 1 < n)) return false;
    // Variant 0 swaps X = c1+1..c2 and Y = c2+1..c3, keeping both directions; 1 reverses Y, 2
    // reverses X and 3 reverses both. In variant 3 the edge {c, d} is removed and added back, so
    // its cost and hash terms cancel.
    const std::uint64_t v = variant % 4;
    const std::vector<std::uint64_t>& order = *tour.order;
    const std::uint64_t a = order[c1], b = order[c1 + 1], c = order[c2], d = order[c2 + 1];
    const std::uint64_t e = order[c3], f = order[c3 + 1];
    const std::array<EdgePair, 3> removed{EdgePair{a, b}, EdgePair{c, d}, EdgePair{e, f}};
    std::array<EdgePair, 3> added;
    switch (v) {
        case 0: added = {EdgePair{a, d}, EdgePair{e, b}, EdgePair{c, f}}; break;
        case 1: added = {EdgePair{a, e}, EdgePair{d, b}, EdgePair{c, f}}; break;
        case 2: added = {EdgePair{a, d}, EdgePair{e, c}, EdgePair{b, f}}; break;
        default: added = {EdgePair{a, e}, EdgePair{c, d}, EdgePair{b, f}}; break;
    }
    auto delta = structural_move_delta(removed, added, metric);
    if (!delta) return fail(std::move(delta).error());
    auto at = [&order](std::size_t k) { return order.begin() + static_cast<std::ptrdiff_t>(k); };
    std::vector<std::uint64_t> new_order;
    new_order.reserve(n);
    new_order.insert(new_order.end(), at(0), at(c1 + 1));
    const bool reverse_y = v == 1 || v == 3;
    const bool reverse_x = v == 2 || v == 3;
    const std::size_t y_begin = new_order.size();
    new_order.insert(new_order.end(), at(c2 + 1), at(c3 + 1));
    if (reverse_y) std::reverse(new_order.begin() + static_cast<std::ptrdiff_t>(y_begin), new_order.end());
    const std::size_t x_begin = new_order.size();
    new_order.insert(new_order.end(), at(c1 + 1), at(c2 + 1));
    if (reverse_x) std::reverse(new_order.begin() + static_cast<std::ptrdiff_t>(x_begin), new_order.end());
    new_order.insert(new_order.end(), at(c3 + 1), order.end());
    return finish_structural_move(tour, std::move(new_order), removed, added, *delta);
}

TspResult<std::int64_t> structural_move_delta(std::span<const EdgePair> removed, std::span<const EdgePair> added,
                                              const Metric& metric) {
    std::int64_t removed_sum = 0, added_sum = 0, delta = 0;
    if (!sum_edges(removed, metric, removed_sum) || !sum_edges(added, metric, added_sum)) {
        return fail(TspError::invalid_tour("structural move edge sum overflow"));
    }
    if (__builtin_sub_overflow(added_sum, removed_sum, &delta)) {
        return fail(TspError::invalid_tour("structural move delta overflow"));
    }
    return delta;
}

Result<void, TspError> commit_structural_move(Tour& tour, std::vector<std::uint64_t> new_order, std::int64_t delta,
                                              std::span<const EdgePair> removed, std::span<const EdgePair> added) {
    std::int64_t new_cost = 0;
    if (__builtin_add_overflow(tour.cost, delta, &new_cost)) {
        return fail(TspError::invalid_tour("structural move cost update overflow"));
    }
    // The hash comes from the edge lists, not from new_order, so it is correct only when those
    // lists match the edges that actually changed.
    std::uint64_t hash = tour.hash;
    for (const auto& [x, y] : removed) hash ^= edge_hash(x, y);
    for (const auto& [x, y] : added) hash ^= edge_hash(x, y);
    // Positions are rebuilt for the whole order in O(n), and both arrays are replaced rather than
    // written through, so other Tour copies keep their old arrays.
    std::vector<std::uint64_t> position(new_order.size());
    for (std::size_t k = 0; k < new_order.size(); ++k) position[new_order[k]] = k;
    tour.order = std::make_shared<std::vector<std::uint64_t>>(std::move(new_order));
    tour.position = std::make_shared<std::vector<std::uint64_t>>(std::move(position));
    tour.cost = new_cost;
    tour.hash = hash;
    return {};
}

std::optional<SegmentCuts> random_segment_cuts(std::size_t n, std::uint64_t& rng_state) {
    if (n < 6) return std::nullopt;
    const std::uint64_t m = n - 1;
    // Each attempt draws three positions, sorts them and accepts them only when consecutive ones
    // differ by at least 2; after 32 rejected attempts no cuts come back. The variant is drawn
    // only for accepted cuts.
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::array<std::uint64_t, 3> d{rng_draw(rng_state, m), rng_draw(rng_state, m), rng_draw(rng_state, m)};
        std::sort(d.begin(), d.end());
        if (d[0] + 1 < d[1] && d[1] + 1 < d[2]) {
            const std::uint64_t variant = rng_draw(rng_state, 3);
            return SegmentCuts{d[0], d[1], d[2], variant};
        }
    }
    return std::nullopt;
}

bool double_bridge_kick(const Metric& metric, Tour& tour, std::uint64_t& rng_state,
                        std::vector<KickEdgeRecord>& records) {
    const std::size_t n = tour.size();
    if (n < 8) return false;
    // Cuts fall roughly into the four quarters: c1 in the first, then c2, c3 and c4 starting at
    // n/4, n/2 and 3n/4, each at least two past the previous cut, then moved on by a random amount
    // while room remains. Below 12 nodes c1 is 0.
    const std::size_t q = n / 4, h = n / 2, t = (3 * n) / 4;
    const std::size_t c1 = n < 12 ? 0 : rng_draw(rng_state, q - 1);
    std::size_t c2 = std::max(c1 + 2, q);
    if (c2 + 1 < h) c2 += rng_draw(rng_state, h - c2);
    std::size_t c3 = std::max(c2 + 2, h);
    if (c3 + 1 < t) c3 += rng_draw(rng_state, t - c3);
    std::size_t c4 = std::max(c3 + 2, t);
    // Example: n = 8 gives q = 2, h = 4, t = 6; if c2 draws up to 3, c3 becomes 5 and c4 becomes 7
    // = n - 1, so the kick gives up without changing the tour.
    if (c4 >= n - 1) return false;
    if (c4 + 1 < n - 1) c4 += rng_draw(rng_state, n - 1 - c4);
    // The nodes are read before the move because the move replaces tour.order with a new array.
    const std::uint64_t x = (*tour.order)[c1];
    const std::uint64_t y = (*tour.order)[c3];
    auto changed = apply_four_cut_reorder(tour, {c1, c2, c3, c4}, metric);
    // A failed or no-op reorder appends no record.
    if (!changed || !*changed) return false;
    records.push_back(kick_record(x, y));
    return true;
}

bool random_segment_kick(const Metric& metric, Tour& tour, std::uint64_t& rng_state,
                         std::vector<KickEdgeRecord>& records) {
    const auto cuts = random_segment_cuts(tour.size(), rng_state);
    if (!cuts) return false;
    // Same record pattern as double_bridge_kick: the nodes at c1 and c3, read before the move
    // replaces the order.
    const std::uint64_t x = (*tour.order)[cuts->c1];
    const std::uint64_t y = (*tour.order)[cuts->c3];
    auto changed = apply_segment_move(tour, {cuts->c1, cuts->c2, cuts->c3}, cuts->variant, metric);
    if (!changed || !*changed) return false;
    records.push_back(kick_record(x, y));
    return true;
}

}  // namespace trovane
