// The seed race: which candidate-set types it races for a problem, and a
// race in which one variant's worker fails while the others succeed (the
// winner, the report rows with their reasons, the seeds and the workers it
// keeps as the pool).
#include "kls_parallel/seed_race.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "kls_parallel/worker_pool.hpp"
#include "tsplib/tsplib.hpp"
#include "worker_fixture.hpp"
#include "tests/src/common/child_processes.hpp"

namespace trovane {
namespace {

using trovane_test::live_children;

using test::WorkerDirectory;
using CST = CandidateSetType;

// EUC_2D and EXACT_2D race ALPHA, DELAUNAY, DELAUNAY PURE and POPMUSIC up to dimension 10000 and
// drop ALPHA from 10001. EXPLICIT and EXACT_3D race ALPHA and POPMUSIC, then POPMUSIC alone. The "
// euc_2d " case shows that the type is matched ignoring case and surrounding spaces.
TEST(SeedRaceVariants, TableByGeometryAndDimension) {
    struct Case {
        std::string type;
        std::uint64_t n;
        std::vector<CST> expected;
    };
    const std::vector<CST> plane_small = {CST::Alpha, CST::Delaunay, CST::DelaunayPure, CST::Popmusic};
    const std::vector<CST> plane_large = {CST::Delaunay, CST::DelaunayPure, CST::Popmusic};
    const std::vector<Case> cases = {
        {"EUC_2D", 5, plane_small},
        {"EXACT_2D", 10000, plane_small},
        {"EXACT_2D", 10001, plane_large},
        {" euc_2d ", 10001, plane_large},
        {"EUC_2D", 20000, plane_large},
        {"EXPLICIT", 50, {CST::Alpha, CST::Popmusic}},
        {"EXPLICIT", 10000, {CST::Alpha, CST::Popmusic}},
        {"EXPLICIT", 10001, {CST::Popmusic}},
        {"EXACT_3D", 10000, {CST::Alpha, CST::Popmusic}},
        {"EXACT_3D", 10001, {CST::Popmusic}},
        {"EXACT_3D", 20000, {CST::Popmusic}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(seed_race_variants(c.type, c.n), c.expected) << c.type << " " << c.n;
    }
    // Pins the threshold used above: 10000 keeps ALPHA and 10001 drops it.
    EXPECT_EQ(kSeedRaceAlphaMaxDimension, 10000u);
}

// DELAUNAY's worker (the second variant, worker 2) rejects its seed
// request; ALPHA, DELAUNAY PURE and POPMUSIC are real workers.
class RaceWithOneFailingVariant : public ::testing::Test {
protected:
    void SetUp() override {
        // A 40-city problem, parsed here as well, so the race gets the same metric that its
        // workers load.
        problem_ = dir_.problem(n_);
        std::ifstream file(problem_);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        metric_ = parse_tsplib(text).value().metric;
        ::setenv("TROVANE_SWITCH_FAKE_TYPE", "delaunay", 1);
        ::setenv("TROVANE_FAKE_WORKER_MODE", "reject-all", 1);
        ::setenv("TROVANE_FAKE_WORKER_DIMENSION", std::to_string(n_).c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TROVANE_SWITCH_FAKE_TYPE"); }

    // The race with its pool attached, as the solve does.
    TspResult<std::shared_ptr<KlsBackend>> race(std::uint64_t kls_workers) {
        // An error from either step is passed back unchanged; on success the caller owns the
        // backend and, through it, the pool's worker processes.
        SeedRaceJob job;
        job.request.seed = 3;
        job.problem_path = problem_;
        job.executable_path = TROVANE_RACE_WORKER_SWITCH;
        job.kls_workers = kls_workers;
        job.edge_weight_type = "EUC_2D";
        job.matrix_limit = 8000;
        job.race_runs = 1;
        auto raced = run_kls_seed_race(job, metric_);
        if (!raced) return fail(std::move(raced).error());
        if (auto attached = attach_pool(*raced->backend, std::move(raced->pool)); !attached)
            return fail(std::move(attached).error());
        return std::move(raced->backend);
    }

    static constexpr std::uint64_t n_ = 40;
    WorkerDirectory dir_;
    std::filesystem::path problem_;
    Metric metric_;
};

// Repeated for 0, 2 and 4 pool workers. The rows come back in variant order whatever the outcome,
// and only DELAUNAY (index 1, named worker 2) fails.
TEST_F(RaceWithOneFailingVariant, WinnerRowsSeedsAndPool) {
    const std::vector<std::string> names = {"ALPHA", "DELAUNAY", "DELAUNAY PURE", "POPMUSIC"};
    for (const std::uint64_t kls_workers : {0u, 2u, 4u}) {
        SCOPED_TRACE("kls workers " + std::to_string(kls_workers));
        auto raced = race(kls_workers);
        ASSERT_TRUE(raced) << fmt_tsp_error(raced.error());
        std::shared_ptr<KlsBackend> backend = std::move(raced).value();

        const std::vector<SeedRaceAttempt>& rows = backend->seed_race_attempts;
        ASSERT_EQ(rows.size(), 4u);
        // The successful variants by (cost, position): the winner first.
        std::vector<std::pair<std::int64_t, std::size_t>> ranked;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].candidate_set_type, names[i]);
            if (i == 1) {
                EXPECT_EQ(rows[i].status, "error");
                EXPECT_FALSE(rows[i].cost.has_value());
                EXPECT_EQ(rows[i].error,
                          "KLS bridge error: parallel KLS worker 2 rejected seed request: KLS bridge error: refused");
            } else {
                EXPECT_EQ(rows[i].status, "success") << rows[i].error.value_or("");
                ASSERT_TRUE(rows[i].cost.has_value());
                EXPECT_FALSE(rows[i].error.has_value());
                ranked.emplace_back(*rows[i].cost, i);
            }
        }
        ASSERT_EQ(ranked.size(), 3u);
        // Sorting (cost, position) pairs puts the cheapest variant first and breaks cost ties by
        // earlier position; only that row may be marked selected.
        std::sort(ranked.begin(), ranked.end());
        const std::string& winner = names[ranked[0].second];
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].selected, i == ranked[0].second) << names[i];
        }
        EXPECT_EQ(candidate_set_type_name(backend->candidate_set_type), winner);
        ASSERT_TRUE(backend->cached_artifact.has_value());
        EXPECT_EQ(backend->cached_artifact->candidate_set_type, winner);
        EXPECT_EQ(backend->cached_artifact->rows.size(), n_);
        EXPECT_EQ(backend->dimension, n_);
        // The winner's state comes from the race's worker, so the in-process backend is still
        // uninitialised.
        EXPECT_FALSE(backend->in_process_initialised);

        // Every successful variant's seed is kept, winner first.
        ASSERT_EQ(backend->cached_seeds.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(backend->cached_seeds[k].cost, ranked[k].first);

        // The pool: the winner's worker, the next ones in rank order while the
        // worker count allows, then new workers of the winner's type.
        const std::uint64_t wanted = std::max<std::uint64_t>(kls_workers, 1);
        std::vector<std::string> expected_pool;
        for (std::size_t k = 0; k < ranked.size() && expected_pool.size() < wanted; ++k) {
            expected_pool.push_back(names[ranked[k].second]);
        }
        while (expected_pool.size() < wanted) expected_pool.push_back(winner);
        ASSERT_NE(backend->worker_pool, nullptr);
        std::vector<std::string> pool_types;
        for (const WorkerVariantStats& row : backend->worker_pool->snapshot()) {
            pool_types.push_back(row.candidate_set_type);
        }
        EXPECT_EQ(pool_types, expected_pool);

        // Dropping the only backend reference must end every child process, including the race
        // workers that were not kept.
        backend.reset();
        EXPECT_TRUE(live_children().empty());
    }
    // Checked once after all three races: none of them may leave files in the worker directory.
    EXPECT_TRUE(dir_.leftovers().empty());
}

}  // namespace
}  // namespace trovane
