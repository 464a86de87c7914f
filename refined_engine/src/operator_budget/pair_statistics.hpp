// Pair statistics of the operator budget: how each ordered pair of tour
// structures fared in recombination, in a map bounded first in, first out.
// Bumped by the run loop, outcome recording, next-beam selection and batch
// commit; read by recombination partner choice.
#pragma once

#include <cstdint>

#include "operator_budget/operator_budget.hpp"

namespace trovane {

// The record of (first, second), created zeroed when absent after evicting
// the oldest pairs while the map is full. Valid until pair_stats next changes.
OperatorStats& pair_stats_entry(OperatorBudget& budget, std::uint64_t first, std::uint64_t second);

// The record of a pair without creating it; nullptr when absent.
[[nodiscard]] OperatorStats const* pair_stats_find(OperatorBudget const& budget, std::uint64_t first,
                                                   std::uint64_t second);

}  // namespace trovane
