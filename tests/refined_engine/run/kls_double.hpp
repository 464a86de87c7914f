// A deterministic KLS polisher for the run tests: first-improvement 2-opt
// passes, one active node per position scanned, stopping at a local optimum
// or when the active-node budget is used up. Safe to call from several
// threads; records the modes and budgets it was asked for. Also a test clock
// that only moves when a test moves it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/run_limits.hpp"
#include "core/search_context.hpp"
#include "tests/refined_engine/core/context_fixture.hpp"

namespace trovane::testing {

class TwoOptKls final : public KlsCooperationAccess {
 public:
  struct Call {
    std::uint32_t mode;
    std::uint64_t time_limit_ms;
    std::uint64_t budget;
  };

  TspResult<KlsPolishResult> polish_tour(Tour const& tour, Metric const& metric, std::uint32_t mode,
                                         std::uint64_t time_limit_ms, std::uint64_t budget) override {
    {
      std::scoped_lock lock(mutex_);
      calls_.push_back({mode, time_limit_ms, budget});
      if (fail_next_) {
        fail_next_ = false;
        return fail(TspError::kls_bridge("polish failed"));
      }
    }
    std::vector<std::uint64_t> order(tour.nodes().begin(), tour.nodes().end());
    std::size_t const n = order.size();
    std::uint64_t active = 0;
    std::uint8_t stop = 0;
    bool improved_pass = true;
    while (improved_pass && stop == 0) {
      improved_pass = false;
      for (std::size_t i = 0; i + 2 < n; ++i) {
        if (budget != 0 && active >= budget) {
          stop = 2;
          break;
        }
        ++active;
        for (std::size_t j = i + 2; j < n; ++j) {
          std::uint64_t const a = order[i], b = order[i + 1], c = order[j], d = order[(j + 1) % n];
          if (d == a) continue;
          std::int64_t const delta = metric_cost(metric, a, c) + metric_cost(metric, b, d) -
                                     metric_cost(metric, a, b) - metric_cost(metric, c, d);
          if (delta < 0) {
            std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i + 1),
                         order.begin() + static_cast<std::ptrdiff_t>(j + 1));
            improved_pass = true;
          }
        }
      }
    }
    Tour polished = tour_from_order(metric, std::move(order)).value();
    std::int64_t const gain = tour.cost - polished.cost;
    bool const improved = polished.cost < tour.cost;
    return KlsPolishResult{std::move(polished), gain, active, stop, improved};
  }

  TspResult<KlsGpx2Result> gpx2_recombine(std::span<const std::uint64_t>, std::int64_t,
                                          std::span<const std::uint64_t>, std::int64_t, Metric const&) override {
    return fail(TspError::kls_bridge("recombination is not available in this double"));
  }

  void record_bridge_failure(TspError const& error) override {
    std::scoped_lock lock(mutex_);
    failures_.push_back(fmt_tsp_error(error));
  }

  void fail_next() {
    std::scoped_lock lock(mutex_);
    fail_next_ = true;
  }
  std::vector<Call> calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
  }
  std::vector<std::string> failures() const {
    std::scoped_lock lock(mutex_);
    return failures_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::string> failures_;
  bool fail_next_ = false;
};

// A clock for the whole test program that moves only when told to.
inline std::atomic<std::int64_t> test_clock_nanos{1000000000};
inline MonotonicInstant test_clock() {
  return MonotonicInstant(std::chrono::nanoseconds(test_clock_nanos.load()));
}
inline void advance_test_clock(std::chrono::nanoseconds by) { test_clock_nanos += by.count(); }

// Cooperation settings with every step enabled on small problems.
inline AdapterCooperationSettings run_test_settings() {
  AdapterCooperationSettings s = test_settings();
  s.seed_ms = 50;
  s.scout_ms = 20;
  s.intensify_ms = 250;
  s.kick_ms = 100;
  s.final_polish_ms = 2000;
  s.scout_period = 0;
  s.scout_candidate_limit = 1;
  s.scout_min_dimension = 256;
  s.intensify_period = 16;
  s.intensify_candidate_limit = 4;
  s.full_stagnation_period = 12;
  s.seed_search_mode = 3;
  s.scout_search_mode = 2;
  s.intensify_search_mode = 3;
  s.budget_unit = 0;
  return s;
}

}  // namespace trovane::testing
