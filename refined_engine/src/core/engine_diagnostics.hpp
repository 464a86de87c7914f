// EngineDiagnostics: the counters and timers one unit of refined-engine work
// (a run, a candidate batch, a KLS cooperation task) fills without locks, and
// the rules by which finished units are merged into their owner's record.
// The solve outcome reads the merged record of a search for its response.
// Other texts name some fields differently; the comment of each field lists
// those names.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "core/operator_keys.hpp"

namespace trovane {

// Codes of the KLS cooperation counters (`kls_counters` and a task's `counts`).
inline constexpr std::uint16_t kKlsPolishesAttempted = 0x1001;
inline constexpr std::uint16_t kKlsImprovedCalls = 0x1002;
inline constexpr std::uint16_t kKlsFirstTwoOpt = 0x1003;
inline constexpr std::uint16_t kKlsFirstThreeOpt = 0x1004;
inline constexpr std::uint16_t kKlsFullPolishes = 0x1005;
inline constexpr std::uint16_t kKlsSkippedRequests = 0x1006;  // `kls_skipped_requests`
inline constexpr std::uint16_t kKlsPolishResults = 0x1007;
inline constexpr std::uint16_t kKlsWorkUnits = 0x1010;        // `kls_work_units`
inline constexpr std::uint16_t kKlsTimeLimitHits = 0x1011;    // `kls_time_limit_hits`
inline constexpr std::uint16_t kKlsWorkLimitHits = 0x1012;    // `kls_work_limit_hits`
inline constexpr std::uint16_t kKlsFailed = 0x10FF;
inline constexpr std::uint16_t kKlsStepWork = 0x2001;  // key of the work and time maps

using CounterMap = std::map<std::uint16_t, std::uint64_t>;
using WideCounterMap = std::map<std::uint16_t, uint128>;

// Counters of the learning refresh (768 bytes of data).
struct LearningCounterBlock {
  std::array<std::uint64_t, 16> words{};  // left as they are in the destination by a merge
  std::array<uint128, 7> wide{};          // summed
  std::array<std::uint64_t, 66> counters{};  // summed

  friend bool operator==(LearningCounterBlock const&, LearningCounterBlock const&) = default;
};

// What one KLS cooperation task or final polish reports. Also `BatchCounters`.
struct TaskCounters {
  std::optional<std::int64_t> best_gain;  // merges into `task_maximum` (signed maximum)
  std::array<std::uint64_t, 8> c{};       // c1..c8
  CounterMap counts;                      // added into `kls_counters`
  CounterMap work;                        // added into `kls_work`
  WideCounterMap time;                    // nanoseconds, added into `kls_time`

  friend bool operator==(TaskCounters const&, TaskCounters const&) = default;
};
using BatchCounters = TaskCounters;

// The final record: the configuration echo of the run that produced the
// record. A merge takes it whole from a source whose `config_beam_width` is
// nonzero. Its byte, `config_learning_enabled`, stands at the record's end.
struct ConfigEcho {
  std::uint64_t config_beam_width = 0;  // nonzero marks a present echo
  std::uint64_t config_candidates_per_state = 0;
  std::uint64_t config_kick_strength = 0;
  std::uint64_t config_no_improvement_limit = 0;

  friend bool operator==(ConfigEcho const&, ConfigEcho const&) = default;
};

// Fields in documented order. Unless a comment says otherwise a field is
// merged by wrapping addition. Blocks that no response shows are kept as
// arrays under their block letter for the operations that count into them.
struct EngineDiagnostics {
  // Largest value reported by cooperation tasks (their `best_gain`); merged by
  // signed maximum, an absent destination taking the source.
  std::optional<std::int64_t> task_maximum;
  uint128 wide_counter_a = 0;
  uint128 wide_counter_b = 0;
  // Counter block C, counted by the run loop.
  std::uint64_t expanded_entries = 0;   // beam entries expanded
  std::uint64_t expansion_states = 0;   // candidate states the expansion produced
  std::array<std::uint64_t, 4> counters_c{};
  LearningCounterBlock learning;
  uint128 seed_task_nanos = 0;  // also `seed_polish_nanos`
  uint128 candidate_construction_nanos = 0;
  uint128 scout_local_search_nanos = 0;
  uint128 intensify_local_search_nanos = 0;
  // Timer block D.
  uint128 candidate_ranking_time = 0;
  uint128 beam_selection_time = 0;
  std::array<uint128, 3> timers_d{};
  uint128 final_polish_nanos = 0;
  uint128 timer_e = 0;
  uint128 parallel_overhead_nanos = 0;
  std::uint64_t task_limit_overruns = 0;  // also `evaluation_limit_overruns`
  std::uint64_t runs = 0;
  std::uint64_t iterations = 0;  // also `iterations_done`
  // Also `problem_fingerprint`: the destination keeps a nonzero value.
  std::uint64_t first_value = 0;
  std::uint64_t stopped_early_runs = 0;
  std::uint64_t wall_time_budget_hits = 0;
  std::uint64_t evaluation_limit_hits = 0;  // also `candidate_limit_stops`
  std::uint64_t work_limit_hits = 0;        // also `evaluation_limit_stops`
  std::uint64_t candidate_states = 0;
  std::uint64_t scout_evaluations = 0;
  std::uint64_t intensify_evaluations = 0;
  std::uint64_t final_polish_evaluations = 0;
  std::uint64_t local_search_calls = 0;
  // Counters F.
  std::uint64_t local_search_improvements = 0;
  std::uint64_t local_search_failures = 0;
  std::uint64_t accepted_moves = 0;
  std::uint64_t counter_g = 0;
  std::array<std::uint64_t, 8> kls_call_counters{};  // c1..c8 of every merged TaskCounters
  CounterMap kls_counters;
  CounterMap kls_work;     // the second code map
  WideCounterMap kls_time; // the wide code map
  std::uint64_t stagnation_responses = 0;
  std::uint64_t counter_h = 0;
  std::uint64_t escalations = 0;
  std::uint64_t restarts = 0;
  std::array<std::uint64_t, 6> engine_counters_i{};
  std::uint64_t global_best_updates = 0;
  // Engine counters J.
  std::uint64_t duplicate_states = 0;
  std::uint64_t duplicate_hashes = 0;
  std::uint64_t novel_structures = 0;
  std::uint64_t repeated_structures = 0;
  std::uint64_t revisited_tours = 0;
  std::uint64_t learning_adjusted_candidates = 0;
  std::uint64_t learning_bias_suppressed = 0;
  std::uint64_t learning_bias_applied = 0;
  std::array<std::uint64_t, 7> stage_counters{};
  std::array<std::uint64_t, 4> engine_counters_k{};
  std::uint64_t learning_move_accepts = 0;
  std::uint64_t learning_move_rejects = 0;
  // Engine counters L.
  std::uint64_t elite_representatives_inserted = 0;
  std::uint64_t beam_band_admissions = 0;
  std::uint64_t raised_band_admissions = 0;
  std::uint64_t new_beam_moves = 0;
  std::uint64_t beam_order_changed_by_learning = 0;
  std::uint64_t beam_selections = 0;
  std::uint64_t adaptive_rejections = 0;
  std::uint64_t level_successes = 0;
  std::uint64_t band_level_moves = 0;
  std::uint64_t elite_entries = 0;
  std::uint64_t elite_distinct_structures = 0;
  std::uint64_t elite_niches = 0;
  std::uint64_t best_edge_updates = 0;
  std::uint64_t best_edge_count = 0;
  std::array<std::uint64_t, 4> counters_l{};
  ConfigEcho config_echo;
  std::array<std::uint64_t, 5> engine_counters_m{};
  // Also `move_operator_stats`; the sub-kind counts only for kind 6.
  std::map<OperatorKey, MoveOperatorStats> operator_stats;
  std::uint64_t adapter_candidate_pool_calls = 0;
  std::array<std::uint64_t, 7> engine_counters_n{};
  // Also `perturbation_stats`; the variant counts only for kind 5.
  std::map<PerturbationKey, OperatorStats> kind_stats;
  // Also `band_stats`.
  std::map<BandKey, OperatorStats> kind_band_stats;
  std::array<std::uint64_t, 2> maxima_p{};  // merged by unsigned maximum
  std::uint64_t maximum_q = 0;              // merged by unsigned maximum
  std::uint64_t parallel_candidate_batches = 0;
  std::uint64_t parallel_candidate_jobs = 0;
  std::array<std::uint64_t, 8> engine_counters_r{};
  // The final record's byte; merged with `config_echo`.
  std::uint8_t config_learning_enabled = 0;

  friend bool operator==(EngineDiagnostics const&, EngineDiagnostics const&) = default;
};

// Adds every count and timer of `source` into `destination`.
void add_stats(MoveOperatorStats& destination, MoveOperatorStats const& source);
void add_stats(OperatorStats& destination, OperatorStats const& source);

// Merges the source into the destination field by field; the source's maps
// are consumed.
void merge_run_diagnostics(EngineDiagnostics& destination, EngineDiagnostics&& source);

// Adds one task's counters: `best_gain` into `task_maximum`, c1..c8 into the
// KLS call block and six of them into the stage counters, and the three maps
// into `kls_counters`, `kls_work` and `kls_time`.
void merge_batch_counters(EngineDiagnostics& destination, TaskCounters const& task);

// Sums the wide and plain counters of the source; the sixteen words stay.
void add_counter_block(LearningCounterBlock& destination, LearningCounterBlock const& source);

// Add every (code, count) of the source into the destination (wrapping).
void merge_counter_map(CounterMap& destination, CounterMap const& source);
void merge_counter_map(WideCounterMap& destination, WideCounterMap const& source);
void merge_counter_map_consuming(CounterMap& destination, CounterMap&& source);
void merge_counter_map_consuming(WideCounterMap& destination, WideCounterMap&& source);

// The count under a KLS cooperation code, 0 when the code is absent.
[[nodiscard]] std::uint64_t kls_counter(EngineDiagnostics const& diagnostics, std::uint16_t code);

// A nanosecond timer as seconds: the nearest double divided by 1e9.
[[nodiscard]] double timer_seconds(uint128 nanos);

}  // namespace trovane
