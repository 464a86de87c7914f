/*
 * Exercises the operator budget's statistics: the integer score of one OperatorStats record, the
 * priorities read from per-perturbation and per-band recent records, value banding, halving of
 * recent records, bounded band windows with their median, counter rescaling and the first-in
 * first-out pair cache. Each test builds small records by hand and checks fixed expected integers,
 * so a change to any weighting or threshold shows up as a mismatch. worked_record is shared by the
 * score, perturbation and band tests, which tie their expectations together through its score of
 * -27.
 */
#include "operator_budget/operator_statistics.hpp"

#include <gtest/gtest.h>

#include <string>

#include "operator_budget/pair_statistics.hpp"

namespace trovane {
namespace {

// One fixed record reused by three tests; changing any field here shifts the expected values in
// the score, perturbation priority and band priority tables together.
OperatorStats worked_record() {
  OperatorStats s;
  s.uses = 10;
  s.yield_total = 5;
  s.trials = 10;
  s.parent_gains = 2;
  s.final_gains = 1;
  s.novel_results = 5;
  s.flagged_uses = 10;
  return s;
}

// Each case pairs a record with its expected operator_stats_score. The idle-trial cases show a
// threshold: four trials and nothing else score -24, while three trials score 0, the same as an
// empty record.
TEST(OperatorStatistics, Score) {
  struct Case {
    std::string name;
    OperatorStats stats;
    std::int64_t score;
  };
  OperatorStats idle_trials;
  idle_trials.trials = 4;
  OperatorStats three_trials;
  three_trials.trials = 3;
  OperatorStats committed;
  committed.trials = 2;
  committed.commits = 1;
  committed.admissions = 2;
  OperatorStats flagged_once;
  flagged_once.uses = 4;
  flagged_once.flagged_uses = 1;
  // The worked example's expectation is written as a sum, 3 + 4 + 14 - 48 = -27, and that -27 is
  // the base the priority tests add to.
  Case const cases[] = {
      {"worked example", worked_record(), 3 + 4 + 14 - 48},
      {"empty record", OperatorStats{}, 0},
      {"four idle trials", idle_trials, -24},
      {"three idle trials", three_trials, 0},
      {"admissions and commits", committed, 72 + 72},
      {"a quarter flagged", flagged_once, -12},
  };
  for (auto const& c : cases) EXPECT_EQ(operator_stats_score(c.stats), c.score) << c.name;
}

// perturbation_priority looks up the record stored under a PerturbationKey of kind and variant;
// each case stores its record under variant 0 and queries that same key.
TEST(OperatorStatistics, PerturbationPriority) {
  struct Case {
    std::string name;
    std::optional<OperatorStats> recent;
    std::uint16_t kind;
    std::int64_t priority;
  };
  // With its yield dropped, the worked record's priority falls from 61 to 4, the same value the
  // four-empty-uses case is held at.
  OperatorStats zero_yield = worked_record();
  zero_yield.yield_total = 0;
  OperatorStats three_empty_uses;
  three_empty_uses.uses = 3;
  OperatorStats four_empty_uses;
  four_empty_uses.uses = 4;
  OperatorStats four_uses_some_yield;
  four_uses_some_yield.uses = 4;
  four_uses_some_yield.yield_total = 2;
  Case const cases[] = {
      {"worked example", worked_record(), 1, -27 + 88},
      {"worked example without yield", zero_yield, 1, 4},
      {"three uses, no yield, no trials", three_empty_uses, 2, 72 - 36},
      {"four uses, no yield: floored", four_empty_uses, 2, 4},
      {"four uses, no trials", four_uses_some_yield, 0, 76 - 36},
      {"fresh record", OperatorStats{}, 4, 70 + 36},
  };
  for (auto const& c : cases) {
    std::map<PerturbationKey, OperatorStats> recent;
    if (c.recent) recent[{c.kind, 0}] = *c.recent;
    EXPECT_EQ(perturbation_priority(recent, {c.kind, 0}), c.priority) << c.name;
  }
  // With an empty map each kind 0 to 5 gets its own fixed value, listed here by kind index.
  std::int64_t const without_record[] = {124, 136, 120, 116, 118, 112};
  std::map<PerturbationKey, OperatorStats> const empty;
  for (std::uint16_t kind = 0; kind < 6; ++kind) {
    EXPECT_EQ(perturbation_priority(empty, {kind, 59303}), without_record[kind]) << kind;
  }
  // Kind 5 compares its variant: another variant has no record.
  std::map<PerturbationKey, OperatorStats> kind5{{{5, 59303}, worked_record()}};
  // Variant 1 misses the record under 59303, so it gets kind 5's no-record value of 112; the exact
  // key gives the worked record's -27 plus 64.
  EXPECT_EQ(perturbation_priority(kind5, {5, 1}), 112);
  EXPECT_EQ(perturbation_priority(kind5, {5, 59303}), -27 + 64);
}

// band_priority reads the record under a BandKey of kind, variant and band. Band 0 has no record
// and gives 16, the same as band 2, whose record holds only novel results and flags; band 3 holds
// the worked record and gives its score, -27.
TEST(OperatorStatistics, BandPriorityAndBands) {
  std::map<BandKey, OperatorStats> recent;
  OperatorStats novel_only;
  novel_only.novel_results = 3;
  novel_only.flagged_uses = 2;
  recent[{1, 0, 2}] = novel_only;
  recent[{1, 0, 3}] = worked_record();
  EXPECT_EQ(band_priority(recent, {1, 0}, 0), 16);
  EXPECT_EQ(band_priority(recent, {1, 0}, 2), 16);
  EXPECT_EQ(band_priority(recent, {1, 0}, 3), -27);
  EXPECT_EQ(band_priority(recent, {1, 7}, 3), -27);  // variant ignored below kind 5

  struct Case {
    std::uint64_t value;
    std::uint8_t band;
  };
  // The table shows power-of-two bands: 0 and 1 go to band 0, 2 to 3 to band 1, 4 to 7 to band 2,
  // and both 8 and UINT64_MAX to band 3.
  for (auto const& c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{7, 2}, Case{8, 3},
                        Case{UINT64_MAX, 3}}) {
    EXPECT_EQ(band_of_value(c.value), c.band) << c.value;
  }
}

// Each call adds 2 to yield and 1000 to elapsed time, and every even i is flagged, giving 128
// flags over 255 calls. At 255 uses nothing is halved. The 256th call first adds its outcome and
// then halves: uses 256 become 128, yield 512 becomes 256 and flags 128 become 64. The totals keep
// the unhalved counts.
TEST(OperatorStatistics, RecordingHalvesOnlyRecentRecords) {
  OperatorBudget budget = new_operator_budget(16);
  PerturbationKey const key{2, 0};
  for (int i = 0; i < 255; ++i) budget_record_outcome(budget, key, 2, i % 2 == 0, 1000);
  OperatorStats const& recent = budget.perturbation_recent.at(key);
  EXPECT_EQ(recent.uses, 255u);
  EXPECT_EQ(recent.flagged_uses, 128u);
  budget_record_outcome(budget, key, 2, false, (uint128{1} << 100));
  EXPECT_EQ(recent.uses, 128u);
  EXPECT_EQ(recent.yield_total, 256u);
  EXPECT_EQ(recent.flagged_uses, 64u);
  EXPECT_EQ(recent.elapsed_ns, ((uint128{1} << 100) + 255000) >> 1);
  OperatorStats const& totals = budget.perturbation_totals.at(key);
  EXPECT_EQ(totals.uses, 256u);
  EXPECT_EQ(totals.yield_total, 512u);
  EXPECT_EQ(totals.flagged_uses, 128u);
}

// Halving shifts each field of the record right by one, every field on its
// own, once uses or trials has reached 256; below that the record is kept.
TEST(OperatorStatistics, HalvingShiftsEveryFieldOnceUsesOrTrialsReach256) {
  struct Case {
    std::uint64_t uses, trials;
    bool halves;
  };
  // Either threshold alone is enough to halve. {1001, 7} shows that a count far past 256 is still
  // shifted only once per call.
  Case const cases[] = {{255, 255, false}, {256, 0, true},    {0, 256, true},
                        {255, 256, true},  {256, 255, true},  {0, 0, false},  {1001, 7, true}};
  for (auto const& c : cases) {
    OperatorStats s{(uint128{1} << 90) + 12345, c.uses, 1001, c.trials, 303, 205, 107, 59, 31, 17};
    OperatorStats const before = s;
    halve_recent_stats(s);
    // Odd fields round down: 1001 becomes 500, 303 becomes 151 and 17 becomes 8. The 128-bit first
    // field goes from 2^90 + 12345 to 2^89 + 6172, so no precision is lost above 64 bits.
    OperatorStats const want =
        c.halves ? OperatorStats{(uint128{1} << 89) + 6172, c.uses >> 1, 500, c.trials >> 1, 151, 102, 53, 29, 15, 8}
                 : before;
    EXPECT_EQ(s, want) << c.uses << "/" << c.trials;
  }
}

TEST(OperatorStatistics, BandWindowsAndMedians) {
  OperatorBudget budget = new_operator_budget(16);
  // The third argument is banded through band_of_value (5 lands in band 2, 1 in band 0), and the
  // fourth is the stored value. Seventy pushes into a window capped at 64 drop the six oldest, so
  // 6 is at the front.
  for (std::uint64_t v = 0; v < 70; ++v) band_window_push(budget, 1, 5, v);
  band_window_push(budget, 1, 1, 42);
  auto const& window = budget.band_windows.at({1, 0, 2});
  EXPECT_EQ(window.size(), 64u);
  EXPECT_EQ(window.front(), 6u);
  EXPECT_EQ(budget.band_windows.at({1, 0, 0}).size(), 1u);

  struct Case {
    std::deque<std::uint64_t> values;
    std::optional<std::uint64_t> median;
  };
  // The median is the upper middle of the sorted values: {5, 9} gives 9 and {4, 3, 2, 1} sorts to
  // 1, 2, 3, 4 and gives 3. An empty window gives nullopt.
  Case const cases[] = {{{}, std::nullopt}, {{7}, 7}, {{5, 9}, 9}, {{9, 1, 5}, 5}, {{4, 3, 2, 1}, 3}};
  for (auto const& c : cases) EXPECT_EQ(window_median(c.values), c.median);
}

TEST(OperatorStatistics, CounterRescaling) {
  CounterWindow counters{};
  counters[0] = 100;
  counters[5] = 200;
  counters[7] = 3;
  counters[15] = 1000;  // not among the counters that decide the scale
  // The scale is set by the largest deciding counter, 200 at index 5, mapped to 64. Then 100
  // becomes 32, 3 becomes 0 after rounding down, and index 15 is still scaled: 1000 * 64 / 200 =
  // 320. A target equal to that maximum leaves the window unchanged.
  CounterWindow const scaled = rescale_counter_window(counters, 64);
  EXPECT_EQ(scaled[5], 64u);
  EXPECT_EQ(scaled[0], 32u);
  EXPECT_EQ(scaled[7], 0u);
  EXPECT_EQ(scaled[15], 320u);
  EXPECT_EQ(rescale_counter_window(counters, 200), counters);
  CounterWindow huge{};
  // Index 11 at UINT64_MAX sets the scale. UINT64_MAX - 1 maps to 63, the exact floor of a ratio
  // just under 64, even though its 64-bit product with 64 would not fit.
  huge[11] = UINT64_MAX;
  huge[1] = UINT64_MAX - 1;
  EXPECT_EQ(rescale_counter_window(huge, 64)[1], 63u);
}

// pair_stats_entry creates a missing entry and returns a reference to it. With capacity 1, adding
// (2, 1) evicts (1, 2), so the order within a pair makes it a separate key.
TEST(PairStatistics, FirstInFirstOutEviction) {
  OperatorBudget one = new_operator_budget(1);
  pair_stats_entry(one, 1, 2).uses = 5;
  EXPECT_EQ(pair_stats_entry(one, 1, 2).uses, 5u);
  pair_stats_entry(one, 2, 1);
  EXPECT_EQ(one.pair_stats.size(), 1u);
  EXPECT_EQ(pair_stats_find(one, 1, 2), nullptr);
  EXPECT_NE(pair_stats_find(one, 2, 1), nullptr);

  OperatorBudget three = new_operator_budget(3);
  pair_stats_entry(three, 1, 1);
  pair_stats_entry(three, 2, 2);
  pair_stats_entry(three, 3, 3);
  pair_stats_entry(three, 1, 1).trials += 1;  // an update does not refresh its place
  // The fourth insert evicts (1, 1), which is oldest by insertion even though it was updated just
  // before.
  pair_stats_entry(three, 4, 4);
  EXPECT_EQ(pair_stats_find(three, 1, 1), nullptr);
  for (std::uint64_t k : {2u, 3u, 4u}) EXPECT_NE(pair_stats_find(three, k, k), nullptr);
  EXPECT_EQ(three.pair_order, (std::deque<StructurePair>{{2, 2}, {3, 3}, {4, 4}}));
}

}  // namespace
}  // namespace trovane
