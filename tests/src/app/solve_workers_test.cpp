// The solve driver with KLS worker processes (the worker mode alone, from
// kls_worker_host) and an engine double that polishes and recombines its
// seeds through the solve's KLS access: the pool beside the in-process
// engine, the hybrid_refined seed race, and that no worker process and no
// temporary file outlives a solve.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/rng.hpp"
#include "kls_bridge/kls_settings.hpp"
#include "protocol/request_problem_file.hpp"
#include "solve_pipeline.hpp"
#include "tests/src/app/uniform_points.hpp"
#include "tests/src/common/private_tmpdir.hpp"
#include "tests/src/common/child_processes.hpp"

namespace trovane {
namespace {

using trovane_test::live_children;

namespace fs = std::filesystem;

// Polishes the seeds and recombines the two best through KLS; answers with
// the cheapest tour seen. Failures are recorded, as the engine does.
RefinedSearchFn kls_engine_double() {
    return [](SearchContext const& context, std::vector<Tour> seeds,
              EngineConfig) -> Result<RefinedSearchOutcome, RefinedEngineError> {
        RefinedSearchOutcome out;
        out.best_tour = seeds.front();
        std::vector<Tour> polished;
        for (std::size_t k = 0; k < seeds.size() && k < 4; ++k) {
            auto result = context.kls->polish_tour(seeds[k], context.metric(), k % 2 == 0 ? 3 : 2, 2000, 0);
            if (!result) {
                context.kls->record_bridge_failure(result.error());
                continue;
            }
            polished.push_back(result->tour);
            if (result->tour.cost < out.best_tour.cost) out.best_tour = result->tour;
        }
        if (polished.size() >= 2) {
            const Tour& a = polished[0].cost <= polished[1].cost ? polished[0] : polished[1];
            const Tour& b = polished[0].cost <= polished[1].cost ? polished[1] : polished[0];
            auto child = context.kls->gpx2_recombine(a.nodes(), a.cost, b.nodes(), b.cost, context.metric());
            if (!child) {
                context.kls->record_bridge_failure(child.error());
            } else if (child->offspring.cost < out.best_tour.cost) {
                out.best_tour = child->offspring;
            }
        }
        return out;
    };
}

class SolveWithWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.enter("solve_workers_test"));
        root_ = tmp_.root();
    }

    struct Options {
        WorkerSetting kls;
        bool hybrid = false;
        std::uint64_t processors = 8;
        fs::path executable = TROVANE_WORKER_HOST;
    };

    Result<SolveOutcome, SolveError> solve(const ProblemRequest& problem, const Options& options,
                                           std::vector<fs::path> tour_files = {}) {
        RuntimeSettings runtime;
        runtime.workers.run.value = std::uint64_t{1};
        runtime.workers.batch.value = std::uint64_t{options.hybrid ? 1u : 2u};
        runtime.workers.kls = options.kls;
        runtime.seed_count = 3;
        auto settings = resolve_effective_settings_for(Profile::fast, SolverOverrides{}, runtime, options.processors);
        EXPECT_TRUE(settings.ok());
        auto file = write_request_problem_file(problem);
        EXPECT_TRUE(file.ok());
        SolveJob job;
        job.settings = std::move(settings).value();
        job.kls_parameters = validate_kls_settings(KlsRequestSettings{}, CandidateSetType::Alpha, 1).value();
        job.problem_path = file->path();
        job.executable_path = options.executable;
        job.hybrid_seed_race = options.hybrid;
        job.tour_files = std::move(tour_files);
        auto solved = run_solve_pipeline(std::move(job), kls_engine_double());
        EXPECT_TRUE(live_children().empty());
        return solved;
    }
    bool tmpdir_empty() const { return fs::is_empty(root_); }

    trovane_test::PrivateTmpdir tmp_;
    fs::path root_;
};

WorkerSetting count(std::uint64_t n) { return WorkerSetting{n}; }

TEST_F(SolveWithWorkers, PoolServesPolishAndGpx2) {
    const ProblemRequest problem = uniform_points(1000, 11);
    auto solved = solve(problem, {count(2)});
    ASSERT_TRUE(solved.ok());
    const SolveDiagnostics& d = solved->diagnostics;
    EXPECT_EQ(d.local_search_backend, "KLS_1_0_0_FFI_SELECTIVE_PROCESS_POOL");
    EXPECT_EQ(d.kls_parallel_workers, 2u);
    ASSERT_EQ(d.kls_worker_variants.size(), 2u);
    EXPECT_EQ(d.kls_worker_variants[0].candidate_set_type, "ALPHA");
    EXPECT_EQ(d.kls_bridge_failures, 0u) << d.kls_bridge_last_error.value_or("");
    EXPECT_GE(d.kls_parallel_requests, 4u);
    EXPECT_EQ(d.kls_worker_variants[0].calls + d.kls_worker_variants[1].calls, d.kls_parallel_requests);
    EXPECT_EQ(d.kls_search_calls + d.kls_gpx2_calls, d.kls_parallel_requests);
    const Metric metric_check = [&] {
        std::vector<Point2> pts;
        for (const auto& p : std::get<ProblemExact2d>(problem.metric).points) pts.push_back({p[0], p[1]});
        return metric_exact_2d(pts, 1000).value();
    }();
    auto route = tour_from_order(metric_check, solved->route);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->cost, solved->cost_scaled);
    EXPECT_TRUE(tmpdir_empty());
}

TEST_F(SolveWithWorkers, AutoWorkersOnTwoProcessors) {
    auto solved = solve(uniform_points(200, 5), {WorkerSetting{}, false, 2});
    ASSERT_TRUE(solved.ok());
    EXPECT_EQ(solved->diagnostics.kls_bridge_failures, 0u);
    EXPECT_TRUE(tmpdir_empty());
}

TEST_F(SolveWithWorkers, SeedRaceOnPlanePoints) {
    auto solved = solve(uniform_points(200, 7), {count(0), true});
    ASSERT_TRUE(solved.ok());
    const SolveDiagnostics& d = solved->diagnostics;
    ASSERT_EQ(d.kls_seed_race_attempts.size(), 4u);
    const std::vector<std::string> names = {"ALPHA", "DELAUNAY", "DELAUNAY PURE", "POPMUSIC"};
    std::size_t selected = 0;
    std::optional<std::size_t> cheapest;
    for (std::size_t i = 0; i < 4; ++i) {
        const SeedRaceAttempt& row = d.kls_seed_race_attempts[i];
        EXPECT_EQ(row.candidate_set_type, names[i]);
        EXPECT_EQ(row.status, "success") << row.error.value_or("");
        if (row.selected) ++selected;
        if (row.cost && (!cheapest || *row.cost < *d.kls_seed_race_attempts[*cheapest].cost)) cheapest = i;
    }
    EXPECT_EQ(selected, 1u);
    ASSERT_TRUE(cheapest);
    EXPECT_TRUE(d.kls_seed_race_attempts[*cheapest].selected);
    EXPECT_EQ(d.kls_seed_candidate_type, names[*cheapest]);
    ASSERT_TRUE(d.kls_anchor_cost);
    EXPECT_GE(*d.kls_anchor_cost, solved->cost_scaled);
    EXPECT_EQ(d.kls_seed_calls, 1u);
    EXPECT_EQ(d.kls_parallel_workers, 1u);
    EXPECT_EQ(d.local_search_backend, "KLS_1_0_0_FFI_SELECTIVE_PROCESS_POOL");
    EXPECT_TRUE(tmpdir_empty());
}

TEST_F(SolveWithWorkers, SeedRaceOnAMatrixAndGrowingThePool) {
    ProblemExplicit matrix;
    const std::size_t n = 30;
    const ProblemRequest plane = uniform_points(n, 3);
    const auto& pts = std::get<ProblemExact2d>(plane.metric).points;
    matrix.costs.assign(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            matrix.costs[i][j] = std::round(std::hypot(pts[i][0] - pts[j][0], pts[i][1] - pts[j][1]));
    auto solved = solve(ProblemRequest{matrix}, {count(3), true});
    ASSERT_TRUE(solved.ok());
    const SolveDiagnostics& d = solved->diagnostics;
    ASSERT_EQ(d.kls_seed_race_attempts.size(), 2u);
    EXPECT_EQ(d.kls_seed_race_attempts[0].candidate_set_type, "ALPHA");
    EXPECT_EQ(d.kls_seed_race_attempts[1].candidate_set_type, "POPMUSIC");
    // Both race workers are kept and a third is started like the winner.
    EXPECT_EQ(d.kls_parallel_workers, 3u);
    ASSERT_EQ(d.kls_worker_variants.size(), 3u);
    EXPECT_EQ(d.kls_worker_variants[2].candidate_set_type, d.kls_seed_candidate_type);
    EXPECT_TRUE(tmpdir_empty());
}

TEST_F(SolveWithWorkers, WorkersThatCannotStartLeaveNothingBehind) {
    for (bool hybrid : {false, true}) {
        auto solved = solve(uniform_points(50, 1), {count(2), hybrid, 8, "/bin/true"});
        ASSERT_FALSE(solved.ok());
        const auto* error = std::get_if<TspError>(&solved.error());
        ASSERT_NE(error, nullptr);
        const std::string text = fmt_tsp_error(*error);
        const std::string expected = hybrid ? "KLS bridge error: all KLS seed-race variants failed: ALPHA: "
                                            : "KLS bridge error: parallel KLS worker 1 closed during startup: ";
        EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
        EXPECT_TRUE(tmpdir_empty());
    }
}

// The pool's workers start while the candidate graph and the seeds are built,
// yet a worker that fails to start is still the solve's error, not a later
// step's (here a tour file that does not exist).
TEST_F(SolveWithWorkers, AWorkerThatCannotStartComesBeforeLaterErrors) {
    auto solved = solve(uniform_points(50, 1), {count(1), false, 8, "/bin/true"}, {root_ / "missing.tour"});
    ASSERT_FALSE(solved.ok());
    const auto* error = std::get_if<TspError>(&solved.error());
    ASSERT_NE(error, nullptr);
    const std::string text = fmt_tsp_error(*error);
    const std::string expected = "KLS bridge error: parallel KLS worker 1 closed during startup: ";
    EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
    EXPECT_TRUE(tmpdir_empty());
}

}  // namespace
}  // namespace trovane
