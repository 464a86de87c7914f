/*
 * Produces, for a tour and an operator kind (1 relocation, 2 two-opt), a bounded ranked list of
 * candidate moves around its focus nodes, and keeps the list in the context's adapter move cache.
 * generate_adapter_moves builds a key from the tour, pair, kind, sub, step and the run's event
 * count, and returns a cached copy on a hit. On a miss, generate_moves walks each focus node's
 * wide candidate list and, on large enough problems, adds the node's two tour neighbours and its
 * learned edges. It then enumerates moves from the node's tour position toward each neighbour's
 * position.
 */
#include "adapter/move_generation.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/guidance_pairs.hpp"
#include "core/search_context.hpp"

namespace trovane {
namespace {

// The run's event count goes in as `generation`, so once an improvement is learned for this run
// the key changes and moves cached before it no longer match. A one-node tour repeats its node as
// the second node, and an empty tour uses 0.
AdapterMoveKey make_key(Tour const& tour, std::optional<std::pair<std::uint64_t, std::uint64_t>> pair,
                        std::uint16_t kind, std::uint16_t sub, StepContext const& step, std::uint64_t generation) {
  auto const order = tour.nodes();
  AdapterMoveKey key;
  if (pair) key.focus_pair = (pair->first << 32) ^ pair->second;
  key.tour_hash = tour.hash;
  key.tour_cost = tour.cost;
  key.first_node = order.empty() ? 0 : order[0];
  key.second_node = order.size() > 1 ? order[1] : key.first_node;
  key.run_key = step.run_key;
  key.iteration = step.iteration;
  key.draw = step.draw;
  key.generation = generation;
  key.op = OperatorKey{kind, sub};
  return key;
}

// Sorted and deduplicated, so each focus node is expanded once and in ascending order, whether it
// came from the caller's pair or from several guidance pairs that share it.
std::vector<std::uint64_t> focus_nodes(SearchContext const& context, Tour const& tour,
                                       std::optional<std::pair<std::uint64_t, std::uint64_t>> pair,
                                       StepContext const& step) {
  std::vector<std::uint64_t> nodes;
  if (pair) {
    nodes = {pair->first, pair->second};
  } else {
    for (GuidancePair const& g : build_guidance_pairs(context, tour, context.settings.guidance_width, step)) {
      nodes.push_back(g.u);
      nodes.push_back(g.v);
    }
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

// Marks an entry for `neighbour` with `flag`, or appends a new one.
void add_neighbour(std::vector<CandidateEdge>& list, std::uint64_t neighbour, std::optional<std::int64_t> alpha,
                   std::int64_t cost, std::uint64_t rank, std::uint16_t flag) {
  // A neighbour already in the list keeps its alpha, cost and rank and only gains the source bit.
  for (CandidateEdge& entry : list) {
    if (entry.neighbour == neighbour) {
      entry.sources |= flag;
      return;
    }
  }
  list.push_back(CandidateEdge{alpha, neighbour, cost, rank, flag});
}

std::vector<AdapterMove> generate_moves(SearchContext const& context, Tour const& tour,
                                        std::optional<std::pair<std::uint64_t, std::uint64_t>> pair,
                                        std::uint16_t kind, StepContext const& step) {
  if (kind != 1 && kind != 2) return {};
  auto const order = tour.nodes();
  std::uint64_t const n = order.size();
  if (n == 0) return {};
  auto const position = std::span<const std::uint64_t>(*tour.position);
  Metric const& metric = context.metric();
  CandidateGraph const& graph = context.graph();
  AdapterCooperationSettings const& settings = context.settings;
  bool const enrich = n >= settings.advanced_guidance_min_dimension;

  AdapterMoveSet moves;
  // Reused from node to node: one allocation per generation, not per node.
  std::vector<CandidateEdge> list;
  std::vector<std::pair<std::uint64_t, LearnedEdge>> overlay;
  for (std::uint64_t r : focus_nodes(context, tour, pair, step)) {
    if (r >= n) continue;
    std::uint64_t const p = position[static_cast<std::size_t>(r)];
    list.clear();
    if (graph.lists && r < graph.lists->size()) {
      auto const& source = (*graph.lists)[static_cast<std::size_t>(r)];
      std::size_t const w = static_cast<std::size_t>(std::min<std::uint64_t>(graph.wide_width, source.size()));
      list.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(w));
    }
    // Below the enrichment dimension, a node without graph candidates has nothing to enumerate;
    // above it, the tour neighbours always give it at least one entry.
    if (!enrich && list.empty()) continue;
    if (enrich) {
      // Predecessor and successor with wrap-around: for n = 5 and p = 0 they are order[4] and
      // order[1]. Their rank is the list length when they are added.
      for (std::uint64_t neighbour : {order[static_cast<std::size_t>((p + n - 1) % n)],
                                      order[static_cast<std::size_t>((p + 1) % n)]}) {
        add_neighbour(list, neighbour, 0, metric_cost(metric, r, neighbour), list.size(), kSourceTourNeighbourFlag);
      }
      overlay.clear();
      {
        // The overlay is copied out under the run-memory lock, so the lock is released before any
        // costing or enumeration.
        std::lock_guard lock(context.run_memory->mutex);
        auto const& tables = context.run_memory->learned_edges;
        if (auto it = tables.find(step.run_key); it != tables.end() && r < it->second.size()) {
          auto const& edges = it->second[static_cast<std::size_t>(r)];
          overlay.assign(edges.begin(), edges.end());  // in neighbour order
        }
      }
      for (auto const& [neighbour, edge] : overlay) {
        // A learned neighbour outside the tour is skipped below; it is never costed.
        std::int64_t const cost = neighbour < n ? metric_cost(metric, r, neighbour) : 0;
        // ~count gives a more often learned edge the smaller rank: count 5 yields UINT64_MAX - 5,
        // which is below count 3's UINT64_MAX - 3.
        add_neighbour(list, neighbour, std::nullopt, cost, ~edge.count, kSourceLearnedOverlay);
      }
    }
    std::uint64_t const pp = (p + n - 1) % n;
    for (CandidateEdge const& entry : list) {
      if (entry.neighbour >= n) continue;
      std::uint64_t const q = position[static_cast<std::size_t>(entry.neighbour)];
      if (kind == 2) {
        enumerate_two_opt_moves(order, metric, p, pp, q, entry.alpha, moves);
      } else {
        enumerate_relocation_moves(order, metric, p, q, settings.relocate_segment_limit, moves);
      }
    }
  }

  std::vector<AdapterMove> result = moves.take();
  auto const before = [](AdapterMove const& x, AdapterMove const& y) { return compare_candidate_moves(x, y) < 0; };
  // nth_element moves the k best under compare_candidate_moves to the front in any order, and the
  // tail is dropped. The sort then orders the kept moves. A limit of 0 returns nothing.
  std::size_t const k = static_cast<std::size_t>(std::min<std::uint64_t>(settings.generated_move_limit, result.size()));
  if (result.size() > k) {
    std::nth_element(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(k), result.end(), before);
    result.resize(k);
  }
  std::sort(result.begin(), result.end(), before);
  return result;
}

}  // namespace

std::vector<AdapterMove> generate_adapter_moves(SearchContext const& context, Tour const& tour,
                                                std::optional<std::pair<std::uint64_t, std::uint64_t>> pair,
                                                std::uint16_t kind, std::uint16_t sub, StepContext const& step) {
  // The cache lock is released while generating, so two callers that miss on the same key may both
  // generate it. The cache holds an immutable shared copy, and each caller gets its own vector.
  AdapterMoveKey const key = make_key(tour, pair, kind, sub, step, run_event_count(context, step.run_key));
  AdapterMoveCache& cache = *context.adapter_moves;
  {
    std::lock_guard lock(cache.mutex);
    if (auto const* found = cache.cache.find(key)) return **found;
  }
  std::vector<AdapterMove> moves = generate_moves(context, tour, pair, kind, step);
  {
    std::lock_guard lock(cache.mutex);
    cache.cache.insert(key, std::make_shared<const std::vector<AdapterMove>>(moves), kAdapterMoveCapacity);
  }
  return moves;
}

}  // namespace trovane
