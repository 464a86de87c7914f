/*
 * Builds the shared search context and runs the locked operations on two of its caches: per-run
 * full-polish cost records and per-run memory, both keyed by run key. Each operation holds the
 * matching mutex for its whole access, so runs on different threads can call them concurrently.
 * reset_run_records takes the two locks one after the other, so another thread can see the cost
 * reset before the learned edges and kick memory are cleared.
 */
#include "core/search_context.hpp"

#include <limits>

namespace trovane {

std::size_t TourProfileKeyHash::operator()(TourProfileKey const& key) const noexcept {
  // Mixes hash, cost and node count in turn through splitmix64, so keys differing in any one field
  // spread across buckets.
  std::uint64_t h = splitmix64_mix(key.hash ^ kTourHashGolden);
  h = splitmix64_mix(h ^ static_cast<std::uint64_t>(key.cost));
  return static_cast<std::size_t>(splitmix64_mix(h ^ key.nodes));
}

SearchContext new_search_context(ProblemInstance problem, std::shared_ptr<KlsCooperationAccess> kls,
                                 AdapterCooperationSettings const& settings) {
  SearchContext context;
  context.problem = std::make_shared<const ProblemInstance>(std::move(problem));
  context.kls = std::move(kls);
  context.full_polish_costs = std::make_shared<FullPolishCosts>();
  context.tour_profiles = std::make_shared<TourProfileCache>();
  context.run_memory = std::make_shared<RunMemory>();
  context.adapter_moves = std::make_shared<AdapterMoveCache>();
  context.settings = settings;
  // The summary is built only when the problem has a candidate graph; otherwise the pointer stays
  // empty.
  if (context.problem->graph) context.candidate_summary = summarize_candidates(*context.problem->graph);
  return context;
}

bool kls_visit_needed(SearchContext const& context, std::uint64_t run_key, std::int64_t cost) {
  std::lock_guard lock(context.full_polish_costs->mutex);
  auto const& costs = context.full_polish_costs->costs;
  auto it = costs.find(run_key);
  // A missing record means a visit is needed. An equal cost does not, so a tour at the recorded
  // cost is not polished again.
  return it == costs.end() || cost < it->second;
}

void reset_run_records(SearchContext const& context, std::uint64_t run_key) {
  {
    std::lock_guard lock(context.full_polish_costs->mutex);
    context.full_polish_costs->costs[run_key] = std::numeric_limits<std::int64_t>::max();
  }
  std::lock_guard lock(context.run_memory->mutex);
  RunMemory& memory = *context.run_memory;
  memory.learned_edges.erase(run_key);
  memory.kick_memory.erase(run_key);
  // operator[] creates a missing count at 0, so the first reset of a run leaves it at 1.
  std::uint64_t& count = memory.event_counts[run_key];
  // Saturates at the maximum instead of wrapping back to 0.
  if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
}

void record_full_polish_visit(SearchContext const& context, std::uint64_t run_key, std::int64_t cost) {
  std::lock_guard lock(context.full_polish_costs->mutex);
  auto [it, inserted] =
      context.full_polish_costs->costs.try_emplace(run_key, std::numeric_limits<std::int64_t>::max());
  if (cost < it->second) it->second = cost;
}

std::uint64_t run_event_count(SearchContext const& context, std::uint64_t run_key) {
  std::lock_guard lock(context.run_memory->mutex);
  auto const& counts = context.run_memory->event_counts;
  auto it = counts.find(run_key);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace trovane
