/*
 * Turns a list of beam states into one batch of cooperation-step evaluations and returns the
 * improved states in their input order. `build_candidate_states` removes repeated tour hashes,
 * cuts the list to the evaluation and work limits, and splits any remaining work into equal
 * per-task shares. It then runs the tasks either one after another or spread over scoped threads.
 * Each task fills its own `CandidateOutcome` with the diagnostics of that one evaluation, and
 * these are merged into the run's diagnostics in task order.
 */
#include "core/candidate_states.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "common/rng.hpp"

namespace trovane {
namespace {

// The result is clamped at 0, so a limit that is already passed leaves nothing.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

void keep_first(std::vector<BeamState>& states, std::uint64_t count) {
  if (states.size() > count) states.erase(states.begin() + static_cast<std::ptrdiff_t>(count), states.end());
}

}  // namespace

std::vector<BeamState> build_candidate_states(SearchContext const& context, std::vector<BeamState> states,
                                              EngineConfig const& config, StopState& stop, std::uint64_t key,
                                              std::uint64_t iteration, std::uint64_t stagnation,
                                              CooperationKind kind, std::uint64_t budget, std::uint64_t& rng,
                                              EngineDiagnostics& diagnostics) {
  // Nothing is evaluated, and no random values are drawn, when the list is empty or the run has to
  // stop.
  if (states.empty()) return {};
  if (stop_check_full(stop, config, diagnostics)) return {};

  std::unordered_set<std::uint64_t> hashes;
  std::vector<BeamState> unique;
  unique.reserve(states.size());
  for (BeamState& state : states) {
    // The first state with each hash is kept, and the input order is preserved.
    if (hashes.insert(state.tour.hash).second) unique.push_back(std::move(state));
  }
  std::uint64_t const removed = states.size() - unique.size();
  if (removed > 0) {
    diagnostics.duplicate_states += removed;
    diagnostics.duplicate_hashes += removed;
  }
  states = std::move(unique);

  // The evaluation limit caps the total number of candidate states. For example, a limit of 500
  // with 480 used keeps at most 20 states.
  if (config.evaluation_limit) keep_first(states, saturating_sub(*config.evaluation_limit, diagnostics.candidate_states));
  std::uint64_t left = 0;
  if (config.work_limit) {
    // The work left also caps the number of tasks, so that each task gets at least one unit.
    left = saturating_sub(*config.work_limit, used_evaluations(diagnostics));
    keep_first(states, left);
  }
  std::uint64_t const n = states.size();
  if (n == 0) return {};

  std::uint64_t step_budget = budget;
  std::optional<std::uint64_t> share;
  if (config.work_limit) {
    // Each task gets an equal share of the work left, with a minimum of 1. For example, 60 units
    // over 12 tasks gives each task 5, and the step budget becomes min(budget, 5). Without a work
    // limit there is no share and the full budget applies.
    share = std::max<std::uint64_t>(1, left / n);
    step_budget = std::min(budget, *share);
  }

  std::vector<CandidateTask> tasks;
  tasks.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    CandidateTask task;
    task.state = std::move(states[i]);
    task.limits.remaining_evaluations = share;
    task.limits.step_budget = step_budget;
    // One random value is drawn per task, in task order, so `rng` advances by exactly the number
    // of tasks left after the cuts.
    task.request = CooperationRequest{key, iteration, i, stagnation, rng_next(rng), kind};
    task.index = i;
    task.kind = kind;
    tasks.push_back(std::move(task));
  }

  // The thread count is at least 1 and at most the number of tasks.
  std::uint64_t threads = std::max<std::uint64_t>(config.workers.batch_count(), 1);
  if (threads != 1) threads = std::min(n, threads);
  std::vector<CandidateOutcome> outcomes;
  if (threads < 2) {
    outcomes = run_candidate_batch_sequential(context, std::move(tasks), stop.clock);
  } else {
    ++diagnostics.parallel_candidate_batches;
    diagnostics.parallel_candidate_jobs += n;
    ParallelBatchResult batch = run_candidate_batch_parallel(context, std::move(tasks), threads, stop.clock);
    diagnostics.parallel_overhead_nanos += batch.overhead_nanos;
    outcomes = std::move(batch.outcomes);
  }
  // Outcomes are large records: sort only when the threads left them out of order.
  auto const by_index = [](CandidateOutcome const& a, CandidateOutcome const& b) { return a.index < b.index; };
  if (!std::is_sorted(outcomes.begin(), outcomes.end(), by_index)) {
    std::stable_sort(outcomes.begin(), outcomes.end(), by_index);
  }

  std::vector<BeamState> result;
  result.reserve(outcomes.size());
  for (CandidateOutcome& outcome : outcomes) {
    // Outcomes arrive in index order, so diagnostics merge and states return in input order.
    merge_run_diagnostics(diagnostics, std::move(outcome.diagnostics));
    result.push_back(std::move(outcome.state));
  }
  return result;
}

namespace {

// Fills a default-constructed outcome in place: outcomes are large records,
// and a batch builds them straight in its reserved vector instead of moving
// each one there.
void evaluate_candidate_task_into(CandidateOutcome& outcome, SearchContext const& context, CandidateTask&& task,
                                  MonotonicClock clock) {
  // The time measured includes only the cooperation step; the diagnostics bookkeeping after it is
  // not timed.
  MonotonicInstant const start = clock();
  CooperationOutcome step = run_cooperation_step(context, task.state.tour, task.limits, task.request, clock);
  uint128 const elapsed = nanos_since(clock, start);

  EngineDiagnostics& d = outcome.diagnostics;
  d.candidate_states = 1;
  d.local_search_calls = 1;
  d.local_search_improvements = step.improved_calls;
  d.local_search_failures = step.failed;
  // An overrun is flagged when the step used more work units than this task's share allowed;
  // without a share it is never flagged.
  d.task_limit_overruns =
      task.limits.remaining_evaluations && step.work_units > *task.limits.remaining_evaluations ? 1 : 0;
  merge_batch_counters(d, step.counters);
  if (task.kind == CooperationKind::Scout) {
    d.scout_evaluations += step.work_units;
    d.scout_local_search_nanos += elapsed;
  } else {
    d.intensify_evaluations += step.work_units;
    d.intensify_local_search_nanos += elapsed;
  }
  // Only the tour is replaced; every other field of the state comes from the task.
  outcome.state = std::move(task.state);
  outcome.state.tour = std::move(step.tour);
  outcome.index = task.index;
}

}  // namespace

CandidateOutcome evaluate_candidate_task(SearchContext const& context, CandidateTask task, MonotonicClock clock) {
  CandidateOutcome outcome;
  evaluate_candidate_task_into(outcome, context, std::move(task), clock);
  return outcome;
}

std::vector<CandidateOutcome> run_candidate_batch_sequential(SearchContext const& context,
                                                             std::vector<CandidateTask> tasks, MonotonicClock clock) {
  std::vector<CandidateOutcome> outcomes;
  outcomes.reserve(tasks.size());
  for (CandidateTask& task : tasks) {
    evaluate_candidate_task_into(outcomes.emplace_back(), context, std::move(task), clock);
  }
  return outcomes;
}

BatchThreadResult run_batch_thread(std::vector<CandidateTask> bucket, SearchContext const& context,
                                   MonotonicClock clock) {
  // Elapsed time covers the whole bucket, and the parallel batch uses it to find its longest
  // thread.
  MonotonicInstant const start = clock();
  BatchThreadResult result;
  result.outcomes = run_candidate_batch_sequential(context, std::move(bucket), clock);
  result.elapsed_nanos = nanos_since(clock, start);
  return result;
}

ParallelBatchResult run_candidate_batch_parallel(SearchContext const& context, std::vector<CandidateTask> tasks,
                                                 std::uint64_t threads, MonotonicClock clock) {
  MonotonicInstant const batch_start = clock();
  threads = std::max<std::uint64_t>(threads, 1);
  std::vector<std::vector<CandidateTask>> buckets(threads);
  // Tasks are dealt out round-robin. For example, 5 tasks on 2 threads give bucket 0 tasks {0, 2,
  // 4} and bucket 1 tasks {1, 3}.
  for (CandidateTask& task : tasks) buckets[task.index % threads].push_back(std::move(task));

  // Each thread writes only its own slot in `results` and `failures`, so the threads share no
  // element.
  std::vector<BatchThreadResult> results(threads);
  // What a bucket's thread threw (memory ran out), thrown again here after
  // the join, so that it reaches the caller instead of ending the process.
  std::vector<std::exception_ptr> failures(threads);
  {
    // Joined in start order when the scope ends; a bucket whose thread cannot
    // be started is evaluated here instead, with the same result.
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::uint64_t b = 0; b < threads; ++b) {
      // Empty buckets start no thread and keep a default result, with no outcomes and zero elapsed
      // time.
      if (buckets[b].empty()) continue;
      try {
        workers.emplace_back([&context, &results, &buckets, &failures, b, clock] {
          try {
            results[b] = run_batch_thread(std::move(buckets[b]), context, clock);
          } catch (...) {
            failures[b] = std::current_exception();
          }
        });
      } catch (std::system_error const&) {
        // The task has not moved the bucket yet when thread creation fails, so the bucket is still
        // whole here.
        results[b] = run_batch_thread(std::move(buckets[b]), context, clock);
      }
    }
    for (std::jthread& worker : workers) worker.join();
  }
  // Only the exception of the lowest-numbered failed bucket propagates; any others are dropped.
  for (std::exception_ptr const& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }

  ParallelBatchResult batch;
  uint128 longest = 0;
  for (BatchThreadResult& result : results) {
    longest = std::max(longest, result.elapsed_nanos);
    for (CandidateOutcome& outcome : result.outcomes) batch.outcomes.push_back(std::move(outcome));
  }
  // Buckets interleave the indices, so this sort restores the input order.
  std::stable_sort(batch.outcomes.begin(), batch.outcomes.end(),
                   [](CandidateOutcome const& a, CandidateOutcome const& b) { return a.index < b.index; });
  uint128 const total = nanos_since(clock, batch_start);
  // Overhead is the batch wall time beyond its slowest thread, clamped at 0. For example, 12 ms in
  // total with a slowest thread of 9 ms gives 3 ms.
  batch.overhead_nanos = total > longest ? total - longest : 0;
  return batch;
}

}  // namespace trovane
