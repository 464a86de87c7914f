// Candidate-state construction and batch evaluation: a list of candidate
// states becomes one batch of KLS cooperation tasks, evaluated on the run's
// thread or on scoped batch threads, and comes back evaluated in input order
// with its diagnostics merged into the run's.
// Called by the run loop after expansion, in intensification and on kicks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cooperation_step.hpp"
#include "core/engine_config.hpp"
#include "core/engine_diagnostics.hpp"
#include "core/engine_records.hpp"
#include "core/run_limits.hpp"
#include "core/search_context.hpp"

namespace trovane {

// One evaluation of a batch.
struct CandidateTask {
  BeamState state;            // its tour is the tour to improve
  LocalSearchLimits limits;
  CooperationRequest request;
  std::uint64_t index = 0;    // position in the batch; equals the request's rank
  CooperationKind kind = CooperationKind::Scout;  // selects the counters the evaluation feeds
};

struct CandidateOutcome {
  EngineDiagnostics diagnostics;  // of this one evaluation
  BeamState state;                // the task's state with the step's tour
  std::uint64_t index = 0;
};

// Drops repeated tours, cuts the list to what the run's limits allow, draws
// one random value per task from `rng`, evaluates the batch and returns the
// evaluated states in input order. Empty when the list is empty or the run
// has to stop.
[[nodiscard]] std::vector<BeamState> build_candidate_states(SearchContext const& context,
                                                            std::vector<BeamState> states,
                                                            EngineConfig const& config, StopState& stop,
                                                            std::uint64_t key, std::uint64_t iteration,
                                                            std::uint64_t stagnation, CooperationKind kind,
                                                            std::uint64_t budget, std::uint64_t& rng,
                                                            EngineDiagnostics& diagnostics);

// Evaluates one task.
[[nodiscard]] CandidateOutcome evaluate_candidate_task(SearchContext const& context, CandidateTask task,
                                                       MonotonicClock clock = &steady_now);

// The tasks one after the other on the calling thread, in task order.
[[nodiscard]] std::vector<CandidateOutcome> run_candidate_batch_sequential(SearchContext const& context,
                                                                           std::vector<CandidateTask> tasks,
                                                                           MonotonicClock clock = &steady_now);

struct ParallelBatchResult {
  std::vector<CandidateOutcome> outcomes;  // ascending task index
  uint128 overhead_nanos = 0;              // batch wall time beyond its longest thread
};

// Task i goes to bucket i mod `threads`; one scoped thread per non-empty
// bucket (a bucket whose thread cannot start runs on the calling thread).
[[nodiscard]] ParallelBatchResult run_candidate_batch_parallel(SearchContext const& context,
                                                               std::vector<CandidateTask> tasks,
                                                               std::uint64_t threads,
                                                               MonotonicClock clock = &steady_now);

struct BatchThreadResult {
  std::vector<CandidateOutcome> outcomes;  // in bucket order
  uint128 elapsed_nanos = 0;
};

// The body of one batch thread.
[[nodiscard]] BatchThreadResult run_batch_thread(std::vector<CandidateTask> bucket, SearchContext const& context,
                                                 MonotonicClock clock = &steady_now);

}  // namespace trovane
