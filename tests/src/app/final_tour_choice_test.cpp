// The solve driver's choice of the final tour between the KLS anchor and the
// refined result (hybrid_refined, real worker processes from kls_worker_host
// and an engine double), and its refusal of a KLS instance whose dimension
// differs from the problem's (a bridge double).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/rng.hpp"
#include "kls_bridge/kls_settings.hpp"
#include "protocol/request_problem_file.hpp"
#include "solve_json_command.hpp"
#include "solve_pipeline.hpp"
#include "tests/src/app/uniform_points.hpp"
#include "tests/src/common/private_tmpdir.hpp"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// Each test enters a private temporary directory and, after every solve, checks that nothing is
// left under its root. The pipeline and its worker processes therefore must not leave files
// behind.
class SolveChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp stops the test body from running, so no solve starts without
        // the private directory.
        ASSERT_TRUE(tmp_.enter("final_tour_choice_test"));
        root_ = tmp_.root();
    }

    // A fast solve without KLS workers and without candidate-walk seeds.
    Result<SolveOutcome, SolveError> solve(const ProblemRequest& problem, bool hybrid, RefinedSearchFn const& engine,
                                           const KlsBridgeApi& bridge = kls_engine_bridge()) {
        // One run and one batch worker, no KLS workers and no seed walks keep each solve small and
        // make the race tours the only seeds the engine sees.
        RuntimeSettings runtime;
        runtime.workers.run.value = std::uint64_t{1};
        runtime.workers.batch.value = std::uint64_t{1};
        runtime.workers.kls.value = std::uint64_t{0};
        runtime.seed_count = 0;
        auto settings = resolve_effective_settings_for(Profile::fast, SolverOverrides{}, runtime, 1);
        // EXPECT rather than ASSERT, because ASSERT_* can only be used in functions that return
        // void and this one returns a Result.
        EXPECT_TRUE(settings.ok());
        // `file` lives until this function returns, so the path stored in the job stays valid for
        // the whole pipeline run.
        auto file = write_request_problem_file(problem);
        EXPECT_TRUE(file.ok());
        SolveJob job;
        job.settings = std::move(settings).value();
        job.kls_parameters = validate_kls_settings(KlsRequestSettings{}, CandidateSetType::Alpha, 1).value();
        job.problem_path = file->path();
        // The build defines this macro; the pipeline starts worker processes from that executable.
        job.executable_path = TROVANE_WORKER_HOST;
        job.hybrid_seed_race = hybrid;
        return run_solve_pipeline(std::move(job), engine, bridge);
    }
    // std::filesystem::is_empty throws if the root cannot be read, so a vanished directory fails
    // the test rather than passing.
    bool tmpdir_empty() const { return fs::is_empty(root_); }

    trovane_test::PrivateTmpdir tmp_;
    fs::path root_;
};

using Order = std::vector<std::uint64_t>;

// What the engine double answers, and what it saw and returned.
struct ChoiceScript {
    // Under a symmetric metric a reversed tour keeps its cost, so `false` yields a refined tour
    // exactly as cheap as the anchor. For these points, index order is assumed dearer, and the
    // test asserts this.
    bool dearer = false;  // the nodes in index order; else the cheapest seed reversed
    // The node order of every seed, in the order the engine received them.
    std::vector<Order> seeds;
    // The cost of the first seed; the test compares it to the anchor, which relies on the pipeline
    // passing the cheapest seed first.
    std::int64_t cheapest_seed = 0;
    Order returned;
    std::int64_t returned_cost = 0;
};

// The lambda captures `script` by reference, so the script must outlive every call of the returned
// engine. Each test keeps it alive across the whole solve.
RefinedSearchFn choosing_engine(ChoiceScript& script) {
    return [&script](SearchContext const& context, std::vector<Tour> seeds,
                     EngineConfig) -> Result<RefinedSearchOutcome, RefinedEngineError> {
        for (const Tour& seed : seeds) script.seeds.emplace_back(seed.nodes().begin(), seed.nodes().end());
        script.cheapest_seed = seeds.front().cost;
        Order order = script.seeds.front();
        if (script.dearer) {
            // Sorting the first seed's nodes gives the identity tour 0, 1, ..., n-1.
            std::sort(order.begin(), order.end());
        } else {
            std::reverse(order.begin(), order.end());
        }
        RefinedSearchOutcome out;
        // tour_from_order recomputes the cost from the metric. Both orders are permutations of a
        // seed, so value() holds a tour.
        out.best_tour = tour_from_order(context.metric(), order).value();
        script.returned = order;
        script.returned_cost = out.best_tour.cost;
        return out;
    };
}

// The final tour is the anchor only when the anchor is strictly cheaper; on equal costs the
// refined tour is kept.
TEST_F(SolveChoiceTest, AnchorOnlyWhenStrictlyCheaperThanTheRefinedTour) {
    const ProblemRequest problem = uniform_points(30, 17);
    for (const bool dearer : {true, false}) {
        SCOPED_TRACE(dearer ? "refined tour dearer" : "equal costs");
        ChoiceScript script;
        script.dearer = dearer;
        // The hybrid seed race is on, which produces the KLS anchor checked below.
        auto solved = solve(problem, true, choosing_engine(script));
        ASSERT_TRUE(solved.ok());
        const SolveDiagnostics& d = solved->diagnostics;
        // Without walks the seeds are the race tours; the anchor is the cheapest.
        ASSERT_TRUE(d.kls_anchor_cost.has_value());
        EXPECT_EQ(*d.kls_anchor_cost, script.cheapest_seed);
        if (dearer) {
            // Dearer refined tour: the answer carries the anchor's cost and one of the seeds'
            // routes, not the engine's order.
            ASSERT_GT(script.returned_cost, *d.kls_anchor_cost);
            EXPECT_EQ(solved->cost_scaled, *d.kls_anchor_cost);
            EXPECT_NE(solved->route, script.returned);
            EXPECT_NE(std::find(script.seeds.begin(), script.seeds.end(), solved->route), script.seeds.end());
        } else {
            // Equal costs: the tie goes to the refined tour, so both its cost and its exact route
            // are returned.
            ASSERT_EQ(script.returned_cost, *d.kls_anchor_cost);
            EXPECT_EQ(solved->cost_scaled, script.returned_cost);
            EXPECT_EQ(solved->route, script.returned);
        }
        // Checked inside the loop, so each of the two solves must clean up after itself.
        EXPECT_TRUE(tmpdir_empty());
    }
}

// A bridge double whose engine reports the dimension the test sets; every
// later call into it would fail.
struct DimensionScript {
    // What the load callback writes as the KLS dimension; 3 and 5 lie one below and one above the
    // problem's 4.
    std::int32_t dimension = 0;
    // Incremented by the second callback, which the test expects to run exactly once per solve.
    int resets = 0;
};
// The bridge's lambdas have no captures, so they reach the script through this namespace-scope
// variable. Each case resets it.
DimensionScript dimension_script;

const KlsBridgeApi dimension_bridge{
    [](const char*, std::int32_t, std::int32_t* out_dimension, char* error, std::size_t size) noexcept {
        *out_dimension = dimension_script.dimension;
        // The error buffer is written only when it has room, and it is left empty to signal no
        // error.
        if (size > 0) error[0] = '\0';
        // Returning 0 lets the pipeline proceed to the dimension check, which is what the test
        // exercises.
        return std::int32_t{0};
    },
    []() noexcept { ++dimension_script.resets; },
    [](std::int32_t) noexcept { return std::int32_t{-1}; },
    [](std::int32_t, std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t) noexcept { return std::int32_t{-1}; },
    [](std::int64_t*) noexcept { return std::int32_t{0}; },
    [](std::int32_t, std::int32_t*, std::int32_t, std::int64_t*, char*, std::size_t, double) noexcept {
        return std::int32_t{2};
    },
    [](const std::int32_t*, std::int32_t, std::int64_t, std::uint32_t, std::uint64_t, std::int32_t*, double,
       std::int64_t*, std::uint64_t*, std::int32_t*, char*, std::size_t) noexcept { return std::int32_t{2}; },
    [](const std::int32_t*, const std::int32_t*, std::int32_t, std::int64_t, std::int64_t, std::int32_t*,
       std::int64_t*, std::uint64_t*, char*, std::size_t) noexcept { return std::int32_t{2}; },
};

TEST_F(SolveChoiceTest, KlsDimensionDifferingFromTheProblemIsASearchFailure) {
    // Four corners of a 3 by 4 rectangle, so the parsed metric has dimension 4.
    const ProblemRequest rectangle{ProblemExact2d{{{0, 0}, {3, 0}, {3, 4}, {0, 4}}}};
    for (const std::int32_t reported : {3, 5}) {
        // Resetting the whole script makes `resets` count only this case's calls.
        dimension_script = DimensionScript{reported, 0};
        bool engine_called = false;
        // The engine only records that it ran; the dimension mismatch must stop the solve before
        // any search.
        RefinedSearchFn const engine = [&](SearchContext const&, std::vector<Tour>,
                                           EngineConfig) -> Result<RefinedSearchOutcome, RefinedEngineError> {
            engine_called = true;
            return fail(RefinedEngineError::EmptySeeds);
        };
        auto solved = solve(rectangle, false, engine, dimension_bridge);
        ASSERT_FALSE(solved.ok()) << reported;
        // map_solve_error turns the pipeline error into the protocol's code, exit status and
        // message checked below.
        const ProtocolError mapped = map_solve_error(solved.error());
        EXPECT_EQ(mapped.code, "search_failure");
        EXPECT_EQ(mapped.exit_code, 6u);
        EXPECT_EQ(mapped.message,
                  "KLS dimension " + std::to_string(reported) + " differs from parsed metric dimension 4");
        EXPECT_FALSE(engine_called);
        // Exactly one reset even though the search is refused.
        EXPECT_EQ(dimension_script.resets, 1) << reported;  // the instance is released
        EXPECT_TRUE(tmpdir_empty());
    }
}

}  // namespace
}  // namespace trovane
