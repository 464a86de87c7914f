// Seed and candidate export from a backend built from worker processes: the
// cached seed tour rebuilt and checked on every call, the cached candidate
// artifact, and the failures of a backend that holds neither.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kls_bridge/kls_backend.hpp"
#include "kls_bridge/kls_export.hpp"

namespace trovane {
namespace {

// The unit square of side 1000 at scale 1: tour 0 1 2 3 costs 4000.
Metric square_metric() { return metric_exact_2d({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, 1).value(); }

// A backend as the seed race leaves it: no engine in process.
std::unique_ptr<KlsBackend> remote_backend() {
    auto backend = std::make_unique<KlsBackend>();
    backend->dimension = 4;
    backend->in_process_initialised = false;
    return backend;
}

TEST(CachedSeed, SameFreshTourOnEveryCallAndEachCallCounted) {
    const Metric metric = square_metric();
    auto backend = remote_backend();
    backend->cached_seeds = {tour_from_order(metric, {2, 1, 0, 3}).value(), tour_from_order(metric, {0, 2, 1, 3}).value()};
    for (int k = 1; k <= 3; ++k) {
        auto seed = find_kls_seed(*backend, metric, 0);
        ASSERT_TRUE(seed) << fmt_tsp_error(seed.error());
        EXPECT_EQ(std::vector<std::uint64_t>(seed->nodes().begin(), seed->nodes().end()),
                  (std::vector<std::uint64_t>{2, 1, 0, 3}));
        EXPECT_EQ(seed->cost, 4000);
        EXPECT_NE(seed->order, backend->cached_seeds.front().order);  // rebuilt, not shared
        EXPECT_EQ(backend->counters.seed_calls.load(), static_cast<std::uint64_t>(k));
    }
    EXPECT_EQ(backend->cached_seeds.size(), 2u);
}

TEST(CachedSeed, FailuresOfARemoteBackend) {
    const Metric metric = square_metric();
    struct Case {
        std::string name;
        std::vector<Tour> seeds;
        std::string expected;
    };
    Tour wrong = tour_from_order(metric, {0, 1, 2, 3}).value();
    wrong.cost = 3999;  // the cost the worker reported
    const std::vector<Case> cases = {
        {"cost disagreement", {wrong},
         "KLS bridge error: cached seed cost disagreement: program computed 4000, KLS reported 3999"},
        {"no cached tour", {}, "KLS bridge error: remote KLS backend has no cached seed tour"},
    };
    for (const Case& c : cases) {
        auto backend = remote_backend();
        backend->cached_seeds = c.seeds;
        auto seed = find_kls_seed(*backend, metric, 0);
        EXPECT_EQ(seed ? "accepted" : fmt_tsp_error(seed.error()), c.expected);
        EXPECT_EQ(backend->counters.seed_calls.load(), 1u) << c.name;  // the attempt counts
    }
}

TEST(CachedArtifact, DeepCopyOrNoneToGive) {
    auto backend = remote_backend();
    auto missing = export_kls_candidate_artifact(*backend);
    EXPECT_EQ(missing ? "accepted" : fmt_tsp_error(missing.error()),
              "KLS bridge error: remote KLS backend has no cached candidate artifact");

    CandidateArtifact cached;
    cached.lower_bound = 3900;
    cached.dimension = 4;
    for (std::uint64_t i = 0; i < 4; ++i) {
        cached.rows.push_back(CandidateRow{i == 0 ? std::nullopt : std::optional<std::uint64_t>(i - 1),
                                           {{(i + 1) % 4, 0}, {(i + 3) % 4, 5}}, i});
    }
    cached.candidate_set_type = "POPMUSIC";
    cached.backend = "KLS_1_0_0_FFI";
    backend->cached_artifact = cached;
    auto copy = export_kls_candidate_artifact(*backend);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->lower_bound, 3900);
    EXPECT_EQ(copy->candidate_set_type, "POPMUSIC");
    ASSERT_EQ(copy->rows.size(), 4u);
    EXPECT_EQ(copy->rows[2].candidates[1].alpha, 5);
    copy->rows[2].candidates.clear();
    EXPECT_EQ(backend->cached_artifact->rows[2].candidates.size(), 2u);
}

}  // namespace
}  // namespace trovane
