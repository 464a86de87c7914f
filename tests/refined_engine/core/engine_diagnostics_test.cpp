/*
 * Tests how diagnostics records and per-batch task counters merge. Plain counters add with 64-bit
 * wraparound, 128-bit timers carry past 2^64, maxima keep the larger value, and a first value is
 * kept once it is nonzero. Per-key statistics and KLS counter maps merge by key; for some kinds
 * the merge folds different sub-keys into one entry. The config echo is replaced only by a source
 * that has one. fill_summed_by gives every summed field its own running index. Because of that, a
 * field that is skipped, or added into a neighbouring field, changes the merged record and fails
 * an equality check.
 */
#include "core/engine_diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace trovane {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(MergeRunDiagnostics, TaskMaximumAndFirstValue) {
  struct Case {
    std::optional<std::int64_t> destination, source, want;
  };
  // An absent side is ignored; otherwise the larger value wins, e.g. -8 and -3 give -3.
  Case const maxima[] = {
      {7, std::nullopt, 7},
      {std::nullopt, 9, 9},
      {5, -3, 5},
      {-8, -3, -3},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (auto const& c : maxima) {
    EngineDiagnostics d, s;
    d.task_maximum = c.destination;
    s.task_maximum = c.source;
    merge_run_diagnostics(d, std::move(s));
    EXPECT_EQ(d.task_maximum, c.want);
  }
  struct FirstCase {
    std::uint64_t destination, source, want;
  };
  // The destination's value stays unless it is 0, in which case the source's is taken; 4 and 6
  // keep 4.
  FirstCase const firsts[] = {{4, 0, 4}, {0, 4, 4}, {4, 6, 4}, {0, 0, 0}};
  for (auto const& c : firsts) {
    EngineDiagnostics d, s;
    d.first_value = c.destination;
    s.first_value = c.source;
    merge_run_diagnostics(d, std::move(s));
    EXPECT_EQ(d.first_value, c.want);
  }
}

// (2^64 - 2) + 3 wraps to 1. The timer's 2^64 - 1 + 2 = 2^64 + 1 leaves 1 in both the high and the
// low 64 bits. Learning words are not summed, but the wide and counter arrays are. maxima_p takes
// the element-wise maximum {5, 9}, and maximum_q takes 4.
TEST(MergeRunDiagnostics, SumsWrapAndWideTimersCarry) {
  EngineDiagnostics d, s;
  d.iterations = kMax - 1;
  s.iterations = 3;
  d.candidate_states = 10;
  s.candidate_states = 5;
  d.final_polish_nanos = static_cast<uint128>(kMax);
  s.final_polish_nanos = 2;
  d.learning.words[0] = 11;
  s.learning.words[0] = 22;
  s.learning.wide[6] = 5;
  s.learning.counters[65] = 4;
  d.stage_counters[4] = 1;
  s.stage_counters[4] = 2;
  d.maxima_p = {3, 9};
  s.maxima_p = {5, 1};
  d.maximum_q = 4;
  s.maximum_q = 2;
  merge_run_diagnostics(d, std::move(s));
  EXPECT_EQ(d.iterations, 1u);  // wrapped
  EXPECT_EQ(d.candidate_states, 15u);
  EXPECT_EQ(static_cast<std::uint64_t>(d.final_polish_nanos >> 64), 1u);
  EXPECT_EQ(static_cast<std::uint64_t>(d.final_polish_nanos), 1u);
  EXPECT_EQ(d.learning.words[0], 11u);  // the words stay
  EXPECT_EQ(d.learning.wide[6], 5u);
  EXPECT_EQ(d.learning.counters[65], 4u);
  EXPECT_EQ(d.stage_counters[4], 3u);
  EXPECT_EQ(d.maxima_p[0], 5u);
  EXPECT_EQ(d.maxima_p[1], 9u);
  EXPECT_EQ(d.maximum_q, 4u);
}

// Sets the k-th summed counter or timer of a record (in a fixed order) to value(k).
template <class Value>
void fill_summed_by(EngineDiagnostics& s, Value value) {
  // k runs across all groups below in their listed order, so each field gets the same index in
  // every record filled by this function.
  std::uint64_t k = 0;
  auto next = [&] { return value(k++); };
  for (std::uint64_t* f :
       {&s.runs, &s.iterations, &s.stopped_early_runs, &s.wall_time_budget_hits, &s.evaluation_limit_hits,
        &s.work_limit_hits, &s.candidate_states, &s.scout_evaluations, &s.intensify_evaluations,
        &s.final_polish_evaluations, &s.local_search_calls, &s.local_search_improvements,
        &s.local_search_failures, &s.accepted_moves, &s.counter_g, &s.stagnation_responses, &s.counter_h,
        &s.escalations, &s.restarts, &s.global_best_updates, &s.duplicate_states, &s.duplicate_hashes,
        &s.novel_structures, &s.repeated_structures, &s.revisited_tours, &s.learning_adjusted_candidates,
        &s.learning_bias_suppressed, &s.learning_bias_applied, &s.learning_move_accepts,
        &s.learning_move_rejects, &s.elite_representatives_inserted, &s.beam_band_admissions,
        &s.raised_band_admissions, &s.new_beam_moves, &s.beam_order_changed_by_learning, &s.beam_selections,
        &s.adaptive_rejections, &s.level_successes, &s.band_level_moves, &s.elite_entries,
        &s.elite_distinct_structures, &s.elite_niches, &s.best_edge_updates, &s.best_edge_count,
        &s.adapter_candidate_pool_calls, &s.parallel_candidate_batches, &s.parallel_candidate_jobs,
        &s.task_limit_overruns, &s.expanded_entries, &s.expansion_states}) {
    *f = next();
  }
  // The 128-bit timers continue the same index sequence after the last 64-bit counter.
  for (uint128* t : {&s.wide_counter_a, &s.wide_counter_b, &s.seed_task_nanos, &s.candidate_construction_nanos,
                     &s.scout_local_search_nanos, &s.intensify_local_search_nanos, &s.candidate_ranking_time,
                     &s.beam_selection_time, &s.final_polish_nanos, &s.timer_e, &s.parallel_overhead_nanos}) {
    *t = next();
  }
  // Every element of each array gets its own index, in the arrays' listed order.
  for (auto& x : s.counters_c) x = next();
  for (auto& x : s.timers_d) x = next();
  for (auto& x : s.kls_call_counters) x = next();
  for (auto& x : s.stage_counters) x = next();
  for (auto& x : s.engine_counters_i) x = next();
  for (auto& x : s.engine_counters_k) x = next();
  for (auto& x : s.counters_l) x = next();
  for (auto& x : s.engine_counters_m) x = next();
  for (auto& x : s.engine_counters_n) x = next();
  for (auto& x : s.engine_counters_r) x = next();
  for (auto& x : s.learning.wide) x = next();
  for (auto& x : s.learning.counters) x = next();
}

// Sets every summed counter and timer of a record to v.
void fill_summed(EngineDiagnostics& s, std::uint64_t v) {
  fill_summed_by(s, [v](std::uint64_t) { return v; });
}

TEST(MergeRunDiagnostics, EveryCounterIsSummed) {
  // Merging a record of ones twice into an empty record gives twos in every
  // summed field, so no field is forgotten by the merge.
  EngineDiagnostics ones;
  // This relies on a default record holding zero in every summed field and on operator== comparing
  // them all.
  fill_summed(ones, 1);
  EngineDiagnostics d;
  EngineDiagnostics copy = ones;
  merge_run_diagnostics(d, std::move(copy));
  copy = ones;
  merge_run_diagnostics(d, std::move(copy));
  EngineDiagnostics want;
  fill_summed(want, 2);
  EXPECT_TRUE(d == want);
}

// Every summed field and every field of the per-key statistics records holds
// its own value in both records, so a field added into a neighbour, or
// skipped, shows in the merged record.
TEST(MergeRunDiagnostics, EveryFieldIsAddedIntoItself) {
  EngineDiagnostics d, s, want;
  // Field k holds 1000 + k in d and 1 + 3k in s, so the merge must give 1001 + 4k; for k = 2 that
  // is 1002 + 7 = 1009. A field added into the wrong slot gives another value.
  fill_summed_by(d, [](std::uint64_t k) { return 1000 + k; });
  fill_summed_by(s, [](std::uint64_t k) { return 1 + 3 * k; });
  fill_summed_by(want, [](std::uint64_t k) { return 1001 + 4 * k; });
  // The first field starts at 2^80, so the sum shows that OperatorStats adds it at full 128-bit
  // width.
  OperatorStats const a{uint128{1} << 80, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  OperatorStats const b{11, 120, 130, 140, 150, 160, 170, 180, 190, 200};
  OperatorStats const sum{(uint128{1} << 80) + 11, 122, 133, 144, 155, 166, 177, 188, 199, 210};
  d.kind_stats[{2, 0}] = a;
  s.kind_stats[{2, 0}] = b;
  want.kind_stats[{2, 0}] = sum;
  d.kind_band_stats[{1, 0, 3}] = b;
  s.kind_band_stats[{1, 0, 3}] = a;
  want.kind_band_stats[{1, 0, 3}] = sum;
  d.operator_stats[{3, 0}] = MoveOperatorStats{1, 2, 3, 4, 5};
  s.operator_stats[{3, 0}] = MoveOperatorStats{10, 30, 50, 70, 90};
  want.operator_stats[{3, 0}] = MoveOperatorStats{11, 32, 53, 74, 95};
  // The KLS cooperation counters: codes on both sides, on one side only.
  d.kls_counters = {{kKlsWorkUnits, 4}, {kKlsTimeLimitHits, 5}, {kKlsWorkLimitHits, 6}};
  s.kls_counters = {{kKlsWorkUnits, 40}, {kKlsTimeLimitHits, 50}, {kKlsSkippedRequests, 70}};
  want.kls_counters = {{kKlsWorkUnits, 44}, {kKlsTimeLimitHits, 55}, {kKlsWorkLimitHits, 6}, {kKlsSkippedRequests, 70}};
  d.kls_work = {{kKlsStepWork, 8}, {kKlsWorkUnits, 9}};
  s.kls_work = {{kKlsStepWork, 80}};
  want.kls_work = {{kKlsStepWork, 88}, {kKlsWorkUnits, 9}};
  d.kls_time = {{kKlsStepWork, uint128{1} << 70}};
  s.kls_time = {{kKlsStepWork, 3}, {kKlsWorkUnits, 7}};
  want.kls_time = {{kKlsStepWork, (uint128{1} << 70) + 3}, {kKlsWorkUnits, 7}};
  merge_run_diagnostics(d, std::move(s));
  EXPECT_TRUE(d == want);

  // add_stats on its own gives the same per-field sums that the map merge produced.
  OperatorStats added = a;
  add_stats(added, b);
  EXPECT_EQ(added, sum);
  MoveOperatorStats moved{1, 2, 3, 4, 5};
  add_stats(moved, MoveOperatorStats{10, 30, 50, 70, 90});
  EXPECT_EQ(moved, (MoveOperatorStats{11, 32, 53, 74, 95}));
}

// A source whose first echo word is 0 is ignored, even though it sets a kick strength of 9. A
// nonzero source replaces the whole echo, and its learning flag replaces the destination's, so 0
// overrides 1.
TEST(MergeRunDiagnostics, ConfigEchoTakenOnlyFromNonzeroSource) {
  EngineDiagnostics d;
  d.config_echo = {4, 7, 2, 24};
  d.config_learning_enabled = 1;

  EngineDiagnostics none;  // echo absent (first word 0)
  none.config_echo.config_kick_strength = 9;
  merge_run_diagnostics(d, std::move(none));
  EXPECT_EQ(d.config_echo, (ConfigEcho{4, 7, 2, 24}));
  EXPECT_EQ(d.config_learning_enabled, 1);

  EngineDiagnostics other;
  other.config_echo = {6, 8, 1, 12};
  other.config_learning_enabled = 0;
  merge_run_diagnostics(d, std::move(other));
  EXPECT_EQ(d.config_echo, (ConfigEcho{6, 8, 1, 12}));
  EXPECT_EQ(d.config_learning_enabled, 0);
}

// The map keys decide what merges. For kind 3, operator stats with sub-kinds 1 and 2 merge into
// one entry; that entry is found by {3, 0} and keeps the destination's sub-kind 1, while kind 6
// keeps sub-kinds apart. Kind stats keep sub-kinds apart for kind 5 but fold kind 2 into {2, 0}.
// Band keys {1, 0, 2} and {1, 7, 2} merge (5 + 10 = 15), and {1, 0, 3} stays separate. The
// source's maps are left empty.
TEST(MergeRunDiagnostics, StatisticsMapsMergePerKey) {
  EngineDiagnostics d, s;
  d.operator_stats[{3, 1}] = {1, 1, 0, 0, 0};
  s.operator_stats[{3, 2}] = {2, 0, 1, 0, 0};  // same entry as (3, 1)
  s.operator_stats[{6, 1}] = {1, 0, 0, 0, 1};
  s.operator_stats[{6, 2}] = {5, 0, 0, 0, 0};
  d.kind_stats[{5, 59303}].uses = 2;
  s.kind_stats[{5, 1}].uses = 3;      // kind 5: the variant counts
  s.kind_stats[{2, 4}].uses = 1;
  d.kind_stats[{2, 9}].uses = 1;      // kind 2: the variant does not
  s.kind_band_stats[{1, 0, 2}].elapsed_ns = 10;
  d.kind_band_stats[{1, 7, 2}].elapsed_ns = 5;
  s.kind_band_stats[{1, 0, 3}].trials = 1;
  d.kls_counters[kKlsWorkUnits] = 4;
  s.kls_counters[kKlsWorkUnits] = 6;
  s.kls_counters[kKlsSkippedRequests] = 1;
  s.kls_time[kKlsStepWork] = 100;

  merge_run_diagnostics(d, std::move(s));
  EXPECT_EQ(d.operator_stats.size(), 3u);
  EXPECT_EQ(d.operator_stats.at({3, 0}), (MoveOperatorStats{3, 1, 1, 0, 0}));
  EXPECT_EQ(d.operator_stats.begin()->first.sub_kind, 1);  // keeps its first sub-kind
  EXPECT_EQ(d.operator_stats.at({6, 1}).commits, 1u);
  EXPECT_EQ(d.operator_stats.at({6, 2}).trials, 5u);
  EXPECT_EQ(d.kind_stats.size(), 3u);
  EXPECT_EQ(d.kind_stats.at({5, 59303}).uses, 2u);
  EXPECT_EQ(d.kind_stats.at({5, 1}).uses, 3u);
  EXPECT_EQ(d.kind_stats.at({2, 0}).uses, 2u);
  EXPECT_EQ(d.kind_band_stats.size(), 2u);
  EXPECT_EQ(d.kind_band_stats.at({1, 0, 2}).elapsed_ns, 15u);
  EXPECT_EQ(kls_counter(d, kKlsWorkUnits), 10u);
  EXPECT_EQ(kls_counter(d, kKlsSkippedRequests), 1u);
  EXPECT_EQ(kls_counter(d, kKlsTimeLimitHits), 0u);  // absent code reads 0
  EXPECT_EQ(d.kls_time.at(kKlsStepWork), 100u);
  EXPECT_TRUE(s.kls_counters.empty());  // consumed
}

// Merging the same task twice doubles each counter: work units are 5 + 30 + 30 = 65, and the 2^64
// timer becomes 2^65 without overflow. Because t is read and not consumed, its maps keep both
// entries. A later task with best_gain 40 raises the maximum from -2.
TEST(MergeBatchCounters, SpreadsTaskCounters) {
  TaskCounters t;
  t.best_gain = -2;
  t.c = {1, 2, 3, 4, 5, 6, 7, 8};
  t.counts = {{kKlsPolishesAttempted, 2}, {kKlsWorkUnits, 30}};
  t.work = {{kKlsStepWork, 30}};
  t.time = {{kKlsStepWork, static_cast<uint128>(kMax) + 1}};

  EngineDiagnostics d;
  d.kls_counters[kKlsWorkUnits] = 5;
  merge_batch_counters(d, t);
  merge_batch_counters(d, t);
  EXPECT_EQ(d.task_maximum, std::optional<std::int64_t>(-2));
  EXPECT_EQ(d.kls_call_counters, (std::array<std::uint64_t, 8>{2, 4, 6, 8, 10, 12, 14, 16}));
  // c6, c4, c5, c3 into stage counters 1-4, nothing into the fifth, c7, c8 into 6-7.
  EXPECT_EQ(d.stage_counters, (std::array<std::uint64_t, 7>{12, 8, 10, 6, 0, 14, 16}));
  EXPECT_EQ(kls_counter(d, kKlsWorkUnits), 65u);
  EXPECT_EQ(kls_counter(d, kKlsPolishesAttempted), 4u);
  EXPECT_EQ(d.kls_work.at(kKlsStepWork), 60u);
  EXPECT_EQ(d.kls_time.at(kKlsStepWork), (static_cast<uint128>(kMax) + 1) * 2);
  EXPECT_EQ(t.counts.size(), 2u);  // the task's maps are left as they are

  TaskCounters better;
  better.best_gain = 40;
  merge_batch_counters(d, better);
  EXPECT_EQ(d.task_maximum, std::optional<std::int64_t>(40));
}

// The nanosecond value is divided by 10^9. 2^64 ns gives 18446744073.709551616 s, so an input
// wider than 64 bits is converted without truncation.
TEST(EngineDiagnostics, TimerSeconds) {
  EXPECT_DOUBLE_EQ(timer_seconds(1500000000), 1.5);
  EXPECT_DOUBLE_EQ(timer_seconds(0), 0.0);
  EXPECT_DOUBLE_EQ(timer_seconds(static_cast<uint128>(1) << 64), 18446744073.709551616);
}

}  // namespace
}  // namespace trovane
