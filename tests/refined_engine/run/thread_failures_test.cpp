// An exception thrown on one of the engine's threads (memory running out in
// a run or in a candidate evaluation) reaches the caller after every thread
// has been joined, instead of ending the process.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "core/candidate_states.hpp"
#include "core/multi_run_driver.hpp"
#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

// Runs out of memory on every polish request made from a thread other than
// `home`.
class ThrowingKls final : public KlsCooperationAccess {
 public:
  explicit ThrowingKls(std::thread::id home) : home_(home) {}
  TspResult<KlsPolishResult> polish_tour(Tour const& tour, Metric const&, std::uint32_t, std::uint64_t,
                                         std::uint64_t) override {
    if (std::this_thread::get_id() != home_) throw std::bad_alloc();
    return KlsPolishResult{tour, 0, 0, 0, false};
  }
  TspResult<KlsGpx2Result> gpx2_recombine(std::span<const std::uint64_t>, std::int64_t,
                                          std::span<const std::uint64_t>, std::int64_t, Metric const&) override {
    return fail(TspError::kls_bridge("recombination is not available in this double"));
  }
  void record_bridge_failure(TspError const&) override {}

 private:
  std::thread::id home_;
};

TEST(EngineThreadFailures, RunThreadThrowsOnTheCaller) {
  Metric const metric = testing::random_points(24, 61);
  auto kls = std::make_shared<testing::TwoOptKls>();
  SearchContext const context =
      testing::make_context(metric, testing::nearest_graph(metric, 6), testing::run_test_settings(), kls);
  std::vector<Tour> const seeds = {testing::shuffled_tour(context.metric(), 1)};
  EngineConfig config;
  config.runs = 4;
  config.iterations = 2;
  config.workers = RunBatchWorkers::from_counts(2, 1);
  std::atomic<int> finished{0};
  RunLoop const loop = [&](RunState& state, SearchContext const&, std::uint64_t) {
    if (state.run_index == 1) throw std::bad_alloc();
    ++finished;
  };
  EXPECT_THROW((void)run_refined_search_with(context, seeds, config, loop, &testing::test_clock), std::bad_alloc);
  // The other batch ran to its end before the exception was passed on.
  EXPECT_GE(finished.load(), 2);
}

TEST(EngineThreadFailures, CandidateThreadThrowsOnTheCaller) {
  Metric const metric = testing::random_points(24, 41);
  auto kls = std::make_shared<ThrowingKls>(std::this_thread::get_id());
  SearchContext const context =
      testing::make_context(metric, testing::nearest_graph(metric, 6), testing::run_test_settings(), kls);
  std::vector<CandidateTask> tasks;
  for (std::uint64_t i = 0; i < 4; ++i) {
    CandidateTask task;
    task.state.tour = testing::shuffled_tour(context.metric(), i + 10);
    task.state.identity = i + 10;
    task.limits.step_budget = 2;
    task.request = CooperationRequest{0, 0, i, 0, 0, CooperationKind::Intensify};
    tasks.push_back(std::move(task));
  }
  EXPECT_THROW((void)run_candidate_batch_parallel(context, tasks, 2, &testing::test_clock), std::bad_alloc);
}

}  // namespace
}  // namespace trovane
