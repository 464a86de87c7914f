// EngineConfig: the complete configuration of one run of the refined engine.
// Settings resolution fills one per solve; the run configuration step
// normalises it and derives each run's copy; the run loop and its phases read it.
// Other documents of this system name several fields differently; each field's
// comment lists those names so that readers of either text find it here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace trovane {

// A wall-clock budget: whole seconds plus the remaining nanoseconds.
struct WallDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1000000000

  friend bool operator==(WallDuration const&, WallDuration const&) = default;
};

// How runs and candidate batches are spread over threads.
// Also known as `parallelism` (sequential, runs(n), batches(n),
// runs_and_batches(r, b)) and as the run/batch parallelism tag (bit 0 set when
// the run-worker count differs from 1, bit 1 when the batch-worker count does).
struct RunBatchWorkers {
  enum class Kind : std::uint8_t {
    Sequential = 0,     // run and batch workers both 1
    RunParallel = 1,    // run workers != 1, batch workers 1
    BatchParallel = 2,  // run workers 1, batch workers != 1
    Both = 3,           // both differ from 1
  };
  Kind kind = Kind::Sequential;
  std::uint64_t run_workers = 1;    // meaningful for RunParallel and Both
  std::uint64_t batch_workers = 1;  // meaningful for BatchParallel and Both

  // The variant that the resolved run and batch worker counts select.
  [[nodiscard]] static RunBatchWorkers from_counts(std::uint64_t run, std::uint64_t batch) {
    RunBatchWorkers w;
    bool const runs = run != 1;
    bool const batches = batch != 1;
    w.kind = runs ? (batches ? Kind::Both : Kind::RunParallel)
                  : (batches ? Kind::BatchParallel : Kind::Sequential);
    w.run_workers = runs ? run : 1;
    w.batch_workers = batches ? batch : 1;
    return w;
  }
  // Number of run threads the multi-run driver may use (1 without a run part).
  [[nodiscard]] std::uint64_t run_count() const {
    return (kind == Kind::RunParallel || kind == Kind::Both) ? run_workers : 1;
  }
  // Number of candidate-batch threads (1 without a batch part).
  [[nodiscard]] std::uint64_t batch_count() const {
    return (kind == Kind::BatchParallel || kind == Kind::Both) ? batch_workers : 1;
  }
  // Bit 0: a run part is present; bit 1: a batch part is present.
  [[nodiscard]] std::uint64_t tag() const { return static_cast<std::uint64_t>(kind); }

  friend bool operator==(RunBatchWorkers const&, RunBatchWorkers const&) = default;
};

// The optional block of three optional ordered maps (keyed by the operator
// word) and further data. No configuration this system builds carries it; it is
// copied deeply with the record. Also known as `inherited_tables`.
struct OptionalMapBlock {
  std::optional<std::map<std::uint32_t, std::uint64_t>> first;
  std::optional<std::map<std::uint32_t, std::uint64_t>> second;
  std::optional<std::map<std::uint32_t, std::uint64_t>> third;
  std::vector<std::uint64_t> further;

  friend bool operator==(OptionalMapBlock const&, OptionalMapBlock const&) = default;
};

// An object shared by reference count and handed to the recording of operator
// outcomes. No configuration this system builds carries one.
class OutcomeObserver {
 public:
  virtual ~OutcomeObserver() = default;
};

// Field order is the documented order. Counts are u64, shares u32 parts per
// million (1000000 = 100 %), flags bool. Values that differ per profile are
// given here with the balanced profile's value; settings resolution stores the
// resolved profile's value.
struct EngineConfig {
  // Bound on the diagnostics' `candidate_states`. Also `candidate_state_limit`.
  std::optional<std::uint64_t> evaluation_limit;
  // Bound on the saturating sum of scout, intensify and final-polish
  // evaluations. Also `local_search_evaluation_limit`.
  std::optional<std::uint64_t> work_limit;
  // Also `inherited_tables`. Copied deeply.
  std::optional<OptionalMapBlock> optional_maps;
  // From `runtime.workers`. Also `parallelism` / the run/batch parallelism tag.
  RunBatchWorkers workers;
  // From `runtime.max_seconds`. Also `time_limit` / the wall-clock budget.
  std::optional<WallDuration> max_seconds;
  std::uint64_t runs = 4;                   // fast 1, balanced 4, heavy 11
  std::uint64_t iterations = 128;           // fast 24, balanced 128, heavy 160
  std::uint64_t no_improvement_limit = 24;  // fast 8, balanced 24, heavy 24
  std::uint64_t beam_width = 4;             // fast 2, balanced 4, heavy 6
  std::uint64_t beam_elite_slots = 1;
  std::uint64_t candidates_per_state = 7;   // fast 3, balanced 7, heavy 8
  std::uint64_t moves_per_candidate = 6;    // fast 3, balanced 6, heavy 6
  std::uint64_t structure_key_width = 32;   // fast 12, balanced 32, heavy 32
  std::uint64_t reorder_period = 1;
  std::uint64_t scout_budget = 256;         // fast 32
  std::uint64_t intensify_budget = 2000;    // fast 128
  // Also `recombination_group_size`.
  std::uint64_t scout_branch_threshold = 3;
  std::uint64_t kick_strength = 2;          // fast 1
  std::uint64_t escalation_cap = 4;
  // 0 disables restarts. Also `restart_threshold`.
  std::uint64_t restart_escalation = 3;
  double acceptance_tolerance = 0.025;
  // Also `round_iterations`.
  std::uint64_t lockstep_iterations = 8;
  // Also `diversify_jitter`.
  std::uint64_t diversification_jitter = 1;
  std::uint64_t tuning_b = 8;  // no reader
  // Also `batch_snapshot_period`.
  std::uint64_t learning_snapshot_limit = 8;
  std::uint64_t tuning_c = 0;  // no reader
  // Also `learning_refresh_period`.
  std::uint64_t learning_refresh_period_floor = 0;
  std::uint64_t tuning_d = 1;  // no reader
  std::uint64_t tuning_e = 1;  // no reader
  std::uint64_t tuning_f = 0;  // no reader
  // Also `learning_refresh_max_period`.
  std::uint64_t learning_refresh_period_cap = 0;
  std::uint64_t tuning_g = 0;     // no reader
  std::uint64_t tuning_h = 512;   // no reader
  std::uint64_t tuning_i = 2048;  // no reader
  // Also `run_table_capacity` and `recent_structure_capacity`.
  std::uint64_t recent_set_capacity = 4096;
  std::uint64_t learning_capacity = 65536;
  // Also `pair_statistics_capacity`.
  std::uint64_t pair_stats_capacity = 4096;
  std::uint64_t elite_capacity = 64;
  std::uint64_t recombination_candidate_limit = 2;  // fast 1
  std::uint64_t tuning_j = 16;  // no reader
  // Also `shared_observer`. Shared, never duplicated, by copies.
  std::shared_ptr<OutcomeObserver> outcome_observer;
  // Base seed (`runtime.seed`).
  std::uint64_t seed = 1;
  // Also `kept_fraction_ppm`.
  std::uint32_t scout_share_ppm = 500000;
  // Also `outcome_fraction_ppm` and `level_threshold_ppm`.
  std::uint32_t outcome_share_ppm = 200000;
  // Also `admission_fraction_ppm`.
  std::uint32_t learning_quota_ppm = 250000;
  // Also `stagnation_fraction_ppm`.
  std::uint32_t perturbation_share_cap_ppm = 500000;
  // Also `group_recombination`.
  bool scout_branch_enabled = false;
  bool adaptive_acceptance_enabled = true;
  bool learning_enabled = true;  // fast false
  bool diversify_runs = false;
  // Also `learning_refresh_enabled`.
  bool learning_snapshot_enabled = false;
  // Also `fractional_admission`.
  bool learning_quota_enabled = true;
  // Also `batch_learning_refresh`.
  bool learning_snapshot_in_scout = false;
  // Also `batch_learning_snapshot`.
  bool learning_snapshot_flag = false;
  // Also `band_priorities`.
  bool band_priority_selection = true;
  // Also `extra_perturbation`.
  bool second_pass_enabled = false;
  // 0 independent runs, 1 lock-step runs, 2 sequential learning.
  std::uint8_t run_mode = 0;
  bool tuning_flag = true;  // no reader
  std::uint8_t learning_refresh_mode = 2;
};

// A deep copy: the optional maps are copied, the outcome observer is shared.
[[nodiscard]] inline EngineConfig clone_engine_config(EngineConfig const& config) {
  return config;  // the members' own copies are already deep except the shared observer
}

}  // namespace trovane
