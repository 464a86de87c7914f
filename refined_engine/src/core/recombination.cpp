/*
 * Produces recombination children of a beam entry and an elite partner. recombine_with_partner
 * picks a partner and may ask the context's GPX2 routine for one child. It then builds the
 * multigraph of both parents' edges with build_union_graph and runs several greedy walks over it
 * through edge_union_walk, each from a random start with its own tie-break offset. The cheapest
 * distinct children, up to the plan's count, become beam states tagged with the partner's
 * structure key. The time spent and the yield are recorded in the operator budget and the pair
 * statistics.
 */
#include "core/recombination.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <tuple>
#include <utility>

#include "adapter/learned_edges.hpp"
#include "common/rng.hpp"
#include "core/beam_expansion.hpp"
#include "core/search_context.hpp"
#include "elite/recombination_partner.hpp"
#include "operator_budget/operator_statistics.hpp"
#include "operator_budget/pair_statistics.hpp"

namespace trovane {

namespace {

constexpr PerturbationKey kRecombinationPerturbation{3, 0};

// On overflow the difference saturates toward the sign it would have had: b negative gives the
// maximum, otherwise the minimum.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A clock reading earlier than the start yields 0 rather than a negative duration.
uint128 elapsed(std::chrono::steady_clock::time_point start) {
  auto const now = std::chrono::steady_clock::now();
  if (now < start) return 0;
  return static_cast<uint128>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
}

// Each tour is treated as a cycle, so the last node links back to the first. Both directions are
// counted, which gives an edge shared by both parents a multiplicity of 2; a one-node tour adds
// nothing.
void add_tour_edges(UnionGraph& graph, std::span<const std::uint64_t> order) {
  std::size_t const n = order.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t const u = order[i], v = order[(i + 1) % n];
    if (u == v) continue;
    graph[u][v] += 1;
    graph[v][u] += 1;
  }
}

// A walk candidate; smaller ranks first.
struct WalkChoice {
  std::uint8_t multiplicity = 0;
  std::int64_t cost = 0;
  std::uint64_t rotation = 0;
  std::uint64_t node = 0;

  [[nodiscard]] bool before(WalkChoice const& other) const {
    // Higher multiplicity wins first, so edges shared by both parents are preferred. After that
    // come lower cost, then lower rotation, then lower node.
    if (multiplicity != other.multiplicity) return multiplicity > other.multiplicity;
    return std::tie(cost, rotation, node) < std::tie(other.cost, other.rotation, other.node);
  }
};

}  // namespace

UnionGraph build_union_graph(std::span<const std::uint64_t> first, std::span<const std::uint64_t> second) {
  // The graph is sized to the longer parent.
  UnionGraph graph(std::max(first.size(), second.size()));
  add_tour_edges(graph, first);
  add_tour_edges(graph, second);
  return graph;
}

TspResult<Tour> edge_union_walk(SearchContext const& context, UnionGraph const& graph, std::uint64_t start,
                                std::uint64_t offset) {
  Metric const& metric = context.metric();
  std::uint64_t const n = metric_dimension(metric);
  auto const& lists = *context.graph().lists;
  std::uint64_t const wide = context.graph().wide_width;
  std::vector<bool> visited(n, false);
  std::vector<std::uint64_t> order;
  order.reserve(n);
  visited[start] = true;
  order.push_back(start);
  // The scan index only moves forward because visited nodes never become unvisited, so the
  // fallback search does not re-check a visited prefix.
  std::uint64_t unvisited_scan = 0;  // every node before it is visited
  while (order.size() < n) {
    std::uint64_t const c = order.back();
    std::optional<WalkChoice> best;
    auto offer = [&](WalkChoice const& choice) {
      if (!best || choice.before(*best)) best = choice;
    };
    if (c < graph.size()) {
      for (auto const& [g, multiplicity] : graph[c]) {
        // The rotation (offset + g) % n shifts tie-breaks per walk. With n 5 and offset 2,
        // equal-cost nodes 1 and 4 get rotations 3 and 1, so node 4 is chosen.
        if (g < n && !visited[g]) offer({multiplicity, metric_cost(metric, c, g), (offset + g) % n, g});
      }
    }
    // Candidate-list neighbours, limited to the first wide_width entries, are used only when no
    // unvisited union-graph neighbour exists, and they carry multiplicity 0.
    if (!best && c < lists.size()) {
      auto const& list = lists[c];
      std::size_t const width = std::min<std::size_t>(wide, list.size());
      for (std::size_t e = 0; e < width; ++e) {
        std::uint64_t const g = list[e].neighbour;
        if (g < n && !visited[g]) offer({0, list[e].cost, (offset + g) % n, g});
      }
    }
    // The last resort scans every unvisited node by metric cost, breaking ties by rotation.
    if (!best) {
      while (unvisited_scan < n && visited[unvisited_scan]) ++unvisited_scan;
      for (std::uint64_t v = unvisited_scan; v < n; ++v) {
        if (visited[v]) continue;
        WalkChoice const choice{0, metric_cost(metric, c, v), (offset + v) % n, v};
        if (!best || choice.cost < best->cost || (choice.cost == best->cost && choice.rotation < best->rotation)) {
          best = choice;
        }
      }
    }
    if (!best) return fail(TspError::invalid_tour(kEdgeUnionIncomplete));
    visited[best->node] = true;
    order.push_back(best->node);
  }
  return tour_from_order(metric, std::move(order));
}

bool recombine_with_partner(RunState& run, SearchContext const& context, EngineConfig const& config,
                            ScoredTour const& entry, std::uint64_t index, std::uint64_t draw,
                            PlannedRecombination const& plan, std::vector<BeamState>& states) {
  OperatorBudget& budget = run.operator_budget;
  ScoredTour const* found = choose_recombination_partner(context, run.elite, entry, draw ^ index, budget);
  // Finding no partner still records a recombination use with zero yield, and false tells the
  // caller that nothing was produced.
  if (found == nullptr) {
    budget_record_outcome(budget, kRecombinationPerturbation, 0, true, 0);
    return false;
  }
  ScoredTour const partner = *found;  // the archive does not change below; the copy shares the tour
  auto const start_time = std::chrono::steady_clock::now();
  std::uint64_t const k = plan.children;
  std::vector<Tour> children;
  children.reserve(2 * k);

  Metric const& metric = context.metric();
  std::uint64_t const n = metric_dimension(metric);
  // GPX2 runs only when it is enabled, the dimension reaches its minimum, and the parents are
  // different tours.
  if (context.settings.gpx2_recombination && n >= context.settings.gpx2_min_dimension &&
      entry.tour.hash != partner.tour.hash) {
    // The cheaper parent goes first; on equal cost the entry is primary.
    bool const partner_first = partner.tour.cost < entry.tour.cost;
    Tour const& primary = partner_first ? partner.tour : entry.tour;
    Tour const& secondary = partner_first ? entry.tour : partner.tour;
    auto child = context.kls->gpx2_recombine(primary.nodes(), primary.cost, secondary.nodes(), secondary.cost, metric);
    if (!child) {
      context.kls->record_bridge_failure(child.error());
    } else if (child->offspring.hash != entry.tour.hash && child->offspring.hash != partner.tour.hash) {
      learn_improvement_edges(context, run.run_index, primary, child->offspring,
                              sat_sub(primary.cost, child->offspring.cost));
      children.push_back(std::move(child->offspring));
    }
  }

  if (k > 0 && n > 0) {
    UnionGraph const graph = build_union_graph(entry.tour.nodes(), partner.tour.nodes());
    // Up to 3k walks are tried, with the product capped to avoid overflow. For k 2 that means 6
    // walks plus at most one GPX2 child, from which the 2 cheapest distinct tours are kept.
    std::uint64_t const attempts = k > std::numeric_limits<std::uint64_t>::max() / 3
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : 3 * k;
    for (std::uint64_t a = 0; a < attempts; ++a) {
      // The stop check is skipped on the first attempt, so at least one walk runs even when the
      // stop condition already holds.
      if (a > 0 && stop_check_full(run.stop, config, run.diagnostics)) break;
      std::uint64_t const x = rng_next(run.rng);
      // The attempt number both shifts the random start and serves as the walk's tie-break offset,
      // so repeated walks can differ even from the same start.
      std::uint64_t const start = (a + x % n) % n;
      if (auto child = edge_union_walk(context, graph, start, a)) children.push_back(std::move(*child));
    }
  }

  std::sort(children.begin(), children.end(), [](Tour const& a, Tour const& b) {
    return a.cost != b.cost ? a.cost < b.cost : a.hash < b.hash;
  });
  // Only neighbours after the cost-then-hash sort are compared, so duplicates with equal cost are
  // removed.
  children.erase(std::unique(children.begin(), children.end(),
                             [](Tour const& a, Tour const& b) { return a.hash == b.hash; }),
                 children.end());
  // This limit also applies to the GPX2 child, so with k 0 no child survives.
  if (children.size() > k) children.resize(k);

  for (Tour& child : children) {
    // The edge distance from the entry feeds the band window for this kick strength and a
    // diagnostics total.
    std::uint64_t const distance = tour_edge_distance(child.nodes(), entry.tour.nodes());
    band_window_push(budget, kRecombinationPerturbation.kind, plan.strength, distance);
    run.diagnostics.wide_counter_b += distance;
    if (plan.target) run.diagnostics.wide_counter_a += *plan.target;
    BeamState state = child_state(entry, std::move(child), kRecombinationOperator, kRecombinationPerturbation,
                                  plan.strength);
    // The partner's structure key is what credit_admission in next_beam.cpp uses to find the pair
    // statistics when the child enters the beam.
    state.provenance->partner_structure_key = partner.structure_key;
    states.push_back(std::move(state));
  }
  uint128 const time = elapsed(start_time);
  run.diagnostics.timers_d[2] += time;
  run.diagnostics.engine_counters_i[0] += 1;
  // Pair statistics are keyed by the entry's and the partner's structure keys, and they are
  // updated even when no child survived.
  OperatorStats& pair = pair_stats_entry(budget, entry.structure_key, partner.structure_key);
  pair.uses += 1;
  pair.yield_total += children.size();
  pair.elapsed_ns += time;
  pair.flagged_uses += 1;
  budget_record_outcome(budget, kRecombinationPerturbation, children.size(), true, time);
  return true;
}

}  // namespace trovane
