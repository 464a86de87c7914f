// SearchContext: the shared, read-mostly environment of one refined search:
// the problem instance, the KLS access, the adapter and cooperation settings,
// and four caches behind their own locks (full-polish costs, tour profiles,
// per-run memory, adapter move lists). Built once per solve by the pipeline;
// every run and thread of the search borrows it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapter/adapter_move.hpp"
#include "adapter/learned_edges.hpp"
#include "common/tsp_error.hpp"
#include "core/adapter_cooperation_settings.hpp"
#include "core/tour_profile.hpp"
#include "instance/problem_instance.hpp"
#include "metric/metric.hpp"
#include "tour/tour.hpp"

namespace trovane {

// ---------------------------------------------------------------------------
// KLS access

// Result of one KLS polish.
struct KlsPolishResult {
  Tour tour;                                // the polished tour, rebuilt and validated
  std::int64_t gain = 0;                    // input cost - polished cost (saturating)
  std::uint64_t active_nodes_processed = 0;
  std::uint8_t stop_reason = 0;             // 0 pass finished, 1 time limit, 2 active-node budget
  bool improved = false;                    // polished cost < input cost
};

// Result of one GPX2 recombination.
struct KlsGpx2Result {
  Tour offspring;
  std::uint64_t components = 0;  // GPX2 components (0 for identical parents)
  bool improved = false;         // offspring cost < the smaller parent cost
};

// How the engine reaches KLS: polish a tour, recombine two tours, and record
// a failure on the backend. The solve pipeline supplies the implementation
// over its KLS backend; tests supply their own.
class KlsCooperationAccess {
 public:
  virtual ~KlsCooperationAccess() = default;
  // mode: 0 full, 2 two-opt, 3 three-opt; time limit in ms (0 = none);
  // active-node budget (0 = unlimited).
  [[nodiscard]] virtual TspResult<KlsPolishResult> polish_tour(Tour const& tour, Metric const& metric,
                                                               std::uint32_t mode, std::uint64_t time_limit_ms,
                                                               std::uint64_t active_node_budget) = 0;
  // The primary parent is the cheaper one; costs as the caller holds them.
  [[nodiscard]] virtual TspResult<KlsGpx2Result> gpx2_recombine(std::span<const std::uint64_t> primary,
                                                                std::int64_t primary_cost,
                                                                std::span<const std::uint64_t> secondary,
                                                                std::int64_t secondary_cost,
                                                                Metric const& metric) = 0;
  // Counts the failure and keeps its text as the last bridge error.
  virtual void record_bridge_failure(TspError const& error) = 0;
};

// ---------------------------------------------------------------------------
// Caches

// A first-in-first-out bounded cache: a map plus the keys in insertion order.
// Callers lock `mutex` for one lookup or one insertion.
template <class Key, class Value, class Hash>
struct FifoCache {
  std::unordered_map<Key, Value, Hash> entries;
  std::deque<Key> order;

  [[nodiscard]] Value const* find(Key const& key) const {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
  }
  // Inserts unless present (a present entry is kept); before inserting,
  // evicts the oldest keys while `capacity` or more are held. Returns whether
  // the value was inserted.
  bool insert(Key const& key, Value value, std::size_t capacity) {
    if (entries.contains(key)) return false;
    while (entries.size() >= capacity && !order.empty()) {
      entries.erase(order.front());
      order.pop_front();
    }
    entries.emplace(key, std::move(value));
    order.push_back(key);
    return true;
  }
};

struct TourProfileKeyHash {
  [[nodiscard]] std::size_t operator()(TourProfileKey const& key) const noexcept;
};

inline constexpr std::size_t kTourProfileCapacity = 1024;
inline constexpr std::size_t kAdapterMoveCapacity = 4096;

// Per run key, the cheapest cost a full KLS polish of the run has reached.
struct FullPolishCosts {
  mutable std::mutex mutex;
  std::unordered_map<std::uint64_t, std::int64_t> costs;
};

struct TourProfileCache {
  mutable std::mutex mutex;
  FifoCache<TourProfileKey, std::shared_ptr<const TourProfile>, TourProfileKeyHash> cache;
};

// Per-run memory under one lock: learned edges, the recent kick-edge queue
// (node pairs, newest last) and the run's event count, the logical clock that
// also serves as its learned-edge generation.
struct RunMemory {
  mutable std::mutex mutex;
  std::unordered_map<std::uint64_t, LearnedEdgeTable> learned_edges;
  std::unordered_map<std::uint64_t, std::deque<std::pair<std::uint64_t, std::uint64_t>>> kick_memory;
  std::unordered_map<std::uint64_t, std::uint64_t> event_counts;
};

using AdapterMoveList = std::shared_ptr<const std::vector<AdapterMove>>;

struct AdapterMoveCache {
  mutable std::mutex mutex;
  FifoCache<AdapterMoveKey, AdapterMoveList, AdapterMoveKeyHash> cache;
};

// ---------------------------------------------------------------------------

struct SearchContext {
  std::shared_ptr<const ProblemInstance> problem;
  std::shared_ptr<KlsCooperationAccess> kls;
  std::shared_ptr<FullPolishCosts> full_polish_costs;
  std::shared_ptr<TourProfileCache> tour_profiles;
  std::shared_ptr<RunMemory> run_memory;
  std::shared_ptr<AdapterMoveCache> adapter_moves;
  AdapterCooperationSettings settings;
  // The candidate graph summarised for tour profiles; profiles scan the
  // lists themselves when it is absent.
  std::shared_ptr<const CandidateSummary> candidate_summary;

  [[nodiscard]] Metric const& metric() const { return *problem->metric; }
  [[nodiscard]] CandidateGraph const& graph() const { return *problem->graph; }
  [[nodiscard]] std::uint64_t dimension() const { return metric_dimension(*problem->metric); }
};

// A context over the problem (taken into a new shared holder), the KLS access
// and a copy of the settings, with four empty caches.
[[nodiscard]] SearchContext new_search_context(ProblemInstance problem, std::shared_ptr<KlsCooperationAccess> kls,
                                               AdapterCooperationSettings const& settings);

// True when the run has no full-polish record or `cost` is strictly below it.
[[nodiscard]] bool kls_visit_needed(SearchContext const& context, std::uint64_t run_key, std::int64_t cost);

// Resets a run at its first seed: its full-polish record becomes the largest
// i64; its learned edges and kick memory are removed and its event count
// advances. Two separate critical sections.
void reset_run_records(SearchContext const& context, std::uint64_t run_key);

// Records a full polish that reached `cost`: the run's record is created at
// the largest i64 when absent and lowered to `cost` when that is smaller.
void record_full_polish_visit(SearchContext const& context, std::uint64_t run_key, std::int64_t cost);

// The run's event count (its learned-edge generation), 0 when absent.
[[nodiscard]] std::uint64_t run_event_count(SearchContext const& context, std::uint64_t run_key);

}  // namespace trovane
