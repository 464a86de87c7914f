/*
 * Tests build_candidate_states, which drops repeated input states, runs each remaining state as a
 * cooperation request on a sequential or parallel batch, and folds the outcomes and counters into
 * diagnostics and the random generator. The batch runners are also tested on their own. The
 * fixture defaults to a two-opt test double and a test clock, so results can be compared exactly
 * across worker counts. The full-polish cost cache in the context persists between calls, so tests
 * clear it before runs they compare.
 */
#include "core/candidate_states.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "common/rng.hpp"
#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

class BatchFixture : public ::testing::Test {
 protected:
  // kls_ is declared before context_, so it is initialized first and can be handed to
  // make_context.
  explicit BatchFixture(std::shared_ptr<KlsCooperationAccess> kls = std::make_shared<testing::TwoOptKls>())
      : metric_(testing::random_points(24, 41)),
        kls_(std::move(kls)),
        context_(testing::make_context(metric_, testing::nearest_graph(metric_, 6), testing::run_test_settings(), kls_)) {
    // The stop state starts unstopped at the test clock's reading; tests pass it by reference and
    // may find it marked afterwards.
    stop_ = StopState{testing::test_clock(), false, &testing::test_clock};
  }
  std::vector<BeamState> states(std::vector<std::uint64_t> const& seeds) const {
    std::vector<BeamState> out;
    for (std::uint64_t seed : seeds) {
      BeamState s;
      s.tour = testing::shuffled_tour(context_.metric(), seed);
      s.identity = seed;
      out.push_back(s);
    }
    return out;
  }
  // Only the second count passed to from_counts varies between tests; it sets how many batch
  // workers a run may use.
  EngineConfig with_batch_workers(std::uint64_t workers) const {
    EngineConfig config;
    config.workers = RunBatchWorkers::from_counts(1, workers);
    return config;
  }

  Metric metric_;
  std::shared_ptr<KlsCooperationAccess> kls_;
  SearchContext context_;
  StopState stop_;
};

TEST_F(BatchFixture, WorkedExampleDropsTheRepeatAndRunsOnTwoThreads) {
  // Seeds 1, 2, 2 repeat both identity and tour in the third state, so it counts as a duplicate
  // state and hash, and the two results keep input order. Four workers for two states give one
  // batch of two jobs.
  std::vector<BeamState> input = states({1, 2, 2});
  EngineDiagnostics diagnostics;
  std::uint64_t rng = 99;
  auto result = build_candidate_states(context_, input, with_batch_workers(4), stop_, 0, 3, 0,
                                       CooperationKind::Scout, 8, rng, diagnostics);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].identity, 1u);
  EXPECT_EQ(result[1].identity, 2u);
  EXPECT_EQ(diagnostics.duplicate_states, 1u);
  EXPECT_EQ(diagnostics.duplicate_hashes, 1u);
  EXPECT_EQ(diagnostics.parallel_candidate_batches, 1u);
  EXPECT_EQ(diagnostics.parallel_candidate_jobs, 2u);
  // Scouting is off by default: both requests are skipped but still counted as states.
  EXPECT_EQ(diagnostics.candidate_states, 2u);
  EXPECT_EQ(diagnostics.local_search_calls, 2u);
  EXPECT_EQ(kls_counter(diagnostics, kKlsSkippedRequests), 2u);
  // A skipped request hands back the input tour unchanged.
  EXPECT_EQ(result[0].tour.hash, input[0].tour.hash);
}

TEST_F(BatchFixture, SequentialAndParallelGiveTheSameList) {
  std::vector<std::vector<std::uint64_t>> hashes;
  std::vector<std::uint64_t> generators;
  std::vector<EngineDiagnostics> all;
  for (std::uint64_t workers : {1u, 2u, 3u, 8u}) {
    // The shared cost cache is cleared so each worker count starts from the same cache.
    context_.full_polish_costs->costs.clear();
    EngineDiagnostics diagnostics;
    std::uint64_t rng = 5;
    StopState stop = stop_;
    auto result = build_candidate_states(context_, states({3, 4, 5, 6, 7}), with_batch_workers(workers), stop, 2,
                                         16, 0, CooperationKind::Intensify, 4, rng, diagnostics);
    std::vector<std::uint64_t> h;
    for (auto const& s : result) h.push_back(s.tour.hash);
    hashes.push_back(h);
    generators.push_back(rng);
    // Counters tied to threading, overhead and timing are zeroed, so only the counters that must
    // match across worker counts are compared.
    diagnostics.parallel_candidate_batches = diagnostics.parallel_candidate_jobs = 0;
    diagnostics.parallel_overhead_nanos = 0;
    diagnostics.kls_time.clear();
    all.push_back(diagnostics);
  }
  std::uint64_t expected_rng = 5;
  // The generator must end five draws past 5, one per input state, whatever the worker count.
  for (int i = 0; i < 5; ++i) (void)rng_next(expected_rng);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashes[i], hashes[0]);
    EXPECT_EQ(generators[i], expected_rng);
    EXPECT_EQ(all[i], all[0]);
  }
  EXPECT_EQ(all[0].candidate_states, 5u);
  EXPECT_GT(all[0].intensify_evaluations, 0u);
}

TEST_F(BatchFixture, ParallelBatchDealsTasksByIndex) {
  std::vector<CandidateTask> tasks;
  for (std::uint64_t i = 0; i < 5; ++i) {
    CandidateTask task;
    task.state = states({i + 10})[0];
    task.limits.step_budget = 2;
    task.request = CooperationRequest{0, 0, i, 0, 0, CooperationKind::Kick};
    task.index = i;
    task.kind = CooperationKind::Kick;
    tasks.push_back(std::move(task));
  }
  auto sequential = run_candidate_batch_sequential(context_, tasks, &testing::test_clock);
  // The cache is cleared again so the parallel run starts from the same state as the sequential
  // one.
  context_.full_polish_costs->costs.clear();
  auto parallel = run_candidate_batch_parallel(context_, tasks, 2, &testing::test_clock);
  // Outcomes come back ordered by task index and match the sequential hashes, each counting one
  // candidate state.
  ASSERT_EQ(parallel.outcomes.size(), 5u);
  EXPECT_EQ(parallel.overhead_nanos, 0u);  // the test clock does not move
  for (std::uint64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(parallel.outcomes[i].index, i);
    EXPECT_EQ(parallel.outcomes[i].state.tour.hash, sequential[i].state.tour.hash);
    EXPECT_EQ(parallel.outcomes[i].diagnostics.candidate_states, 1u);
  }
  // Kicks below rank 0 are skipped and keep their tour.
  EXPECT_EQ(parallel.outcomes[1].state.tour.hash, tasks[1].state.tour.hash);
}

TEST_F(BatchFixture, EvaluationLimitSharesWhatIsLeft) {
  struct Case {
    std::uint64_t left;
    std::uint64_t evaluated;
    std::uint64_t share;
  };
  // work_limit 100 with intensify_evaluations preset to 100 - left leaves `left` units. With 10
  // left, all four states run with a polish budget of 2 each; with 3 left, only three run, with a
  // budget of 1 each.
  for (Case const& c : std::vector<Case>{{10, 4, 2}, {3, 3, 1}}) {
    auto kls = std::make_shared<testing::FakeKls>();
    SearchContext context = testing::make_context(metric_, testing::nearest_graph(metric_, 6),
                                                  testing::run_test_settings(), kls);
    EngineConfig config;
    config.work_limit = 100;
    EngineDiagnostics diagnostics;
    diagnostics.intensify_evaluations = 100 - c.left;
    std::uint64_t rng = 1;
    StopState stop = stop_;
    auto result = build_candidate_states(context, states({1, 2, 3, 4}), config, stop, 0, 16, 0,
                                         CooperationKind::Intensify, 8, rng, diagnostics);
    EXPECT_EQ(result.size(), c.evaluated);
    EXPECT_EQ(diagnostics.candidate_states, c.evaluated);
    for (auto const& call : kls->polish_calls) EXPECT_EQ(call.budget, c.share);
  }
}

TEST_F(BatchFixture, EmptyListAndStoppedRunGiveNothing) {
  EngineDiagnostics diagnostics;
  std::uint64_t rng = 7;
  // An empty list returns at once, leaving the diagnostics and the generator untouched.
  EXPECT_TRUE(build_candidate_states(context_, {}, EngineConfig{}, stop_, 0, 0, 0, CooperationKind::Scout, 1, rng,
                                     diagnostics)
                  .empty());
  EXPECT_EQ(diagnostics, EngineDiagnostics{});
  EXPECT_EQ(rng, 7u);

  EngineConfig limited;
  limited.evaluation_limit = 2;
  // With candidate_states already at the limit of 2, no state is built: the call records one limit
  // hit and marks the limit stop on stop_.
  diagnostics.candidate_states = 2;
  EXPECT_TRUE(build_candidate_states(context_, states({1}), limited, stop_, 0, 0, 0, CooperationKind::Scout, 1, rng,
                                     diagnostics)
                  .empty());
  EXPECT_EQ(diagnostics.evaluation_limit_hits, 1u);
  EXPECT_TRUE(stop_.limit_stop_recorded);
}

}  // namespace
}  // namespace trovane
