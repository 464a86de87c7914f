// The solve driver with the KLS engine in process and an engine double in
// place of the refined search: the plan values, the request-to-KLS choices,
// the diagnostics mapping, the failure kinds and the clean-up.
#include "solve_pipeline.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kls_bridge/kls_settings.hpp"
#include "protocol/request_problem_file.hpp"
#include "solve_json_command.hpp"
#include "tests/src/common/private_tmpdir.hpp"

namespace trovane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The expectations fit 16384 divided by the square root of workers + 1, capped by the second
// argument and never below 2000: 7 workers give 16384 / √8 ≈ 5792, and 15 give 4096. The largest
// uint64 worker count must still give 2000.
TEST(SolvePlan, MatrixLimitFollowsTheWorkerCount) {
    struct Case {
        std::uint64_t workers;
        std::uint64_t expected;
    };
    for (auto const& c : std::vector<Case>{{0, 8000}, {1, 8000}, {3, 8000}, {7, 5792}, {15, 4096}, {300, 2000}}) {
        EXPECT_EQ(kls_matrix_limit(c.workers, 8000), c.expected) << c.workers;
    }
    EXPECT_EQ(kls_matrix_limit(0, 30000), 16384u);
    EXPECT_EQ(kls_matrix_limit(std::numeric_limits<std::uint64_t>::max(), 30000), 2000u);
}

// The race runs are bounded to the range 1 to 20. The seed limit is 0 outside the hybrid race;
// otherwise it is the unspent budget in milliseconds, for example 5 s minus 1.5 s gives 3500, and
// it never falls below 1.
TEST(SolvePlan, RaceRunsAndTimeLimits) {
    EXPECT_EQ(race_runs(0), 1u);
    EXPECT_EQ(race_runs(10), 10u);
    EXPECT_EQ(race_runs(25), 20u);

    EXPECT_EQ(seed_time_limit_ms(false, 5.0, milliseconds(0)), 0u);
    EXPECT_EQ(seed_time_limit_ms(true, 5.0, milliseconds(1500)), 3500u);
    EXPECT_EQ(seed_time_limit_ms(true, 5.0, milliseconds(5000)), 1u);  // used up
    EXPECT_EQ(seed_time_limit_ms(true, 0.0005, milliseconds(0)), 1u);  // below 1 ms

    // 1.5 s minus 250 ms leaves {1 s, 250000000 ns}; an overrun clamps to zero instead of going
    // negative.
    EXPECT_EQ(remaining_time_after(milliseconds(250), 1.5), (WallDuration{1, 250000000}));
    EXPECT_EQ(remaining_time_after(milliseconds(2000), 1.5), (WallDuration{0, 0}));
}

// What is left of a budget splits into seconds and nanoseconds below one
// second, and the seed limit is that time in whole milliseconds (at least 1),
// across the second and millisecond boundaries.
TEST(SolvePlan, RemainingTimeCarriesAcrossSecondAndMillisecondBoundaries) {
    using std::chrono::nanoseconds;
    struct Case {
        double budget;
        std::int64_t elapsed_ns;
        WallDuration left;
        std::uint64_t ms;
    };
    // Milliseconds are truncated, never rounded: 2.0 s minus 997999999 ns leaves 1.002000001 s,
    // which gives 1002 ms, and 1.0 s minus 1 ns gives 999.
    Case const cases[] = {
        {1.0, 0, {1, 0}, 1000},
        {1.0, 1, {0, 999999999}, 999},
        {1.0, 998999999, {0, 1000001}, 1},
        {1.0, 999000000, {0, 1000000}, 1},
        {1.0, 999000001, {0, 999999}, 1},
        {1.0, 999999999, {0, 1}, 1},
        {1.0, 1000000000, {0, 0}, 1},
        {1.0, 1000000001, {0, 0}, 1},
        {2.0, 999999999, {1, 1}, 1000},
        {2.0, 1, {1, 999999999}, 1999},
        {2.0, 997999999, {1, 2000001}, 1002},
        {3.5, 1500000000, {2, 0}, 2000},
        {3.5, 499999999, {3, 1}, 3000},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.budget) + " s after " + std::to_string(c.elapsed_ns) + " ns");
        EXPECT_EQ(remaining_time_after(nanoseconds(c.elapsed_ns), c.budget), c.left);
        EXPECT_EQ(seed_time_limit_ms(true, c.budget, nanoseconds(c.elapsed_ns)), c.ms);
    }
}

// Delaunay types survive only on 2D types, and " euc_2d " shows that the type is trimmed and
// matched without regard to case. Delaunay falls back to ALPHA on EXPLICIT and EXACT_3D, DELAUNAY
// PURE on 3D falls back to POPMUSIC, and QUADRANT is kept on EXPLICIT.
TEST(SolvePlan, DelaunayNeedsPlaneCoordinates) {
    struct Case {
        CandidateSetType requested;
        std::string_view type;
        std::uint64_t n;
        CandidateSetType expected;
    };
    const std::vector<Case> cases = {
        {CandidateSetType::Delaunay, "EXACT_2D", 20000, CandidateSetType::Delaunay},
        {CandidateSetType::DelaunayPure, " euc_2d ", 5, CandidateSetType::DelaunayPure},
        {CandidateSetType::Delaunay, "EXPLICIT", 500, CandidateSetType::Alpha},
        {CandidateSetType::Delaunay, "EXACT_3D", 10000, CandidateSetType::Alpha},
        {CandidateSetType::DelaunayPure, "EXACT_3D", 20000, CandidateSetType::Popmusic},
        {CandidateSetType::Quadrant, "EXPLICIT", 500, CandidateSetType::Quadrant},
    };
    for (auto const& c : cases) EXPECT_EQ(refined_candidate_set_type(c.requested, c.type, c.n), c.expected) << c.type;
}

TEST(SolvePlan, SeedListSortedWithoutRepeatsAndBoundFingerprint) {
    // A square with sides of 1000 at scale 1, so the perimeter tour costs 4000.
    const Metric metric = metric_exact_2d({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, 1).value();
    auto tour = [&](std::vector<std::uint64_t> order) { return tour_from_order(metric, std::move(order)).value(); };
    // 0 1 2 3 and its reverse are one tour (one hash).
    auto const list = normalise_seed_list({tour({0, 2, 1, 3}), tour({0, 1, 2, 3}), tour({3, 2, 1, 0})});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].cost, 4000);
    EXPECT_GT(list[1].cost, 4000);

    // With no bound the first argument is returned unchanged; with a bound the two are XORed and
    // multiplied by the constant: 0xFF ^ 0x0F = 0xF0.
    EXPECT_EQ(bound_fingerprint(77, std::nullopt), 77u);
    EXPECT_EQ(bound_fingerprint(0xFF, 0x0F), (0xFFULL ^ 0x0FULL) * 0x100000001b3ULL);
}

// The exit codes group by kind: 2 for invalid input, 3 for unsupported problems, 4 for
// initialization, 5 for KLS and 6 for search. Only unsupported-problem and invalid-input errors
// carry the field "problem".
TEST(SolveErrors, MappedToCodesFieldsAndExitCodes) {
    struct Case {
        SolveError error;
        std::string_view code;
        std::optional<std::string> field;
        std::uint32_t exit_code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {SearchFailure{"no valid seed tours were produced"}, "search_failure", std::nullopt, 6,
         "no valid seed tours were produced"},
        {KlsOutputFault{"invalid TSP tour: x"}, "kls_failure", std::nullopt, 5, "invalid TSP tour: x"},
        {TspError::unsupported_problem("y"), "unsupported_problem", "problem", 3, "unsupported TSP input: y"},
        {TspError::kls_bridge("z"), "kls_failure", std::nullopt, 5, "KLS bridge error: z"},
        {TspError::io(std::make_error_code(std::errc::permission_denied)), "initialization_failure", std::nullopt, 4,
         "I/O error: Permission denied"},
        {TspError::dimension_too_small(2), "invalid_input", "problem", 2, "TSP dimension must be at least 3, got 2"},
        {TspError::invalid_tour("w"), "invalid_input", "problem", 2, "invalid TSP tour: w"},
    };
    for (auto const& c : cases) {
        ProtocolError const mapped = map_solve_error(c.error);
        EXPECT_EQ(mapped.code, c.code) << c.message;
        EXPECT_EQ(mapped.field, c.field) << c.message;
        EXPECT_EQ(mapped.exit_code, c.exit_code) << c.message;
        EXPECT_EQ(mapped.message, c.message);
    }
}

TEST(SolveErrors, JobIdControlCharacters) {
    struct Case {
        std::string_view id;
        bool control;
    };
    // Tab, DEL and the C1 characters encoded as C2 85 and C2 9F count as control characters; the
    // no-break space C2 A0 and the accented letters do not.
    for (auto const& c : std::vector<Case>{{"job-1", false},
                                           {"a\tb", true},
                                           {"\x7F", true},
                                           {"\xC2\x85", true},
                                           {"\xC2\x9F", true},
                                           {"\xC2\xA0", false},
                                           {"\xC3\xA9t\xC3\xA9", false}}) {
        EXPECT_EQ(has_control_character(c.id), c.control) << c.id;
    }
}

// What the engine double saw and what it answers.
struct EngineScript {
    // The number of seeds that the solve passed to the engine.
    std::size_t seeds = 0;
    // The time budget that the solve handed to the engine, if any.
    std::optional<WallDuration> max_seconds;
    // When set, the double fails with this error after recording its inputs.
    std::optional<RefinedEngineError> error;
    bool scramble = false;  // answer with a tour whose cached cost is wrong
};

// An engine double: the cheapest seed, with recognisable diagnostics.
RefinedSearchFn engine_double(EngineScript& script) {
    return [&script](SearchContext const&, std::vector<Tour> seeds,
                     EngineConfig config) -> Result<RefinedSearchOutcome, RefinedEngineError> {
        script.seeds = seeds.size();
        script.max_seconds = config.max_seconds;
        if (script.error) return fail(*script.error);
        RefinedSearchOutcome out;
        // Returns the first seed; the seed list reaches the engine sorted by cost, so that is the
        // cheapest.
        out.best_tour = seeds.front();
        if (script.scramble) out.best_tour.cost += 1;
        out.diagnostics.runs = 3;
        out.diagnostics.iterations = 42;
        out.diagnostics.parallel_candidate_jobs = 9;
        // 1.5e9 ns must appear as 1.5 s and 250 ns as 250e-9 s in the solve diagnostics.
        out.diagnostics.candidate_construction_nanos = 1500000000;
        out.diagnostics.final_polish_nanos = 250;
        out.diagnostics.kls_counters = {{kKlsWorkUnits, 7}, {kKlsSkippedRequests, 2}, {kKlsWorkLimitHits, 1}};
        return out;
    };
}

class SolvePipelineTest : public ::testing::Test {
public:
    struct Options {
        Profile profile = Profile::fast;
        std::uint64_t kls_workers = 0;
        bool hybrid = false;
        std::optional<double> max_seconds;
        WallTimeScope scope = WallTimeScope::search;
        std::uint64_t seed_count = 3;
    };

protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.enter("solve_pipeline_test"));
        root_ = tmp_.root();
    }
    bool tmpdir_empty() const { return fs::is_empty(root_); }
    // The job names no executable, so any attempt to start a KLS worker process fails; the problem
    // file's guard is destroyed when this returns, so the file is gone before a test looks at the
    // directory.
    Result<SolveOutcome, SolveError> solve(ProblemRequest const& problem, EngineScript& script, Options options) {
        RuntimeSettings runtime;
        runtime.workers.run.value = std::uint64_t{1};
        runtime.workers.batch.value = std::uint64_t{1};
        runtime.workers.kls.value = options.kls_workers;
        runtime.max_seconds = options.max_seconds;
        runtime.wall_time_scope = options.scope;
        runtime.seed_count = options.seed_count;
        auto settings = resolve_effective_settings_for(options.profile, SolverOverrides{}, runtime, 1);
        EXPECT_TRUE(settings.ok());
        auto file = write_request_problem_file(problem);
        EXPECT_TRUE(file.ok());
        SolveJob job;
        job.settings = std::move(settings).value();
        // Asks for Delaunay; the tests show that an explicit problem still seeds with ALPHA.
        job.kls_parameters = validate_kls_settings(KlsRequestSettings{}, CandidateSetType::Delaunay, 1).value();
        job.problem_path = file->path();
        job.hybrid_seed_race = options.hybrid;
        return run_solve_pipeline(std::move(job), engine_double(script));
    }

    trovane_test::PrivateTmpdir tmp_;
    fs::path root_;
};

// Each helper changes a single option and keeps the defaults for the rest.
SolvePipelineTest::Options with_workers(std::uint64_t kls) {
    SolvePipelineTest::Options o;
    o.kls_workers = kls;
    return o;
}
SolvePipelineTest::Options with_hybrid() {
    SolvePipelineTest::Options o;
    o.hybrid = true;
    return o;
}
SolvePipelineTest::Options with_profile(Profile profile) {
    SolvePipelineTest::Options o;
    o.profile = profile;
    return o;
}
SolvePipelineTest::Options with_budget(double seconds, WallTimeScope scope) {
    SolvePipelineTest::Options o;
    o.max_seconds = seconds;
    o.scope = scope;
    return o;
}

// Perimeter 14, so at scale 1000 both the optimum and the lower bound are 14000.
ProblemRequest rectangle() { return ProblemRequest{ProblemExact2d{{{0, 0}, {3, 0}, {3, 4}, {0, 4}}}}; }

TEST_F(SolvePipelineTest, RefinedModeDiagnostics) {
    EngineScript script;
    auto solved = solve(rectangle(), script, {});
    ASSERT_TRUE(solved.ok());
    // Three seed walks are asked for, and repeated tours are dropped, so between one and three
    // seeds reach the engine.
    EXPECT_GE(script.seeds, 1u);  // three walks, repeats dropped
    EXPECT_LE(script.seeds, 3u);
    SolveOutcome const& o = *solved;
    EXPECT_EQ(o.scale, 1000);
    EXPECT_EQ(o.route.size(), 4u);
    EXPECT_EQ(o.effective_settings.profile, "fast");
    SolveDiagnostics const& d = o.diagnostics;
    EXPECT_EQ(d.solver_mode, "refined");
    EXPECT_EQ(d.stats_runs, 3u);
    EXPECT_EQ(d.stats_iterations, 42u);
    EXPECT_EQ(d.stats_parallel_candidate_jobs, 9u);
    EXPECT_EQ(d.timing_candidate_construction_seconds, 1.5);
    EXPECT_EQ(d.timing_final_polish_seconds, 250e-9);
    EXPECT_EQ(d.kls_work_units, 7u);
    EXPECT_EQ(d.kls_skipped_requests, 2u);
    EXPECT_EQ(d.kls_work_limit_hits, 1u);
    EXPECT_EQ(d.kls_time_limit_hits, 0u);
    EXPECT_EQ(d.lower_bound_floor, 14000);
    // The gap is the cost minus the bound, and the optimum counts as proven only when they are
    // equal.
    EXPECT_EQ(d.lower_bound_gap, o.cost_scaled - 14000);
    EXPECT_EQ(d.lower_bound_source, "complete_graph_degree_two");
    EXPECT_EQ(d.optimum_proven_by_lower_bound, o.cost_scaled == 14000);
    EXPECT_EQ(d.kls_lower_bound_estimate, 14000);
    EXPECT_EQ(d.local_search_backend, "KLS_1_0_0_FFI_SELECTIVE_MUTEX");
    EXPECT_EQ(d.kls_parallel_workers, 0u);
    EXPECT_EQ(d.kls_internal_precision, 100u);
    EXPECT_EQ(d.kls_max_matrix_dimension, 8000u);
    EXPECT_TRUE(d.kls_worker_variants.empty());
    EXPECT_EQ(d.kls_seed_calls, 0u);
    EXPECT_FALSE(d.kls_hybrid_seed_runs.has_value());
    EXPECT_FALSE(d.kls_hybrid_seed_time_limit_ms.has_value());
    EXPECT_FALSE(d.kls_anchor_cost.has_value());
    EXPECT_EQ(d.kls_seed_candidate_type, "DELAUNAY");
    EXPECT_EQ(d.kls_seed_race_alpha_max_dimension, 10000u);
    EXPECT_TRUE(d.kls_seed_race_attempts.empty());
    EXPECT_EQ(d.candidate_variant, "KLS_1_0_0_FFI");
    EXPECT_EQ(d.candidate_width_min, 3u);
    EXPECT_EQ(d.candidate_width_max, 3u);
    EXPECT_EQ(d.candidate_width_average, 3.0);
    EXPECT_FALSE(d.heavy_balanced_baseline_cost.has_value());
    EXPECT_EQ(d.heavy_refinement_runs, 0u);
    EXPECT_TRUE(tmpdir_empty());  // KLS workspace removed; the problem file is the guard's
}

TEST_F(SolvePipelineTest, ExplicitProblemRunsKlsWithAlpha) {
    EngineScript script;
    auto solved = solve(ProblemRequest{ProblemExplicit{1, {{0, 1, 2}, {1, 0, 3}, {2, 3, 0}}}}, script, {});
    ASSERT_TRUE(solved.ok());
    EXPECT_EQ(solved->cost_scaled, 6);
    EXPECT_EQ(solved->scale, 1);
    EXPECT_EQ(solved->diagnostics.kls_seed_candidate_type, "ALPHA");
    EXPECT_EQ(solved->diagnostics.candidate_variant, "KLS_1_0_0_FFI");
}

// With the solve scope, the time spent before the search comes out of the 30 s, so the engine gets
// less; the floor of 20 s allows up to 10 s of setup. With the search scope, the engine gets
// exactly 30 s.
TEST_F(SolvePipelineTest, BudgetCoveringTheSolveShrinksTheEngineBudget) {
    EngineScript script;
    ASSERT_TRUE(solve(rectangle(), script, with_budget(30.0, WallTimeScope::solve)).ok());
    ASSERT_TRUE(script.max_seconds.has_value());
    EXPECT_LT(script.max_seconds->seconds, 30u);
    EXPECT_GE(script.max_seconds->seconds, 20u);

    EngineScript whole;
    ASSERT_TRUE(solve(rectangle(), whole, with_budget(30.0, WallTimeScope::search)).ok());
    EXPECT_EQ(whole.max_seconds, (WallDuration{30, 0}));
}

TEST_F(SolvePipelineTest, FailuresAndWhatIsNotAvailable) {
    struct Case {
        std::string name;
        Options options;
        EngineScript script;
        std::string_view code;
        std::string message;
    };
    EngineScript failing;
    failing.error = RefinedEngineError::EmptySeeds;
    // A cached cost that is one too high must be caught by the final tour check as a search
    // failure; the message is not compared.
    EngineScript scrambled;
    scrambled.scramble = true;
    const std::vector<Case> cases = {
        {"engine error", {}, failing, "search_failure", "Refined search failed: EmptySeeds"},
        {"final tour check", {}, scrambled, "search_failure", ""},
        // The job names no executable, so no worker can start.
        {"kls workers", with_workers(1), {}, "kls_failure",
         "KLS bridge error: unable to start parallel KLS worker 1 from : No such file or directory"},
        {"seed race", with_hybrid(), {}, "kls_failure",
         "KLS bridge error: all KLS seed-race variants failed: ALPHA: KLS bridge error: unable to start parallel KLS "
         "worker 1 from : No such file or directory | DELAUNAY: KLS bridge error: unable to start parallel KLS "
         "worker 2 from : No such file or directory | DELAUNAY PURE: KLS bridge error: unable to start parallel "
         "KLS worker 3 from : No such file or directory | POPMUSIC: KLS bridge error: unable to start parallel "
         "KLS worker 4 from : No such file or directory"},
    };
    // Iterates by value because solve() takes the script by non-const reference and the case list
    // is const.
    for (auto c : cases) {
        auto solved = solve(rectangle(), c.script, c.options);
        ASSERT_FALSE(solved.ok()) << c.name;
        ProtocolError const mapped = map_solve_error(solved.error());
        EXPECT_EQ(mapped.code, c.code) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(mapped.message, c.message) << c.name;
        }
        // Failures must also remove their workspaces.
        EXPECT_TRUE(tmpdir_empty()) << c.name;
    }
}

TEST_F(SolvePipelineTest, HeavyProfileRunsItsSequence) {
    EngineScript script;
    auto solved = solve(rectangle(), script, with_profile(Profile::heavy));
    ASSERT_TRUE(solved.ok());
    // Checkpoint and baseline, each reported by the double as 3 runs; the
    // baseline's tour meets the rectangle's lower bound, so no refinement.
    EXPECT_EQ(solved->diagnostics.stats_runs, 6u);
    EXPECT_TRUE(solved->diagnostics.heavy_fast_baseline_cost.has_value());
    EXPECT_EQ(solved->diagnostics.heavy_balanced_baseline_cost, solved->diagnostics.lower_bound_floor);
    EXPECT_EQ(solved->diagnostics.heavy_refinement_runs, 0u);
    EXPECT_TRUE(tmpdir_empty());
}

TEST_F(SolvePipelineTest, KlsCostRangeAndMissingFile) {
    EngineScript script;
    // The cost lies one above the KLS range, so the solve fails as kls_failure before any search
    // and leaves nothing behind.
    auto solved = solve(ProblemRequest{ProblemExplicit{1, {{0, 1717986920, 2}, {1717986920, 0, 3}, {2, 3, 0}}}},
                        script, {});
    ASSERT_FALSE(solved.ok());
    EXPECT_EQ(map_solve_error(solved.error()).code, "kls_failure");
    EXPECT_TRUE(tmpdir_empty());

    SolveJob job;
    // A job with default runtime settings and a problem file that does not exist must fail as
    // initialization_failure.
    job.settings = resolve_effective_settings_for(Profile::fast, {}, RuntimeSettings{}, 1).value();
    job.problem_path = root_ / "gone.tsp";
    auto missing = run_solve_pipeline(std::move(job), engine_double(script));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(map_solve_error(missing.error()).code, "initialization_failure");
}

}  // namespace
}  // namespace trovane
