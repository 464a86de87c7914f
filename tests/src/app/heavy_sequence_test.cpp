// The heavy sequence with a recording double of the refined engine: runs and
// configurations per search, the shared deadline, the contexts and seeds each
// search receives, merging and failures.
#include "heavy_sequence.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "candidate_graph/build_candidate_graph.hpp"
#include "common/rng.hpp"
#include "core/engine_records.hpp"
#include "kls_bridge/kls_settings.hpp"
#include "metric/metric.hpp"
#include "protocol/request_problem_file.hpp"
#include "tour/seed_tours.hpp"

namespace trovane {
namespace {

using namespace std::chrono_literals;

// One call of the engine double, as the sequence made it.
struct EngineCall {
    // The address of the context passed in, compared to tell the fixture's heavy context apart
    // from contexts the sequence creates.
    SearchContext const* context;
    // The shared pointer is kept, so problem and graph identity can still be compared after the
    // sequence returns.
    std::shared_ptr<const ProblemInstance> problem;
    AdapterCooperationSettings settings;
    // Hashes of the seeds in the order received, used to check seed lists without comparing whole
    // tours.
    std::vector<std::uint64_t> seed_hashes;
    EngineConfig config;
};

// Records every call and answers with the cheapest seed (or a scripted tour)
// as best, every seed in the final beam and `runs` counted as run.
struct EngineDouble {
    std::vector<EngineCall> calls;
    std::vector<std::optional<Tour>> scripted_best;  // per call index
    std::optional<std::size_t> failing_call;

    RefinedSearchFn runner() {
        return [this](SearchContext const& context, std::vector<Tour> seeds, EngineConfig config)
                   -> Result<RefinedSearchOutcome, RefinedEngineError> {
            // The number of earlier calls, so index 0 is the first search of the sequence.
            std::size_t const index = calls.size();
            EngineCall call{&context, context.problem, context.settings, {}, config};
            for (Tour const& t : seeds) call.seed_hashes.push_back(t.hash);
            calls.push_back(std::move(call));
            // An empty optional compares unequal to every index, so by default no call fails.
            if (failing_call == index) return fail(RefinedEngineError::EmptySeeds);
            RefinedSearchOutcome out;
            // Falls back to the first seed, so an unscripted search reports its first seed as
            // best.
            out.best_tour = index < scripted_best.size() && scripted_best[index] ? *scripted_best[index] : seeds.at(0);
            out.best_score = score_of_cost(out.best_tour.cost);
            for (Tour const& t : seeds) out.best_beam.push_back(ScoredTour{t, score_of_cost(t.cost), t.hash, 0, 0});
            // Reporting the configured runs lets merged diagnostics sum the runs of all searches.
            out.diagnostics.runs = config.runs;
            // Iterations 1, 11 and 21 for calls 0, 1 and 2, so a merge of all three gives 33.
            out.diagnostics.iterations = 10 * index + 1;
            return out;
        };
    }
};

// Each row holds the `width` nearest other nodes by metric cost, with the rank as the second
// field. stable_sort keeps equal costs in index order. `width` must not exceed n - 1.
CandidateArtifact nearest_artifact(Metric const& metric, std::size_t width) {
    std::uint64_t const n = metric_dimension(metric);
    CandidateArtifact artifact;
    artifact.dimension = n;
    artifact.backend = "KLS_1_0_0_FFI";
    for (std::uint64_t i = 0; i < n; ++i) {
        std::vector<std::uint64_t> others;
        for (std::uint64_t j = 0; j < n; ++j)
            if (j != i) others.push_back(j);
        std::stable_sort(others.begin(), others.end(), [&](std::uint64_t a, std::uint64_t b) {
            return metric_cost(metric, i, a) < metric_cost(metric, i, b);
        });
        CandidateRow row;
        row.node = i;
        for (std::size_t k = 0; k < width; ++k) row.candidates.push_back({others[k], static_cast<std::int64_t>(k)});
        artifact.rows.push_back(std::move(row));
    }
    return artifact;
}

// Twenty points, the heavy settings of a request (run, batch and KLS workers
// 1, 1, 0), the heavy instance and context and three seed walks.
class HeavySequenceTest : public ::testing::Test {
protected:
    // Run, batch and KLS workers of 1, 1 and 0, in that order.
    void SetUp() override { runtime_.workers = {{std::uint64_t{1}}, {std::uint64_t{1}}, {std::uint64_t{0}}}; }

    // Builds everything from the current overrides and runtime.
    void build(std::optional<std::int64_t> lower_bound_override = std::nullopt) {
        std::vector<Point2> points;
        // Deterministic points, for example i = 1 gives (37, 53) and i = 2 gives (74, 9).
        for (int i = 0; i < 20; ++i) points.push_back({double((i * 37) % 101), double((i * 53) % 97)});
        auto metric = metric_exact_2d(points, 1000);
        ASSERT_TRUE(metric.ok());
        metric_ = *metric;
        artifact_ = nearest_artifact(metric_, 6);
        auto settings = resolve_effective_settings(Profile::heavy, overrides_, runtime_);
        ASSERT_TRUE(settings.ok()) << settings.error().field << ": " << settings.error().message;
        settings_ = *settings;
        auto instance = build_candidate_graph(metric_, artifact_, settings_.candidate_graph);
        ASSERT_TRUE(instance.ok());
        // Without an override the instance keeps its graph's own lower bound.
        instance->lower_bound = lower_bound_override ? lower_bound_override : instance->graph->lower_bound;
        context_ = new_search_context(std::move(instance).value(), nullptr, settings_.adapter_cooperation);
        auto seeds = build_seed_tours(metric_, context_.graph(), 3, 7);
        ASSERT_TRUE(seeds.ok());
        seeds_ = *seeds;
    }

    // The settings and tour paths are copied into the job on every call, so changing `tour_paths_`
    // after build takes effect. The inputs point at fixture members, which must outlive the run.
    HeavyInputs inputs(SolveClock::time_point refine_start = SolveClock::now()) {
        job_.settings = settings_;
        job_.kls_parameters.seed = 7;
        job_.tour_files = tour_paths_;
        HeavyInputs in;
        in.job = &job_;
        in.artifact = &artifact_;
        in.context = &context_;
        in.config = settings_.engine;
        in.refine_start = refine_start;
        in.seeds = seeds_;
        return in;
    }

    Result<HeavyOutcome, SolveError> run(EngineDouble& engine, SolveClock::time_point refine_start = SolveClock::now()) {
        return run_heavy_sequence(inputs(refine_start), engine.runner());
    }

    // Search failures are returned as their bare message; other error kinds get a prefix naming
    // the kind.
    static std::string error_text(SolveError const& e) {
        if (auto const* failure = std::get_if<SearchFailure>(&e)) return failure->message;
        if (auto const* fault = std::get_if<KlsOutputFault>(&e)) return "KlsOutputFault: " + fault->message;
        return "TspError: " + fmt_tsp_error(std::get<TspError>(e));
    }

    SolverOverrides overrides_;
    RuntimeSettings runtime_;
    Metric metric_;
    CandidateArtifact artifact_;
    ResolvedSettings settings_;
    SolveJob job_;
    SearchContext context_;
    std::vector<Tour> seeds_;
    std::vector<std::filesystem::path> tour_paths_;
};

TEST_F(HeavySequenceTest, RunsAreSharedBetweenTheSearches) {
    struct Case {
        std::uint64_t runs;
        std::vector<std::uint64_t> runs_per_call;  // checkpoint (when it runs), baseline, refinement (when it runs)
        bool checkpoint;
    };
    // The runs always add up to the requested count, for example 5 = 1 + 3 + 1. Below 3 runs there
    // is no checkpoint, and with a single run the baseline takes it.
    std::vector<Case> const cases = {
        {11, {1, 4, 6}, true}, {7, {1, 4, 2}, true}, {6, {1, 4, 1}, true}, {5, {1, 3, 1}, true}, {4, {1, 2, 1}, true},
        {3, {1, 1, 1}, true},  {2, {1, 1}, false},   {1, {1}, false},
    };
    for (Case const& c : cases) {
        overrides_.refined.runs = c.runs;
        build();
        EngineDouble engine;
        auto outcome = run(engine);
        ASSERT_TRUE(outcome.ok()) << c.runs << ": " << error_text(outcome.error());
        ASSERT_EQ(engine.calls.size(), c.runs_per_call.size()) << c.runs;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < c.runs_per_call.size(); ++i) {
            EXPECT_EQ(engine.calls[i].config.runs, c.runs_per_call[i]) << c.runs << " call " << i;
            total += c.runs_per_call[i];
        }
        EXPECT_EQ(outcome->result.diagnostics.runs, total) << c.runs;
        EXPECT_EQ(outcome->values.fast_baseline_cost.has_value(), c.checkpoint) << c.runs;
        // Counts the searches before the refinement, so a refinement is present only when there
        // are more calls than that. For runs 1, the one call is the baseline and the refinement
        // count is 0.
        std::size_t const searches_before = c.checkpoint ? 2 : 1;
        std::uint64_t const refinement = c.runs_per_call.size() > searches_before ? c.runs_per_call.back() : 0;
        EXPECT_EQ(outcome->values.refinement_runs, refinement) << c.runs;
    }
}

TEST_F(HeavySequenceTest, EachSearchGetsItsProfileAndContext) {
    build();
    EngineDouble engine;
    auto outcome = run(engine);
    ASSERT_TRUE(outcome.ok()) << error_text(outcome.error());
    ASSERT_EQ(engine.calls.size(), 3u);
    EngineCall const& fast = engine.calls[0];
    EngineCall const& balanced = engine.calls[1];
    EngineCall const& heavy = engine.calls[2];

    // Checkpoint: fast engine values over its own graph (fast widths 5 and 12).
    EXPECT_EQ(fast.config.beam_width, 2u);
    EXPECT_EQ(fast.config.iterations, 24u);
    EXPECT_FALSE(fast.config.learning_enabled);
    EXPECT_EQ(fast.settings.seed_ms, 15u);
    // The checkpoint builds a separate problem and graph but shares the metric object.
    EXPECT_NE(fast.problem, context_.problem);
    EXPECT_NE(fast.problem->graph, context_.problem->graph);
    EXPECT_EQ(fast.problem->graph->wide_width, 12u);
    // The checkpoint's instance uses its own graph's lower bound, not the heavy instance's.
    EXPECT_EQ(fast.problem->lower_bound, fast.problem->graph->lower_bound);
    EXPECT_EQ(fast.problem->metric, context_.problem->metric);

    // Baseline: balanced values on a new context over the heavy instance.
    EXPECT_EQ(balanced.config.beam_width, 4u);
    EXPECT_EQ(balanced.config.iterations, 128u);
    EXPECT_EQ(balanced.settings.seed_ms, 50u);
    // The baseline gets a new context, but over the heavy graph itself rather than a rebuilt one.
    EXPECT_NE(balanced.context, &context_);
    EXPECT_EQ(balanced.problem->graph, context_.problem->graph);
    EXPECT_EQ(balanced.problem->metric, context_.problem->metric);

    // Refinement: the heavy context itself, the heavy values, a seed of its own.
    EXPECT_EQ(heavy.context, &context_);
    EXPECT_EQ(heavy.config.beam_width, 6u);
    EXPECT_EQ(heavy.config.iterations, 160u);
    // The refinement's seed is the engine seed offset by this constant; the checkpoint and
    // baseline share the unoffset seed, as the next line checks.
    EXPECT_EQ(heavy.config.seed, settings_.engine.seed + 0xa0761d6478bd642fULL);
    EXPECT_EQ(heavy.settings.seed_ms, 150u);
    EXPECT_EQ(fast.config.seed, balanced.config.seed);
}

TEST_F(HeavySequenceTest, SeedsOfEachSearch) {
    build();
    // The checkpoint finds a tour cheaper than everything else.
    Tour best = seeds_.front();
    best.cost = 1;  // a stand-in best below every walk: only its cost and hash matter here
    best.hash ^= 0x5555;
    EngineDouble engine;
    // Only the checkpoint is scripted; the other two searches report their first seed.
    engine.scripted_best = {best};
    auto outcome = run(engine);
    ASSERT_TRUE(outcome.ok()) << error_text(outcome.error());
    ASSERT_EQ(engine.calls.size(), 3u);

    std::vector<std::uint64_t> heavy_hashes;
    for (Tour const& t : seeds_) heavy_hashes.push_back(t.hash);
    // The baseline searches the heavy seed list as given.
    EXPECT_EQ(engine.calls[1].seed_hashes, heavy_hashes);
    // The refinement starts from the merged best, then the merged elite and
    // the heavy seeds, without repeats.
    std::vector<std::uint64_t> const& refined = engine.calls[2].seed_hashes;
    ASSERT_FALSE(refined.empty());
    EXPECT_EQ(refined.front(), best.hash);
    EXPECT_EQ(std::set<std::uint64_t>(refined.begin(), refined.end()).size(), refined.size());
    // Every heavy seed and every checkpoint seed is present in the refinement's list.
    for (std::uint64_t h : heavy_hashes) EXPECT_NE(std::find(refined.begin(), refined.end(), h), refined.end());
    for (std::uint64_t h : engine.calls[0].seed_hashes)
        EXPECT_NE(std::find(refined.begin(), refined.end(), h), refined.end());

    // The baseline reports its first seed, so its cost is that of the first heavy seed.
    EXPECT_EQ(outcome->values.fast_baseline_cost, best.cost);
    EXPECT_EQ(outcome->values.balanced_baseline_cost, seeds_.front().cost);
    // The checkpoint's cost 1 is lower than any other tour, so its tour ends up as the merged
    // best.
    EXPECT_EQ(outcome->result.best_tour.hash, best.hash);
    EXPECT_EQ(outcome->result.best_score, score_of_cost(best.cost));
    // Diagnostics of all three merged: iterations 1 + 11 + 21.
    EXPECT_EQ(outcome->result.diagnostics.iterations, 33u);
}

// The twins copy the first heavy seed's cost and differ only in hash; equal costs must not replace
// the baseline's tour.
TEST_F(HeavySequenceTest, TiesKeepTheBaselineTour) {
    build();
    Tour checkpoint_twin = seeds_.front();
    checkpoint_twin.hash ^= 1;
    Tour refinement_twin = seeds_.front();
    refinement_twin.hash ^= 2;
    EngineDouble engine;
    engine.scripted_best = {checkpoint_twin, std::nullopt, refinement_twin};
    auto outcome = run(engine);
    ASSERT_TRUE(outcome.ok()) << error_text(outcome.error());
    ASSERT_EQ(engine.calls.size(), 3u);
    EXPECT_EQ(outcome->result.best_tour.hash, seeds_.front().hash);
}

TEST_F(HeavySequenceTest, OneDeadlineFromTheStartOfTheRefinement) {
    runtime_.max_seconds = 30.0;
    build();
    // The 30-second runtime limit reaches the engine configuration, and every deadline below is
    // derived from it.
    ASSERT_EQ(settings_.engine.max_seconds, (WallDuration{30, 0}));
    {
        // Ten seconds already spent: every search gets at most the twenty left.
        EngineDouble engine;
        ASSERT_TRUE(run(engine, SolveClock::now() - 10s).ok());
        ASSERT_EQ(engine.calls.size(), 3u);
        for (EngineCall const& call : engine.calls) {
            ASSERT_TRUE(call.config.max_seconds.has_value());
            // Whole seconds below twenty, because part of the remaining twenty has passed by the
            // time each search starts.
            EXPECT_LE(call.config.max_seconds->seconds, 19u);
            EXPECT_GE(call.config.max_seconds->seconds, 15u);
        }
    }
    {
        // The budget is spent: the checkpoint and baseline get zero, the refinement does not run.
        EngineDouble engine;
        // Starting 31 seconds ago with a 30-second budget leaves nothing.
        auto outcome = run(engine, SolveClock::now() - 31s);
        ASSERT_TRUE(outcome.ok());
        ASSERT_EQ(engine.calls.size(), 2u);
        for (EngineCall const& call : engine.calls) EXPECT_EQ(call.config.max_seconds, (WallDuration{0, 0}));
        EXPECT_EQ(outcome->values.refinement_runs, 0u);
    }
}

TEST_F(HeavySequenceTest, NoBudgetNoLimit) {
    build();
    EngineDouble engine;
    // Without a runtime limit, even 1000 seconds already spent leaves every search unbounded.
    ASSERT_TRUE(run(engine, SolveClock::now() - 1000s).ok());
    ASSERT_EQ(engine.calls.size(), 3u);
    for (EngineCall const& call : engine.calls) EXPECT_FALSE(call.config.max_seconds.has_value());
}

TEST_F(HeavySequenceTest, ProvenBaselineSkipsTheRefinement) {
    overrides_.refined.runs = 2;
    build();
    // The second build rebuilds the same deterministic seeds and sets the lower bound to the first
    // seed's cost. The baseline reports that seed, proving it optimal, so the refinement is
    // skipped.
    build(seeds_.front().cost);  // the lower bound equals the baseline's best
    EngineDouble engine;
    auto outcome = run(engine);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(outcome->values.refinement_runs, 0u);
}

TEST_F(HeavySequenceTest, FailuresEndTheSequence) {
    build();
    struct Case {
        std::size_t failing_call;
        std::string text;
    };
    std::vector<Case> const cases = {
        {0, "Heavy fast checkpoint failed: EmptySeeds"},
        {1, "Heavy baseline failed: EmptySeeds"},
        {2, "Heavy refinement failed: EmptySeeds"},
    };
    for (Case const& c : cases) {
        EngineDouble engine;
        engine.failing_call = c.failing_call;
        auto outcome = run(engine);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(error_text(outcome.error()), c.text);
        // No search runs after the one that fails.
        EXPECT_EQ(engine.calls.size(), c.failing_call + 1);
    }
}

TEST_F(HeavySequenceTest, SettingsRejectedForABaselineProfile) {
    // Valid for heavy (wide width 32), not for fast (wide width 12).
    overrides_.candidate_graph.narrow_width = 20;
    // The heavy settings resolve; the error comes when the fast checkpoint's settings are
    // resolved, before any engine call.
    build();
    EngineDouble engine;
    auto outcome = run(engine);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(error_text(outcome.error()),
              "overrides.candidate_graph.wide_width: must be greater than or equal to narrow_width");
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(HeavySequenceTest, TourFilesSeedTheCheckpoint) {
    std::string pattern = (std::filesystem::temp_directory_path() / "heavy_sequence_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    std::filesystem::path const dir = pattern;
    std::string section = "TOUR_SECTION\n";
    // The file lists nodes 20 down to 1, one-based, which matches the zero-based order 19 down to
    // 0 built below.
    for (int i = 20; i >= 1; --i) section += std::to_string(i) + "\n";
    std::ofstream(dir / "a.tour") << section << "-1\n";

    tour_paths_ = {dir / "a.tour"};
    build();
    std::vector<std::uint64_t> order;
    for (std::uint64_t i = 20; i-- > 0;) order.push_back(i);
    auto const file_tour = tour_from_order(metric_, order);
    ASSERT_TRUE(file_tour.ok());
    EngineDouble engine;
    ASSERT_TRUE(run(engine).ok());
    ASSERT_FALSE(engine.calls.empty());
    auto const& hashes = engine.calls[0].seed_hashes;
    // The file's tour is among the checkpoint's seeds.
    EXPECT_NE(std::find(hashes.begin(), hashes.end(), file_tour->hash), hashes.end());

    // A missing file fails with an I/O error before any search runs.
    tour_paths_ = {dir / "missing.tour"};
    EngineDouble failing;
    auto outcome = run(failing);
    ASSERT_FALSE(outcome.ok());
    ASSERT_TRUE(std::holds_alternative<TspError>(outcome.error()));
    EXPECT_EQ(std::get<TspError>(outcome.error()).kind(), TspErrorKind::Io);
    EXPECT_TRUE(failing.calls.empty());
    std::filesystem::remove_all(dir);
}

TEST(ResolveBaselineSettings, CapsFollowTheTargetProfile) {
    struct Case {
        RefinedOverrides refined;
        Profile target;
        std::uint64_t elite_slots;
        std::uint64_t no_improvement_limit;
        std::uint64_t runs;
    };
    auto overrides = [](std::optional<std::uint64_t> width, std::optional<std::uint64_t> elite,
                        std::optional<std::uint64_t> iterations, std::optional<std::uint64_t> limit,
                        std::optional<std::uint64_t> runs) {
        RefinedOverrides r;
        r.beam_width = width;
        r.beam_elite_slots = elite;
        r.iterations = iterations;
        r.no_improvement_limit = limit;
        r.runs = runs;
        return r;
    };
    // Elite slots, no-improvement limit and runs are resolved against the target profile. The
    // limit cases fit a cap at the iteration count: 100 becomes 24 for fast, whose iterations are
    // 24, and 50 when iterations are set to 50. An explicit runs override of 9 is kept even for
    // fast.
    std::vector<Case> const cases = {
        {overrides(3, 2, {}, {}, {}), Profile::balanced, 2, 24, 4},
        {overrides(3, 2, {}, {}, {}), Profile::fast, 2, 8, 1},
        {overrides({}, 3, {}, {}, {}), Profile::fast, 1, 8, 1},
        {overrides({}, 3, {}, {}, {}), Profile::balanced, 3, 24, 4},
        {overrides({}, {}, {}, 100, {}), Profile::fast, 1, 24, 1},
        {overrides({}, {}, {}, 100, {}), Profile::balanced, 1, 100, 4},
        {overrides({}, {}, 50, 100, 9), Profile::fast, 1, 50, 9},
    };
    for (Case const& c : cases) {
        ResolvedSettings job;
        job.overrides.refined = c.refined;
        job.runtime.workers = {{std::uint64_t{1}}, {std::uint64_t{1}}, {std::uint64_t{0}}};
        auto resolved = resolve_baseline_settings(job, c.target);
        ASSERT_TRUE(resolved.ok()) << resolved.error().field << ": " << resolved.error().message;
        EXPECT_EQ(resolved->engine.beam_elite_slots, c.elite_slots);
        EXPECT_EQ(resolved->engine.no_improvement_limit, c.no_improvement_limit);
        EXPECT_EQ(resolved->engine.runs, c.runs);
        EXPECT_EQ(resolved->profile, c.target);
    }
}


// The solve driver with KLS in process on 300 uniform points and the engine
// double: the heavy values reach the diagnostics, and tour files seed the searches.
class HeavySolvePipeline : public ::testing::Test {
protected:
    void SetUp() override {
        ProblemExact2d points;
        // A fixed seed makes the 300 points identical in every test.
        std::uint64_t state = rng_state_from_seed(300);
        for (int i = 0; i < 300; ++i) {
            double const x = static_cast<double>(rng_next(state) % 1000000) / 1000.0;
            double const y = static_cast<double>(rng_next(state) % 1000000) / 1000.0;
            points.points.push_back({x, y});
        }
        ProblemRequest problem{points};
        auto file = write_request_problem_file(problem);
        ASSERT_TRUE(file.ok());
        // Kept in the fixture, so `problem_path` stays valid while each test runs the pipeline.
        file_.emplace(std::move(file).value());
        runtime_.workers = {{std::uint64_t{1}}, {std::uint64_t{1}}, {std::uint64_t{0}}};
        overrides_.refined.iterations = 8;
        overrides_.refined.no_improvement_limit = 4;
    }

    SolveJob job(Profile profile) {
        SolveJob job;
        auto settings = resolve_effective_settings(profile, overrides_, runtime_);
        EXPECT_TRUE(settings.ok());
        job.settings = std::move(settings).value();
        // The KLS record uses a Delaunay candidate set and the runtime seed; no worker executable
        // is set since KLS workers are 0.
        auto record = validate_kls_settings(KlsRequestSettings{}, CandidateSetType::Delaunay, runtime_.seed);
        EXPECT_TRUE(record.ok());
        job.kls_parameters = std::move(record).value();
        job.problem_path = file_->path();
        return job;
    }

    std::optional<TempProblemFile> file_;
    SolverOverrides overrides_;
    RuntimeSettings runtime_;
};

TEST_F(HeavySolvePipeline, HeavyValuesInTheDiagnostics) {
    struct Case {
        std::uint64_t runs;
        std::uint64_t stats_runs;
        std::uint64_t refinement_runs;
        bool fast_baseline;
    };
    // The same run splits as the end-to-end test, checked on the diagnostics directly rather than
    // through the binary.
    std::vector<Case> const cases = {{11, 11, 6, true}, {2, 2, 1, false}, {1, 1, 0, false}};
    for (Case const& c : cases) {
        overrides_.refined.runs = c.runs;
        EngineDouble engine;
        auto outcome = run_solve_pipeline(job(Profile::heavy), engine.runner());
        ASSERT_TRUE(outcome.ok()) << c.runs;
        SolveDiagnostics const& d = outcome->diagnostics;
        EXPECT_EQ(d.stats_runs, c.stats_runs) << c.runs;
        EXPECT_EQ(d.heavy_refinement_runs, c.refinement_runs) << c.runs;
        EXPECT_EQ(d.heavy_fast_baseline_cost.has_value(), c.fast_baseline) << c.runs;
        ASSERT_TRUE(d.heavy_balanced_baseline_cost.has_value()) << c.runs;
        ASSERT_TRUE(d.heavy_balanced_baseline_seconds.has_value()) << c.runs;
        EXPECT_LE(outcome->cost_scaled, *d.heavy_balanced_baseline_cost) << c.runs;
        if (d.heavy_fast_baseline_cost) {
            EXPECT_LE(outcome->cost_scaled, *d.heavy_fast_baseline_cost) << c.runs;
        }
    }
}

TEST_F(HeavySolvePipeline, OtherProfilesHaveNoHeavyValues) {
    EngineDouble engine;
    auto outcome = run_solve_pipeline(job(Profile::balanced), engine.runner());
    ASSERT_TRUE(outcome.ok());
    // A non-heavy profile runs a single search, and every heavy diagnostic stays empty or zero.
    EXPECT_EQ(engine.calls.size(), 1u);
    SolveDiagnostics const& d = outcome->diagnostics;
    EXPECT_FALSE(d.heavy_balanced_baseline_cost.has_value());
    EXPECT_FALSE(d.heavy_fast_baseline_cost.has_value());
    EXPECT_FALSE(d.heavy_balanced_baseline_seconds.has_value());
    EXPECT_EQ(d.heavy_refinement_runs, 0u);
}

TEST_F(HeavySolvePipeline, TourFilesJoinTheSeeds) {
    std::string pattern = (std::filesystem::temp_directory_path() / "heavy_pipeline_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    std::filesystem::path const dir = pattern;
    std::string text = "NAME : reversed\nTYPE : TOUR\nDIMENSION : 300\nTOUR_SECTION\n";
    std::vector<std::uint64_t> order;
    // Writes nodes 300 down to 1, one-based, while `order` holds the zero-based 299 down to 0.
    for (std::uint64_t i = 300; i-- > 0;) {
        order.push_back(i);
        text += std::to_string(i + 1) + "\n";
    }
    std::ofstream(dir / "reversed.tour") << text << "-1\nEOF\n";
    // Declares 300 nodes but lists 3, which must fail before any search.
    std::ofstream(dir / "short.tour") << "DIMENSION : 300\nTOUR_SECTION\n1 2 3\n-1\n";

    for (Profile profile : {Profile::balanced, Profile::heavy}) {
        SolveJob with_file = job(profile);
        with_file.tour_files = {dir / "reversed.tour"};
        EngineDouble engine;
        auto outcome = run_solve_pipeline(std::move(with_file), engine.runner());
        ASSERT_TRUE(outcome.ok());
        ASSERT_FALSE(engine.calls.empty());
        // The tour of the file (every node in reverse order) is one of the first search's seeds.
        auto const tour = tour_from_order(*engine.calls[0].problem->metric, order);
        ASSERT_TRUE(tour.ok());
        auto const& hashes = engine.calls[0].seed_hashes;
        EXPECT_NE(std::find(hashes.begin(), hashes.end(), tour->hash), hashes.end());

        SolveJob with_bad_file = job(profile);
        with_bad_file.tour_files = {dir / "short.tour"};
        EngineDouble untouched;
        auto failed = run_solve_pipeline(std::move(with_bad_file), untouched.runner());
        ASSERT_FALSE(failed.ok());
        ASSERT_TRUE(std::holds_alternative<TspError>(failed.error()));
        EXPECT_EQ(fmt_tsp_error(std::get<TspError>(failed.error())),
                  "invalid TSP tour: tour contains 3 nodes but declared dimension is 300");
        EXPECT_TRUE(untouched.calls.empty());
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace trovane
