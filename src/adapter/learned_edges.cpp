/*
 * Records which edges an improving move introduced, per run, in a learned-edge table shared
 * through the search context's run memory. learn_improvement_edges diffs the new tour's edges
 * against the old tour's. Then, under the run memory's mutex, it bumps the run's event clock and
 * credits each new edge in both endpoints' maps with a count, a gain sum and the clock as stamp.
 * Each node's map is bounded by the overlay width, and evict_weakest removes the lowest-ranked
 * entry when an update pushes a map over it.
 */
#include "adapter/learned_edges.hpp"

#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

#include "core/search_context.hpp"

namespace trovane {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Clamps toward the sign of b, so gain sums stick at the limit instead of wrapping.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

// Removes the weakest entry: the smallest (average gain, count, stamp,
// neighbour); the average is the signed quotient truncated toward zero.
void evict_weakest(std::map<std::uint64_t, LearnedEdge>& map) {
  auto weakest = map.end();
  std::tuple<std::int64_t, std::uint64_t, std::uint64_t, std::uint64_t> smallest{};
  for (auto it = map.begin(); it != map.end(); ++it) {
    LearnedEdge const& e = it->second;
    // Exact truncated quotient, also for counts beyond the i64 range.
    std::int64_t const average = static_cast<std::int64_t>(
        static_cast<__int128>(e.gain_sum) / static_cast<__int128>(std::max<std::uint64_t>(e.count, 1)));
    // The neighbour key makes every rank distinct, so the evicted entry depends only on the map's
    // contents.
    auto const rank = std::make_tuple(average, e.count, e.stamp, it->first);
    if (weakest == map.end() || rank < smallest) {
      weakest = it;
      smallest = rank;
    }
  }
  if (weakest != map.end()) map.erase(weakest);
}

}  // namespace

void learn_improvement_edges(SearchContext const& context, std::uint64_t run_key, Tour const& before,
                             Tour const& after, std::int64_t gain) {
  std::uint64_t const width = context.settings.learned_edge_overlay_width;
  std::uint64_t const n = context.dimension();
  // Only positive gains are learned, and only when an overlay width is set and the instance
  // reaches the guidance dimension.
  if (gain <= 0 || width == 0 || n < context.settings.advanced_guidance_min_dimension) return;

  auto const before_order = before.nodes();
  auto const after_order = after.nodes();
  EdgePairSet const before_edges =
      before_order.empty() ? EdgePairSet{} : tour_edge_pair_set(before_order, 0, before_order.size());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> new_edges;
  std::size_t const m = after_order.size();
  for (std::size_t i = 0; i < m; ++i) {
    std::uint64_t const x = after_order[i];
    std::uint64_t const y = after_order[(i + 1) % m];
    std::pair<std::uint64_t, std::uint64_t> const edge{std::min(x, y), std::max(x, y)};
    // Each edge is looked up as (smaller, larger) node; the diff runs before the lock, so the
    // critical section covers only the shared tables.
    if (!before_edges.contains(edge)) new_edges.push_back(edge);
  }

  std::lock_guard lock(context.run_memory->mutex);
  RunMemory& memory = *context.run_memory;
  std::uint64_t& clock = memory.event_counts[run_key];
  // The per-run clock saturates at the u64 maximum; its new value stamps every edge credited by
  // this call.
  if (clock != kU64Max) ++clock;
  std::uint64_t const stamp = clock;
  LearnedEdgeTable& table = memory.learned_edges[run_key];
  // The table gets one map per node on the run's first learning call; endpoints outside it are
  // skipped below.
  if (table.empty()) table.resize(static_cast<std::size_t>(n));

  for (auto const& [a, b] : new_edges) {
    // Each edge is credited under both endpoints, each keyed by the other.
    for (auto [u, v] : {std::pair{a, b}, std::pair{b, a}}) {
      if (u >= table.size()) continue;
      auto& map = table[static_cast<std::size_t>(u)];
      LearnedEdge& entry = map[v];
      if (entry.count != kU64Max) ++entry.count;
      entry.gain_sum = saturating_add(entry.gain_sum, gain);
      entry.stamp = stamp;
      // Each update adds at most one entry, so evicting one when the map exceeds width keeps it at
      // width; the entry just updated can itself be evicted.
      if (map.size() > width) evict_weakest(map);
    }
  }
}

}  // namespace trovane
