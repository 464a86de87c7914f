/*
 * Builds count starting tours by randomised greedy walks: from a start node, each step picks among
 * the current node's unvisited candidate neighbours, falling back to the cheapest unvisited node
 * when none is left. The visited flags and, for point metrics, the UnvisitedPoints grid are reset
 * per walk and updated together on every step, so both describe the same set. Each finished order
 * becomes a Tour through tour_from_order. The tours are then sorted and repeats dropped, so fewer
 * than count tours may come back.
 */
#include "tour/seed_tours.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/rng.hpp"
#include "tour/nearest_unvisited.hpp"

namespace trovane {

TspResult<std::vector<Tour>> build_seed_tours(const Metric& metric, const CandidateGraph& graph, std::uint64_t count,
                                              std::uint64_t seed) {
    std::vector<Tour> tours;
    if (count == 0) return tours;
    const std::uint64_t n = metric_dimension(metric);
    std::uint64_t state = rng_state_from_seed(seed);
    const std::vector<std::vector<CandidateEdge>>* lists = graph.lists.get();
    std::vector<unsigned char> visited(n);
    std::vector<std::uint64_t> collected;
    collected.reserve(8);
    // A scan over all nodes per fallback step makes a walk quadratic when
    // the candidate lists run dry often, as they do on large instances; the
    // point metrics search a grid instead (same answer). A matrix is already
    // n squared in size, so its scan stays.
    std::optional<UnvisitedPoints> unvisited;
    // Alternative 2 of the metric variant keeps the full scan below; every other alternative
    // builds the grid, whose constructor reads only the 2D and 3D point alternatives.
    if (metric.value.index() != 2) unvisited.emplace(metric);

    for (std::uint64_t t = 0; t < count; ++t) {
        std::uint64_t start = 0;
        // The first n walks start at t plus a random offset, modulo n; later walks start at a
        // plain random node. With one node no draw is made.
        if (t < n) {
            const std::uint64_t r = n > 1 ? rng_draw(state, n) : 0;
            start = (t + r) % n;
        } else {
            start = n > 1 ? rng_draw(state, n) : 0;
        }
        // Only n = 0 reaches this: start is 0 and 0 >= 0, so an empty metric fails for any
        // positive count.
        if (start >= n) {
            return fail(TspError::invalid_tour("seed start " + std::to_string(start) + " is outside 0.." +
                                               std::to_string(n)));
        }
        std::fill(visited.begin(), visited.end(), 0);
        if (unvisited) unvisited->reset();
        std::vector<std::uint64_t> order;
        order.reserve(n);
        order.push_back(start);
        visited[start] = 1;
        if (unvisited) unvisited->remove(start);
        while (order.size() < n) {
            const std::uint64_t c = order.back();
            collected.clear();
            if (lists != nullptr && c < lists->size()) {
                const auto& list = (*lists)[c];
                const std::size_t look = std::min<std::uint64_t>(graph.wide_width, list.size());
                // At most eight unvisited neighbours are gathered, scanning no more than
                // wide_width entries; neighbour ids outside 0..n-1 are skipped.
                for (std::size_t k = 0; k < look && collected.size() < 8; ++k) {
                    const std::uint64_t v = list[k].neighbour;
                    if (v < n && !visited[v]) collected.push_back(v);
                }
            }
            std::uint64_t next = 0;
            // No candidate left, no lists at all, or c beyond the lists: fall back to the cheapest
            // unvisited node.
            if (collected.empty() && unvisited) {
                const std::optional<std::uint64_t> cheapest = unvisited->nearest(c);
                if (!cheapest) return fail(TspError::invalid_tour("candidate walk could not find an unvisited node"));
                next = *cheapest;
            } else if (collected.empty()) {
                bool found = false;
                std::int64_t best_cost = 0;
                for (std::uint64_t v = 0; v < n; ++v) {
                    if (visited[v]) continue;
                    const std::int64_t cost = metric_cost(metric, c, v);
                    // Strict < keeps the smallest index among equal costs, the same tie rule as
                    // UnvisitedPoints::nearest.
                    if (!found || cost < best_cost) {
                        found = true;
                        best_cost = cost;
                        next = v;
                    }
                }
                if (!found) return fail(TspError::invalid_tour("candidate walk could not find an unvisited node"));
            } else if (collected.size() == 1) {
                // A single candidate is taken without a draw, so the generator advances only when
                // there is a real choice.
                next = collected[0];
            } else {
                next = collected[rng_draw(state, collected.size())];
            }
            visited[next] = 1;
            if (unvisited) unvisited->remove(next);
            order.push_back(next);
        }
        auto tour = tour_from_order(metric, std::move(order));
        if (!tour) return fail(std::move(tour).error());
        tours.push_back(std::move(tour).value());
    }

    // Sorting by cost, then hash, puts tours with equal cost and hash next to each other, so the
    // adjacent check below removes those repeats; a single tour needs neither step.
    if (count >= 2) {
        std::stable_sort(tours.begin(), tours.end(), [](const Tour& a, const Tour& b) {
            if (a.cost != b.cost) return a.cost < b.cost;
            return a.hash < b.hash;
        });
        std::vector<Tour> kept;
        kept.reserve(tours.size());
        for (Tour& tour : tours) {
            if (!kept.empty() && kept.back().hash == tour.hash) continue;
            kept.push_back(std::move(tour));
        }
        tours = std::move(kept);
    }
    return tours;
}

}  // namespace trovane
