/*
 * Finds or creates the recombination record of an ordered structure pair. pair_order keeps keys in
 * creation order, so when the map is at pair_capacity the earliest created pairs go first, however
 * recently they were used.
 */
#include "operator_budget/pair_statistics.hpp"

namespace trovane {

OperatorStats& pair_stats_entry(OperatorBudget& budget, std::uint64_t first, std::uint64_t second) {
  StructurePair const key{first, second};
  if (auto it = budget.pair_stats.find(key); it != budget.pair_stats.end()) return it->second;
  // Eviction runs only for a new key and stops once pair_order is empty, so the new record is
  // always inserted.
  while (budget.pair_stats.size() >= budget.pair_capacity && !budget.pair_order.empty()) {
    budget.pair_stats.erase(budget.pair_order.front());
    budget.pair_order.pop_front();
  }
  budget.pair_order.push_back(key);
  return budget.pair_stats.emplace(key, OperatorStats{}).first->second;
}

OperatorStats const* pair_stats_find(OperatorBudget const& budget, std::uint64_t first, std::uint64_t second) {
  auto const it = budget.pair_stats.find(StructurePair{first, second});
  return it == budget.pair_stats.end() ? nullptr : &it->second;
}

}  // namespace trovane
