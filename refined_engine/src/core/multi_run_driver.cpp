/*
 * Runs the configured number of searches, either in the calling thread or split into batches on
 * separate threads, and reduces them to one outcome. perform_runs deals run indices round-robin to
 * batches and gives each batch its own configuration clone, the seeds, the shared stop state and
 * the context. It then joins the threads and collects the results in run-index order.
 * run_refined_search_with normalises the configuration, calls perform_runs, merges every run's
 * diagnostics and picks the highest-scoring run. It reports a run's engine error or a task-limit
 * overrun before returning the winner's tour, beam and score.
 */
#include "core/multi_run_driver.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/run_config.hpp"

namespace trovane {
namespace {

std::vector<RunResult> perform_runs(SearchContext const& context, std::vector<Tour> const& seeds,
                                    EngineConfig const& config, StopState const& stop, RunLoop const& loop) {
  std::uint64_t const runs = config.runs;
  std::uint64_t const batches = run_batch_count(config);
  auto const batch_of = [&](std::uint64_t b) {
    RunBatch batch;
    batch.config = clone_engine_config(config);
    // Run indices are dealt round-robin; with runs 10 and batches 4, batch 1 gets runs 1, 5 and 9,
    // so every index lands in exactly one batch.
    for (std::uint64_t i = b; i < runs; i += batches) batch.run_indices.push_back(i);
    batch.seeds = seeds;
    batch.stop = stop;
    batch.context = &context;
    return batch;
  };

  // With fewer than two runs or one batch, the single batch 0 holds every run index and runs in
  // the calling thread, with no threads created.
  if (runs < 2 || batches < 2) return run_batch(batch_of(0), loop);

  std::vector<std::vector<RunResult>> per_batch(batches);
  // What a batch's thread threw (memory ran out), thrown again here after
  // the join, so that it reaches the caller instead of ending the process.
  std::vector<std::exception_ptr> failures(batches);
  {
    // Joined in start order when the scope ends. A batch whose thread cannot
    // be started runs here instead; results are the same by design.
    std::vector<std::jthread> threads;
    threads.reserve(batches);
    for (std::uint64_t b = 0; b < batches; ++b) {
      RunBatch batch = batch_of(b);
      try {
        threads.emplace_back(
            [&per_batch, &failures, &loop, b](RunBatch owned) {
              try {
                per_batch[b] = run_batch(std::move(owned), loop);
              } catch (...) {
                failures[b] = std::current_exception();
              }
            },
            std::move(batch));
      } catch (std::system_error const&) {
        // The batch is rebuilt with batch_of rather than reused, because it was passed by move
        // into the failed emplace_back.
        per_batch[b] = run_batch(batch_of(b), loop);
      }
    }
    for (std::jthread& thread : threads) thread.join();
  }
  // All threads are joined by now; the failure of the lowest-numbered batch is rethrown, and the
  // results of the other batches are dropped.
  for (std::exception_ptr const& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  std::vector<RunResult> results;
  results.reserve(runs);
  for (std::vector<RunResult>& batch : per_batch) {
    for (RunResult& result : batch) results.push_back(std::move(result));
  }
  // Sorting by run index makes the order independent of how runs were spread over batches.
  std::stable_sort(results.begin(), results.end(),
                   [](RunResult const& a, RunResult const& b) { return a.run_index < b.run_index; });
  return results;
}

}  // namespace

// Each batch ends up with at least one run when runs is at least 1.
std::uint64_t run_batch_count(EngineConfig const& config) noexcept {
  std::uint64_t const workers = config.workers.run_count();
  if (workers == 1) return 1;
  // For example, runs 10 and 4 workers give 4 batches, and runs 3 with 8 workers give 3. A worker
  // count of 0 gives min(runs, 1), and runs 0 gives 1.
  return std::min(std::max<std::uint64_t>(config.runs, 1), std::max<std::uint64_t>(workers, 1));
}

Result<RefinedSearchOutcome, RefinedEngineError> run_refined_search_with(SearchContext const& context,
                                                                         std::vector<Tour> seeds,
                                                                         EngineConfig config, RunLoop loop,
                                                                         MonotonicClock clock) {
  // Without a seed tour no run can start, so this returns before any clock reading or thread.
  if (seeds.empty()) return fail(RefinedEngineError::EmptySeeds);
  EngineConfig const working = normalize_refined_settings(config);
  StopState const stop{clock(), false, clock};
  std::vector<RunResult> results = perform_runs(context, seeds, working, stop, loop);
  // The seeds are no longer needed once every batch has taken its copy, so their memory is
  // released before the merge.
  seeds.clear();

  EngineDiagnostics aggregate;
  std::optional<std::size_t> winner;
  std::optional<RefinedEngineError> engine_error;
  for (std::size_t i = 0; i < results.size(); ++i) {
    merge_run_diagnostics(aggregate, std::move(results[i].diagnostics));
    // A strict comparison keeps the earliest run index among equal best scores, because results
    // are in run-index order.
    if (!winner || results[i].best.score > results[winner.value()].best.score) winner = i;
    // Only the first engine error in run-index order is kept and reported.
    if (results[i].engine_error && !engine_error) engine_error = results[i].engine_error;
  }
  RunResult& best = results[winner.value()];
  aggregate.config_echo.config_beam_width = best.config.beam_width;
  aggregate.config_echo.config_candidates_per_state = best.config.candidates_per_state;
  aggregate.config_echo.config_kick_strength = best.config.kick_strength;
  aggregate.config_echo.config_no_improvement_limit = best.config.no_improvement_limit;
  aggregate.config_learning_enabled = best.config.learning_enabled ? 1 : 0;

  // An engine error takes precedence over a task-limit overrun. On either failure the merged
  // diagnostics and the winner are discarded.
  if (engine_error) return fail(*engine_error);
  if (aggregate.task_limit_overruns != 0) return fail(RefinedEngineError::LocalSearchEvaluationLimitExceeded);

  RefinedSearchOutcome outcome;
  outcome.diagnostics = std::move(aggregate);
  outcome.best_tour = best.best.tour;
  outcome.best_beam = std::move(best.beam);
  outcome.best_score = best.best.score;
  return outcome;
}

}  // namespace trovane
