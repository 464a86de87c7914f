/*
 * Merges the diagnostics of finished units of work into their owner's record and reads values back
 * out. merge_run_diagnostics folds one whole EngineDiagnostics into another, mostly by wrapping
 * addition. A few fields use a maximum, a first-nonzero or a take-if-present rule instead, and the
 * source's maps are consumed. merge_batch_counters folds one task's counters into a record and
 * spreads its eight call counters over two blocks. Small helpers for element-wise array addition,
 * optional maxima and per-key map addition serve both merges.
 */
#include "core/engine_diagnostics.hpp"

#include <algorithm>
#include <utility>

namespace trovane {
namespace {

// Element-wise wrapping addition over two arrays. The shared N makes the compiler reject arrays of
// different lengths.
template <class T, std::size_t N>
void add_each(std::array<T, N>& destination, std::array<T, N> const& source) {
  for (std::size_t i = 0; i < N; ++i) destination[i] += source[i];
}

// An absent source changes nothing and an absent destination takes the source. Otherwise the
// signed larger value stays, so -3 and 7 give 7.
void merge_maximum(std::optional<std::int64_t>& destination, std::optional<std::int64_t> source) {
  if (!source) return;
  destination = destination ? std::max(*destination, *source) : *source;
}

// Per-key addition; a key the destination lacks keeps the source's own key
// (its sub-kind or variant included) when it is inserted.
template <class Key, class Value>
void merge_stats_map(std::map<Key, Value>& destination, std::map<Key, Value>&& source) {
  // try_emplace copies the source entry only for a new key, so the inserted key is the source's
  // own. An existing key keeps the destination's key and has the statistics summed with add_stats.
  for (auto& [key, value] : source) {
    auto [it, inserted] = destination.try_emplace(key, value);
    if (!inserted) add_stats(it->second, value);
  }
  // The entries were copied, not moved, before the source is emptied.
  source.clear();
}

template <class Map>
void add_map(Map& destination, Map const& source) {
  // operator[] inserts a zero count for a code the destination lacks, so the same sum works for
  // new and existing codes.
  for (auto const& [code, count] : source) destination[code] += count;
}

}  // namespace

// The sixteen words are not touched, so the destination keeps its own values.
void add_counter_block(LearningCounterBlock& destination, LearningCounterBlock const& source) {
  add_each(destination.wide, source.wide);
  add_each(destination.counters, source.counters);
}

void merge_counter_map(CounterMap& destination, CounterMap const& source) { add_map(destination, source); }
void merge_counter_map(WideCounterMap& destination, WideCounterMap const& source) {
  add_map(destination, source);
}
// Same sum as the copying overload, after which the source is emptied so the caller's record no
// longer holds the codes.
void merge_counter_map_consuming(CounterMap& destination, CounterMap&& source) {
  add_map(destination, source);
  source.clear();
}
void merge_counter_map_consuming(WideCounterMap& destination, WideCounterMap&& source) {
  add_map(destination, source);
  source.clear();
}

void merge_run_diagnostics(EngineDiagnostics& d, EngineDiagnostics&& s) {
  merge_maximum(d.task_maximum, s.task_maximum);
  d.wide_counter_a += s.wide_counter_a;
  d.wide_counter_b += s.wide_counter_b;
  d.expanded_entries += s.expanded_entries;
  d.expansion_states += s.expansion_states;
  add_each(d.counters_c, s.counters_c);
  add_counter_block(d.learning, s.learning);
  d.seed_task_nanos += s.seed_task_nanos;
  d.candidate_construction_nanos += s.candidate_construction_nanos;
  d.scout_local_search_nanos += s.scout_local_search_nanos;
  d.intensify_local_search_nanos += s.intensify_local_search_nanos;
  d.candidate_ranking_time += s.candidate_ranking_time;
  d.beam_selection_time += s.beam_selection_time;
  add_each(d.timers_d, s.timers_d);
  d.final_polish_nanos += s.final_polish_nanos;
  d.timer_e += s.timer_e;
  d.parallel_overhead_nanos += s.parallel_overhead_nanos;
  d.task_limit_overruns += s.task_limit_overruns;
  d.runs += s.runs;
  d.iterations += s.iterations;
  // The first nonzero value is kept. A later source only fills a destination that is still 0.
  if (d.first_value == 0) d.first_value = s.first_value;
  d.stopped_early_runs += s.stopped_early_runs;
  d.wall_time_budget_hits += s.wall_time_budget_hits;
  d.evaluation_limit_hits += s.evaluation_limit_hits;
  d.work_limit_hits += s.work_limit_hits;
  d.candidate_states += s.candidate_states;
  d.scout_evaluations += s.scout_evaluations;
  d.intensify_evaluations += s.intensify_evaluations;
  d.final_polish_evaluations += s.final_polish_evaluations;
  d.local_search_calls += s.local_search_calls;
  d.local_search_improvements += s.local_search_improvements;
  d.local_search_failures += s.local_search_failures;
  d.accepted_moves += s.accepted_moves;
  d.counter_g += s.counter_g;
  add_each(d.kls_call_counters, s.kls_call_counters);
  merge_counter_map_consuming(d.kls_counters, std::move(s.kls_counters));
  merge_counter_map_consuming(d.kls_work, std::move(s.kls_work));
  merge_counter_map_consuming(d.kls_time, std::move(s.kls_time));
  d.stagnation_responses += s.stagnation_responses;
  d.counter_h += s.counter_h;
  d.escalations += s.escalations;
  d.restarts += s.restarts;
  add_each(d.engine_counters_i, s.engine_counters_i);
  d.global_best_updates += s.global_best_updates;
  d.duplicate_states += s.duplicate_states;
  d.duplicate_hashes += s.duplicate_hashes;
  d.novel_structures += s.novel_structures;
  d.repeated_structures += s.repeated_structures;
  d.revisited_tours += s.revisited_tours;
  d.learning_adjusted_candidates += s.learning_adjusted_candidates;
  d.learning_bias_suppressed += s.learning_bias_suppressed;
  d.learning_bias_applied += s.learning_bias_applied;
  add_each(d.stage_counters, s.stage_counters);
  add_each(d.engine_counters_k, s.engine_counters_k);
  d.learning_move_accepts += s.learning_move_accepts;
  d.learning_move_rejects += s.learning_move_rejects;
  d.elite_representatives_inserted += s.elite_representatives_inserted;
  d.beam_band_admissions += s.beam_band_admissions;
  d.raised_band_admissions += s.raised_band_admissions;
  d.new_beam_moves += s.new_beam_moves;
  d.beam_order_changed_by_learning += s.beam_order_changed_by_learning;
  d.beam_selections += s.beam_selections;
  d.adaptive_rejections += s.adaptive_rejections;
  d.level_successes += s.level_successes;
  d.band_level_moves += s.band_level_moves;
  d.elite_entries += s.elite_entries;
  d.elite_distinct_structures += s.elite_distinct_structures;
  d.elite_niches += s.elite_niches;
  d.best_edge_updates += s.best_edge_updates;
  d.best_edge_count += s.best_edge_count;
  add_each(d.counters_l, s.counters_l);
  // The echo and its learning byte are taken together, and only from a source that carries an
  // echo. When several sources do, the last one merged wins.
  if (s.config_echo.config_beam_width != 0) {
    d.config_echo = s.config_echo;
    d.config_learning_enabled = s.config_learning_enabled;
  }
  add_each(d.engine_counters_m, s.engine_counters_m);
  merge_stats_map(d.operator_stats, std::move(s.operator_stats));
  d.adapter_candidate_pool_calls += s.adapter_candidate_pool_calls;
  add_each(d.engine_counters_n, s.engine_counters_n);
  merge_stats_map(d.kind_stats, std::move(s.kind_stats));
  merge_stats_map(d.kind_band_stats, std::move(s.kind_band_stats));
  // Element-wise unsigned maximum: destination {3, 9} and source {5, 2} give {5, 9}.
  for (std::size_t i = 0; i < d.maxima_p.size(); ++i) d.maxima_p[i] = std::max(d.maxima_p[i], s.maxima_p[i]);
  d.maximum_q = std::max(d.maximum_q, s.maximum_q);
  d.parallel_candidate_batches += s.parallel_candidate_batches;
  d.parallel_candidate_jobs += s.parallel_candidate_jobs;
  add_each(d.engine_counters_r, s.engine_counters_r);
}

void merge_batch_counters(EngineDiagnostics& d, TaskCounters const& task) {
  // A task without a gain leaves task_maximum as it was.
  merge_maximum(d.task_maximum, task.best_gain);
  add_each(d.kls_call_counters, task.c);
  // c6, c4, c5, c3 feed the first four stage counters, c7 and c8 the last two.
  d.stage_counters[0] += task.c[5];
  d.stage_counters[1] += task.c[3];
  d.stage_counters[2] += task.c[4];
  d.stage_counters[3] += task.c[2];
  // stage_counters[4] takes no task counter, and c1 and c2 go only to the call block.
  d.stage_counters[5] += task.c[6];
  d.stage_counters[6] += task.c[7];
  // The maps are copied into the record, so the task keeps its own counters.
  merge_counter_map(d.kls_counters, task.counts);
  merge_counter_map(d.kls_work, task.work);
  merge_counter_map(d.kls_time, task.time);
}

std::uint64_t kls_counter(EngineDiagnostics const& diagnostics, std::uint16_t code) {
  // find, unlike operator[], does not insert a zero entry for an absent code, which a const record
  // could not allow anyway.
  auto it = diagnostics.kls_counters.find(code);
  return it == diagnostics.kls_counters.end() ? 0 : it->second;
}

// The count is converted to double before dividing, so counts above 2^53 nanoseconds lose low
// digits. For example, 1500000000 gives 1.5.
double timer_seconds(uint128 nanos) { return static_cast<double>(nanos) / 1000000000.0; }

// merge_stats_map uses this overload, and the one below, for keys present on both sides.
void add_stats(MoveOperatorStats& d, MoveOperatorStats const& s) {
  d.trials += s.trials;
  d.move_gains += s.move_gains;
  d.final_gains += s.final_gains;
  d.admissions += s.admissions;
  d.commits += s.commits;
}

void add_stats(OperatorStats& d, OperatorStats const& s) {
  d.elapsed_ns += s.elapsed_ns;
  d.uses += s.uses;
  d.yield_total += s.yield_total;
  d.trials += s.trials;
  d.parent_gains += s.parent_gains;
  d.final_gains += s.final_gains;
  d.admissions += s.admissions;
  d.commits += s.commits;
  d.novel_results += s.novel_results;
  d.flagged_uses += s.flagged_uses;
}

}  // namespace trovane
