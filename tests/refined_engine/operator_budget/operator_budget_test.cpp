/*
 * Checks operator_weight, which starts from a base per operator kind and adds terms taken from
 * recent move statistics. It also checks allocate_operator_schedule, which in these cases splits
 * slots in proportion to weight when slots cover the operators; when operators outnumber slots,
 * most slots go to the best weight and a rotation through the list continues across calls through
 * the budget's atomic schedule_cursor. A fresh budget's values are checked last.
 */
#include "operator_budget/operator_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace trovane {
namespace {

using MoveStatsMap = std::map<OperatorKey, MoveOperatorStats>;

TEST(OperatorWeight, BaseWeightsAndRecentStatistics) {
  struct Case {
    OperatorKey op;
    std::optional<MoveOperatorStats> recent;
    bool stagnating;
    std::int64_t weight;
  };
  // Kind 1 gets 92 with 1 or 2 trials but 80 with 3, so fewer than three trials add 12; trials 0
  // counts as 1, giving 24 + 12 = 36. Stagnation lifts kind 3 from 48 to 78. In the last case
  // every counter equals trials, so each term adds its full coefficient.
  Case const cases[] = {
      {{0, 0}, std::nullopt, false, 24},
      {{1, 0}, std::nullopt, false, 80},
      {{2, 0}, std::nullopt, false, 64},
      {{3, 0}, std::nullopt, false, 48},
      {{3, 0}, std::nullopt, true, 78},
      {{4, 0}, std::nullopt, false, 92},
      {{5, 0}, std::nullopt, false, 88},
      {{6, 7}, std::nullopt, false, 70},
      {{1, 0}, MoveOperatorStats{1, 0, 0, 0, 0}, false, 92},
      {{1, 0}, MoveOperatorStats{2, 0, 0, 0, 0}, false, 92},
      {{1, 0}, MoveOperatorStats{3, 0, 0, 0, 0}, false, 80},
      {{0, 0}, MoveOperatorStats{0, 0, 0, 0, 0}, false, 36},  // trials 0 counts as 1, bonus
      // 24*5/10 + 48*3/10 + 36*2/10 + 96*1/10 = 12 + 14 + 7 + 9
      {{2, 0}, MoveOperatorStats{10, 5, 3, 2, 1}, false, 64 + 42},
      {{3, 0}, MoveOperatorStats{4, 4, 4, 4, 4}, true, 78 + 24 + 48 + 36 + 96},
  };
  for (auto const& c : cases) {
    MoveStatsMap recent;
    // Without a map entry the weight is the bare base, plus the stagnation lift where it applies.
    if (c.recent) recent[c.op] = *c.recent;
    EXPECT_EQ(operator_weight(recent, c.op, c.stagnating), c.weight) << c.op.kind;
  }
}

std::vector<std::uint16_t> kinds(std::vector<OperatorKey> const& schedule) {
  std::vector<std::uint16_t> out;
  for (auto const& op : schedule) out.push_back(op.kind);
  return out;
}

TEST(OperatorSchedule, ProportionalShares) {
  struct Case {
    std::vector<OperatorKey> operators;
    std::uint64_t slots;
    std::vector<std::uint16_t> schedule;
  };
  // An empty operator list yields an empty schedule whatever the slot count; with one slot per
  // operator each gets one, in list order.
  Case const cases[] = {
      {{}, 5, {}},
      {{{1, 0}, {2, 0}, {3, 0}}, 3, {1, 2, 3}},
      // Weights 80, 64, 48, R = 4, W = 192: shares 1, 1, 1 with remainders
      // 128, 64, 0; the last slot goes to operator 0.
      {{{1, 0}, {2, 0}, {3, 0}}, 7, {1, 1, 1, 2, 2, 3, 3}},
      // Equal weights 80 and 80, R = 1: remainders tie, the smaller index wins.
      {{{1, 0}, {1, 0}}, 3, {1, 1, 1}},
      {{{4, 0}}, 4, {4, 4, 4, 4}},
  };
  for (auto const& c : cases) {
    OperatorBudget budget = new_operator_budget(4096);
    auto const schedule = allocate_operator_schedule(budget, c.operators, c.slots, false);
    EXPECT_EQ(kinds(schedule), c.schedule);
    // Proportional allocation leaves the cursor at 0 in every case here.
    EXPECT_EQ(budget.schedule_cursor.load(), 0u);
  }
}

TEST(OperatorSchedule, RotatingScheduleContinuesAcrossCalls) {
  OperatorBudget budget = new_operator_budget(4096);
  std::vector<OperatorKey> ten;
  for (std::uint16_t k = 0; k < 10; ++k) ten.push_back({static_cast<std::uint16_t>(k % 7), k});
  // Kinds 0..6 then 0, 1, 2 again: the highest weight (92, kind 4) is index 4.
  auto const first = allocate_operator_schedule(budget, ten, 8, false);
  std::vector<std::uint16_t> expected{4, 4, 4, 0, 4, 4, 4, 1};
  EXPECT_EQ(kinds(first), expected);
  EXPECT_EQ(budget.schedule_cursor.load(), 8u);
  auto const second = allocate_operator_schedule(budget, ten, 4, false);
  EXPECT_EQ(kinds(second), (std::vector<std::uint16_t>{4, 4, 4, 2}));

  OperatorBudget loop = new_operator_budget(4096);
  std::vector<OperatorKey> const three{{1, 0}, {2, 0}, {3, 0}};
  // Base 48 plus 24 * 10 / 10 and 48 * 10 / 10 beats kind 1's 80.
  loop.move_recent[{3, 0}] = {10, 10, 10, 0, 0};  // 48 + 24 + 48 = 120: best
  EXPECT_EQ(kinds(allocate_operator_schedule(loop, three, 2, false)), (std::vector<std::uint16_t>{3, 3}));
  // The second call covers positions 2 and 3; position 3 rotates to operator 0, which is kind 1.
  EXPECT_EQ(kinds(allocate_operator_schedule(loop, three, 2, false)), (std::vector<std::uint16_t>{3, 1}));
}

TEST(OperatorSchedule, LastOfEqualBestWeightsWins) {
  OperatorBudget budget = new_operator_budget(4096);
  std::vector<OperatorKey> const ops{{2, 0}, {1, 0}, {6, 1}, {1, 0}};
  auto const schedule = allocate_operator_schedule(budget, ops, 3, false);
  ASSERT_EQ(schedule.size(), 3u);
  // Weights 64, 80, 70 and 80: both best entries are {1, 0}, and positions 0 to 2 hit no rotation
  // slot, so every slot gets it.
  for (auto const& op : schedule) EXPECT_EQ(op, (OperatorKey{1, 0}));
  // Copies carry the cursor value.
  budget.schedule_cursor.fetch_add(5);
  // schedule_cursor is atomic, yet the copy keeps its value: 3 from the call plus 5.
  OperatorBudget copy = budget;
  EXPECT_EQ(copy.schedule_cursor.load(), 8u);
}

TEST(OperatorBudget, FreshValues) {
  OperatorBudget const budget = new_operator_budget(0);
  // A pair capacity of 0 is raised to 1.
  EXPECT_EQ(budget.pair_capacity, 1u);
  EXPECT_EQ(budget.next_admission_id, 1u);
  EXPECT_EQ(budget.acceptance_ppm, 200000u);
  EXPECT_EQ(budget.default_level, 2);
  EXPECT_FALSE(budget.improvement_quantiles.has_value());
  EXPECT_EQ(new_operator_budget(4096).pair_capacity, 4096u);
}

}  // namespace
}  // namespace trovane
