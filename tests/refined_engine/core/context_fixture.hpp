// Small search contexts for the refined engine's tests: points on a grid-like
// layout, candidate lists of each node's nearest neighbours (found by brute
// force, alpha = rank), and a recording fake of the KLS access.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/rng.hpp"
#include "core/search_context.hpp"
#include "metric/metric.hpp"
#include "tour/tour.hpp"

namespace trovane::testing {

// Records every call; answers polish with the tour unchanged (or, in the
// 2-opt mode, with a tour the test gives). GPX2 fails unless a test gives it
// a child order to answer with.
class FakeKls final : public KlsCooperationAccess {
 public:
  TspResult<KlsPolishResult> polish_tour(Tour const& tour, Metric const&, std::uint32_t mode,
                                         std::uint64_t time_limit_ms, std::uint64_t budget) override {
    polish_calls.push_back({mode, time_limit_ms, budget});
    if (fail_polish) return fail(TspError::kls_bridge("fake polish failure"));
    if (mode == 2 && two_opt_answer) {
      return KlsPolishResult{*two_opt_answer, tour.cost - two_opt_answer->cost, active_nodes, 0,
                             two_opt_answer->cost < tour.cost};
    }
    return KlsPolishResult{tour, 0, active_nodes, 0, false};
  }
  TspResult<KlsGpx2Result> gpx2_recombine(std::span<const std::uint64_t>, std::int64_t primary_cost,
                                          std::span<const std::uint64_t>, std::int64_t secondary_cost,
                                          Metric const& metric) override {
    ++gpx2_calls;
    gpx2_costs.push_back({primary_cost, secondary_cost});
    if (!gpx2_child) return fail(TspError::kls_bridge("fake gpx2 not available"));
    auto offspring = tour_from_order(metric, *gpx2_child);
    if (!offspring) return fail(offspring.error());
    bool const improved = offspring->cost < std::min(primary_cost, secondary_cost);
    return KlsGpx2Result{std::move(*offspring), 1, improved};
  }
  void record_bridge_failure(TspError const& error) override { failures.push_back(fmt_tsp_error(error)); }

  struct PolishCall {
    std::uint32_t mode;
    std::uint64_t time_limit_ms;
    std::uint64_t budget;
  };
  bool fail_polish = false;
  std::optional<Tour> two_opt_answer;  // the 2-opt mode's answer when set
  std::uint64_t active_nodes = 0;      // reported by every polish
  std::vector<PolishCall> polish_calls;
  int gpx2_calls = 0;
  std::optional<std::vector<std::uint64_t>> gpx2_child;                // GPX2's answer when set
  std::vector<std::pair<std::int64_t, std::int64_t>> gpx2_costs;       // (primary, secondary) per call
  std::vector<std::string> failures;
};

inline AdapterCooperationSettings test_settings() {
  AdapterCooperationSettings s;
  s.guidance_width = 32;
  s.generated_move_limit = 48;
  s.relocate_segment_limit = 2;
  s.adaptive_core_pool_min_dimension = 256;
  s.gpx2_min_dimension = 256;
  s.learned_edge_overlay_width = 8;
  s.advanced_guidance_min_dimension = 256;
  return s;
}

// n points from a seeded generator in a 1000 x 1000 square.
inline Metric random_points(std::size_t n, std::uint64_t seed) {
  std::uint64_t state = rng_state_from_seed(seed);
  std::vector<Point2> points(n);
  for (auto& p : points) {
    p.x = static_cast<double>(rng_draw(state, 1000));
    p.y = static_cast<double>(rng_draw(state, 1000));
  }
  return metric_exact_2d(std::move(points), 1).value();
}

// Candidate lists of the `width` nearest neighbours (ties by index), alpha =
// rank, and a graph wide width of `width`.
inline CandidateGraph nearest_graph(Metric const& metric, std::size_t width) {
  std::size_t const n = metric_dimension(metric);
  auto lists = std::make_shared<std::vector<std::vector<CandidateEdge>>>(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::size_t> others;
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) others.push_back(j);
    }
    std::sort(others.begin(), others.end(), [&](std::size_t a, std::size_t b) {
      auto ca = metric_cost(metric, i, a), cb = metric_cost(metric, i, b);
      return ca != cb ? ca < cb : a < b;
    });
    others.resize(std::min(width, others.size()));
    for (std::size_t r = 0; r < others.size(); ++r) {
      (*lists)[i].push_back(CandidateEdge{static_cast<std::int64_t>(r), others[r], metric_cost(metric, i, others[r]), r, 1});
    }
  }
  CandidateGraph graph;
  graph.lists = lists;
  graph.narrow_width = width;
  graph.wide_width = width;
  return graph;
}

inline SearchContext make_context(Metric metric, CandidateGraph graph, AdapterCooperationSettings settings,
                                  std::shared_ptr<KlsCooperationAccess> kls = std::make_shared<FakeKls>()) {
  ProblemInstance problem;
  problem.metric = std::make_shared<const Metric>(std::move(metric));
  problem.graph = std::make_shared<const CandidateGraph>(std::move(graph));
  problem.fingerprint = 77;
  return new_search_context(std::move(problem), std::move(kls), settings);
}

inline Tour identity_tour(Metric const& metric) {
  std::vector<std::uint64_t> order(metric_dimension(metric));
  std::iota(order.begin(), order.end(), 0);
  return tour_from_order(metric, std::move(order)).value();
}

inline Tour shuffled_tour(Metric const& metric, std::uint64_t seed) {
  std::vector<std::uint64_t> order(metric_dimension(metric));
  std::iota(order.begin(), order.end(), 0);
  std::uint64_t state = rng_state_from_seed(seed);
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng_draw(state, i)]);
  return tour_from_order(metric, std::move(order)).value();
}

}  // namespace trovane::testing
