/*
 * Tests that seed runs return exact optima on instances whose optimum is known or found by brute
 * force, across the candidate-set types. It also checks that the reported lower bound never
 * exceeds the optimum, including inputs with coincident points near float precision and with fixed
 * edges. Other tests cover reproducibility from SEED, rejection of bad seed arguments, the alpha
 * order of candidates after a seed, and a seed whose time limit runs out. Almost every case calls
 * kls_bridge_full_reset_for_tests and then init before seeding, so no state carries over from the
 * previous problem or setting.
 */
#include <cmath>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"

namespace kls_test {
namespace {

using namespace kls;

// Each value is passed as CANDIDATE_SET_TYPE; the known-optimum, coincident-point and fixed-edge
// tests run every problem under all five.
const char* const kTypes[] = {"ALPHA", "DELAUNAY", "DELAUNAY PURE", "POPMUSIC", "QUADRANT"};

// Pairs a problem with its optimal tour cost, in the same scaled units that tour_cost returns.
struct KnownOptimum {
    std::string name;
    TestProblem problem;
    std::int64_t optimum;
};

// The points lie on a circle centred at (50, 50); they form a convex polygon, so visiting them in
// index order is optimal.
TestProblem regular_polygon(int n, double radius) {
    std::vector<std::vector<double>> points;
    for (int k = 0; k < n; ++k) {
        const double angle = 2.0 * M_PI * k / n;
        points.push_back({radius * std::cos(angle) + 50.0, radius * std::sin(angle) + 50.0});
    }
    return points_problem(points);
}

// A grid with an even number of rows is closed by a tour of unit edges.
TestProblem grid(int columns, int rows) {
    // For example, grid(5, 4) gives 20 points whose optimal tour uses 20 unit edges; at the scale
    // seen in these cases that costs 20000.
    std::vector<std::vector<double>> points;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) points.push_back({static_cast<double>(c), static_cast<double>(r)});
    return points_problem(points);
}

std::vector<KnownOptimum> known_optima() {
    std::vector<KnownOptimum> cases;
    // The expected costs show distances scaled by 1000: a square of side 1 costs 4 × 1000, and a
    // 3-4-5 triangle costs 12 × 1000.
    cases.push_back({"unit square", points_problem({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), 4000});
    cases.push_back({"right triangle", points_problem({{0, 0}, {3, 0}, {0, 4}}), 12000});
    for (int n : {7, 16}) {
        TestProblem polygon = regular_polygon(n, 10.0);
        std::vector<std::int32_t> hull(static_cast<std::size_t>(n));
        std::iota(hull.begin(), hull.end(), 0);
        // The perimeter is measured with tour_cost itself, so rounding of the irrational edge
        // lengths matches the engine's.
        const std::int64_t perimeter = polygon.tour_cost(hull);
        cases.push_back({"polygon " + std::to_string(n), polygon, perimeter});
    }
    cases.push_back({"grid 5x4", grid(5, 4), 20000});
    cases.push_back({"grid 6x6", grid(6, 6), 36000});
    return cases;
}

TEST_F(BridgeFixture, KnownOptimaWithEveryCandidateSetType) {
    for (const KnownOptimum& c : known_optima()) {
        for (const char* type : kTypes) {
            SCOPED_TRACE(c.name + " with " + type);
            kls_bridge_full_reset_for_tests();
            ASSERT_EQ(init(c.problem, {{"CANDIDATE_SET_TYPE", type}}), kBridgeOk) << error_;
            const SeedResult r = seed(1);
            ASSERT_EQ(r.status, kBridgeOk) << error_;
            ASSERT_TRUE(is_permutation_of_nodes(r.tour, c.problem.size()));
            EXPECT_EQ(r.cost, c.problem.tour_cost(r.tour));
            EXPECT_EQ(r.cost, c.optimum);
            // An optimal tour is a local optimum of every polish mode: each
            // node is started once and nothing changes.
            for (std::uint32_t mode : {0u, 2u, 3u}) {
                // Polish is given the optimal tour in modes 0, 2 and 3. Each mode must keep the
                // cost and the start node, report stop reason 0, and process each node exactly
                // once.
                const PolishResult again = polish(r.tour, r.cost, mode);
                ASSERT_EQ(again.status, kBridgeOk) << error_;
                EXPECT_EQ(again.cost, r.cost) << mode;
                EXPECT_EQ(again.tour.front(), r.tour.front()) << mode;
                EXPECT_EQ(again.stop_reason, 0) << mode;
                EXPECT_EQ(again.processed, static_cast<std::uint64_t>(c.problem.size())) << mode;
            }
            // The lower bound is only checked under ALPHA, and the call is expected to return 1.
            if (std::string(type) == "ALPHA") {
                std::int64_t bound = 0;
                ASSERT_EQ(kls_bridge_lower_bound(&bound), 1);
                EXPECT_LE(bound, c.optimum);
            }
        }
    }
}

TEST_F(BridgeFixture, BruteForceOptimaOnPointsAndMatrices) {
    struct Case {
        std::string name;
        TestProblem problem;
        std::vector<std::string> types;
    };
    std::vector<Case> cases;
    // Point sets of 6 to 9 nodes run under all five types; the larger or different cases below use
    // only a subset.
    for (std::uint64_t s = 1; s <= 4; ++s)
        cases.push_back({"points " + std::to_string(s), random_points(static_cast<int>(5 + s), s),
                         {"ALPHA", "DELAUNAY", "DELAUNAY PURE", "POPMUSIC", "QUADRANT"}});
    cases.push_back({"points 10", random_points(10, 99), {"ALPHA", "POPMUSIC"}});
    cases.push_back({"space 8", random_points(8, 7, 3), {"ALPHA", "QUADRANT"}});
    for (std::uint64_t s = 1; s <= 3; ++s)
        cases.push_back({"matrix " + std::to_string(s), random_matrix(static_cast<int>(6 + s), s), {"ALPHA", "POPMUSIC"}});
    for (const Case& c : cases) {
        // The brute-force optimum is computed once per case, outside the loop over types.
        const std::int64_t optimum = brute_force_optimum(c.problem);
        for (const std::string& type : c.types) {
            SCOPED_TRACE(c.name + " with " + type);
            kls_bridge_full_reset_for_tests();
            ASSERT_EQ(init(c.problem, {{"CANDIDATE_SET_TYPE", type}}), kBridgeOk) << error_;
            const SeedResult r = seed(1);
            ASSERT_EQ(r.status, kBridgeOk) << error_;
            ASSERT_TRUE(is_permutation_of_nodes(r.tour, c.problem.size()));
            EXPECT_EQ(r.cost, c.problem.tour_cost(r.tour));
            EXPECT_EQ(r.cost, optimum);
            if (type == "ALPHA") {
                std::int64_t bound = 0;
                ASSERT_EQ(kls_bridge_lower_bound(&bound), 1);
                EXPECT_LE(bound, optimum);
            }
        }
    }
}

// Coincident points near 2^24, where a float step is 2: the triangulation
// pulls a copy apart onto the next float, which can be another input point.
TEST_F(BridgeFixture, CoincidentPointsNeverRaiseTheBoundAboveTheOptimum) {
    const double b = 16777216.0;  // 2^24
    struct Case {
        std::string name;
        std::vector<std::vector<double>> points;
    };
    const std::vector<Case> cases = {
        {"copy lands on a point",
         {{b, b}, {b, b}, {b + 2, b + 2}, {b, b + 10}, {b + 20, b}, {b + 14, b + 14}, {b + 34, b + 24}, {b - 16, b + 34}}},
        {"copy lands in a square of points",
         {{b, b}, {b, b}, {b + 2, b + 2}, {b + 2, b}, {b, b + 2}, {b + 12, b + 4}, {b + 4, b + 12}, {b - 8, b - 6}}},
        {"landing point is itself doubled",
         {{b, b}, {b, b}, {b + 2, b + 2}, {b + 2, b + 2}, {b + 26, b + 4}, {b + 14, b + 14}, {b + 4, b + 30}, {b - 12, b + 8}}},
        {"copy lands below 2^24",
         {{b - 1, b - 1}, {b - 1, b - 1}, {b, b}, {b - 9, b + 6}, {b + 12, b - 7}, {b + 5, b + 15}, {b - 20, b - 3}, {b + 30, b + 2}}},
    };
    for (const Case& c : cases) {
        const TestProblem problem = points_problem(c.points);
        const std::int64_t optimum = brute_force_optimum(problem);
        for (const char* type : kTypes) {
            SCOPED_TRACE(c.name + " with " + type);
            kls_bridge_full_reset_for_tests();
            ASSERT_EQ(init(problem, {{"CANDIDATE_SET_TYPE", type}}), kBridgeOk) << error_;
            // Here the bound is read before any seed, straight after init, and is checked again
            // against the brute-force optimum.
            std::int64_t bound = 0;
            ASSERT_EQ(kls_bridge_lower_bound(&bound), 1);
            EXPECT_LE(bound, optimum);
            const SeedResult r = seed(1);
            ASSERT_EQ(r.status, kBridgeOk) << error_;
            ASSERT_TRUE(is_permutation_of_nodes(r.tour, problem.size()));
            EXPECT_EQ(r.cost, problem.tour_cost(r.tour));
            EXPECT_EQ(r.cost, optimum);
        }
    }
}

// A ring of nodes held by fixed edges (two each) around three free nodes:
// every triangulation edge out of the ring's inside is inadmissible, so the
// Delaunay graph falls apart although each inner node keeps two candidates.
TEST_F(BridgeFixture, CandidateGraphsCutApartByFixedEdgesStillBoundTheOptimum) {
    std::vector<std::vector<double>> points = {{0, 0.8}, {-0.7, -0.4}, {0.7, -0.4}};  // inside the ring
    const int inside = 3, ring = 12;
    for (int k = 0; k < ring; ++k) {
        const double angle = 2.0 * M_PI * (k + 0.5) / ring;
        points.push_back({10.0 * std::cos(angle), 10.0 * std::sin(angle)});
    }
    points.push_back({40, -6});  // chain ends
    points.push_back({40, 6});
    points.push_back({-40, 0});  // one more free node outside
    const TestProblem problem = points_problem(points);
    const int n = problem.size();
    // With 3 inside and 12 ring nodes, the chain ends are nodes 15 and 16 and the outer free node
    // is 18, all 0-based.
    const int first_end = inside + ring, second_end = first_end + 1;
    // The fixed path: first end, the ring in order, second end (0-based).
    std::vector<std::pair<int, int>> fixed = {{first_end, inside}, {inside + ring - 1, second_end}};
    // Adds the 11 ring-to-ring edges, making 13 fixed edges in total with the two edges to the
    // chain ends.
    for (int k = 0; k + 1 < ring; ++k) fixed.push_back({inside + k, inside + k + 1});

    std::string text = problem.tsplib();
    std::string section = "FIXED_EDGES_SECTION\n";
    for (const auto& [a, b] : fixed) section += std::to_string(a + 1) + " " + std::to_string(b + 1) + "\n";
    // The section goes just before the final EOF, with 1-based node ids and a -1 terminator.
    text.insert(text.rfind("EOF"), section + "-1\n");

    // The engine costs fixed edges 0. Optimum: the fixed path, then the free
    // nodes from the second end back.
    std::int64_t path = 0;
    for (const auto& [a, b] : fixed) path += problem.cost(a, b);
    // The list starts sorted, so next_permutation runs through all 24 orders of the four free
    // nodes.
    std::vector<int> free_nodes = {0, 1, 2, n - 1};
    std::int64_t optimum = INT64_MAX;
    do {
        // The tour closes from the second end through the free nodes back to the first end; the
        // fixed path adds nothing because the engine costs its edges 0.
        std::int64_t cost = problem.cost(second_end, free_nodes.front()) + problem.cost(free_nodes.back(), first_end);
        for (std::size_t k = 0; k + 1 < free_nodes.size(); ++k) cost += problem.cost(free_nodes[k], free_nodes[k + 1]);
        optimum = std::min(optimum, cost);
    } while (std::next_permutation(free_nodes.begin(), free_nodes.end()));

    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        kls_bridge_full_reset_for_tests();
        // kls_bridge_init is called directly here rather than init, because the problem text
        // carries the added fixed-edge section.
        const std::string problem_path = write("problem.tsp", text);
        const std::string par = write("bridge.par", parameters(problem_path, {{"CANDIDATE_SET_TYPE", type}}));
        ASSERT_EQ(kls_bridge_init(par.c_str(), 8000, &dimension_, error_, sizeof error_), kBridgeOk) << error_;
        std::int64_t bound = 0;
        ASSERT_EQ(kls_bridge_lower_bound(&bound), 1);
        EXPECT_LE(bound, optimum);
        const SeedResult r = seed(1);
        ASSERT_EQ(r.status, kBridgeOk) << error_;
        ASSERT_TRUE(is_permutation_of_nodes(r.tour, n));
        EXPECT_EQ(r.cost, problem.tour_cost(r.tour) - path);  // a tour holding every fixed edge
        EXPECT_EQ(r.cost, optimum);
    }
}

TEST_F(BridgeFixture, LowerBoundBelowTheTourOnLargerInstances) {
    // On 150 uniform points the bound must stay below the seeded tour and the tour must be within
    // 3% of it.
    const TestProblem p = random_points(150, 2024);
    ASSERT_EQ(init(p), kBridgeOk) << error_;
    std::int64_t bound = 0;
    ASSERT_EQ(kls_bridge_lower_bound(&bound), 1);
    const SeedResult r = seed(2);
    ASSERT_EQ(r.status, kBridgeOk) << error_;
    ASSERT_TRUE(is_permutation_of_nodes(r.tour, 150));
    EXPECT_EQ(r.cost, p.tour_cost(r.tour));
    EXPECT_LE(bound, r.cost);
    // A good tour is close to the bound on uniform points.
    EXPECT_LT(static_cast<double>(r.cost), 1.03 * static_cast<double>(bound));
}

TEST_F(BridgeFixture, SeedRunsReproduceWithTheSameSeed) {
    const TestProblem p = random_points(60, 31);
    const std::vector<Setting> settings = {{"SEED", "17"}, {"MAX_TRIALS", "5"}};
    ASSERT_EQ(init(p, settings), kBridgeOk) << error_;
    const unsigned seed_before = Seed;
    const SeedResult first = seed(3);
    ASSERT_EQ(first.status, kBridgeOk) << error_;
    // Seed advances by one per run, so seed(3) moves it up by exactly 3.
    EXPECT_EQ(Seed, seed_before + 3);
    // This call carries on from the advanced Seed, so it is the one the post-reset second call
    // must reproduce.
    const SeedResult second_call = seed(3);
    ASSERT_EQ(second_call.status, kBridgeOk) << error_;

    // After a full reset and re-init the stream restarts from SEED 17, so both calls must repeat
    // their earlier tours and costs.
    kls_bridge_full_reset_for_tests();
    ASSERT_EQ(init(p, settings), kBridgeOk) << error_;
    const SeedResult again = seed(3);
    ASSERT_EQ(again.status, kBridgeOk) << error_;
    EXPECT_EQ(again.tour, first.tour);
    EXPECT_EQ(again.cost, first.cost);
    const SeedResult again_second = seed(3);
    EXPECT_EQ(again_second.tour, second_call.tour);
    EXPECT_EQ(again_second.cost, second_call.cost);

    // Reset and init read SEED again and reseed the stream from it.
    kls_bridge_reset();
    ASSERT_EQ(init(p, settings), kBridgeOk) << error_;
    EXPECT_EQ(Seed, 17u);
    const SeedResult after_reset = seed(3);
    EXPECT_EQ(after_reset.tour, first.tour);
    EXPECT_EQ(after_reset.cost, first.cost);
}

TEST_F(BridgeFixture, LaterRunsNeverWorsenTheFirstRunsTour) {
    // The first run draws the same stream whatever the number of runs, so the
    // best over more runs (merged with the best tour) is never above it.
    for (std::uint64_t instance : {41u, 42u, 43u}) {
        SCOPED_TRACE("instance " + std::to_string(instance));
        const TestProblem p = random_points(70, instance);
        // MAX_TRIALS stays at 2 and SEED at 3 for both calls, so only the run count differs
        // between one and four.
        const std::vector<Setting> settings = {{"SEED", "3"}, {"MAX_TRIALS", "2"}};
        kls_bridge_full_reset_for_tests();
        ASSERT_EQ(init(p, settings), kBridgeOk) << error_;
        const SeedResult one = seed(1);
        ASSERT_EQ(one.status, kBridgeOk) << error_;
        kls_bridge_full_reset_for_tests();
        ASSERT_EQ(init(p, settings), kBridgeOk) << error_;
        const SeedResult four = seed(4);
        ASSERT_EQ(four.status, kBridgeOk) << error_;
        EXPECT_LE(four.cost, one.cost);
        EXPECT_EQ(four.cost, p.tour_cost(four.tour));
    }
}

TEST_F(BridgeFixture, SeedArgumentsAndRunsWithoutTrials) {
    ASSERT_EQ(init(random_points(12, 3)), kBridgeOk) << error_;
    std::vector<std::int32_t> tour(12);
    std::int64_t cost = 0;
    struct Case {
        std::int32_t runs;
        std::int32_t* out;
        std::int32_t capacity;
        std::int64_t* cost;
    };
    // Each case has exactly one bad argument: zero runs, a null tour buffer, a capacity of 11 for
    // 12 nodes, or a null cost pointer. All four must give the same status and message.
    const Case cases[] = {{0, tour.data(), 12, &cost}, {1, nullptr, 12, &cost}, {1, tour.data(), 11, &cost},
                          {1, tour.data(), 12, nullptr}};
    for (const Case& c : cases) {
        EXPECT_EQ(kls_bridge_seed(c.runs, c.out, c.capacity, c.cost, error_, sizeof error_, 0.0), kBridgeBadArguments);
        EXPECT_STREQ(error_, "seed output buffer is invalid");
    }

    // Without trials a run keeps its initial tour, which the builder records.
    kls_bridge_full_reset_for_tests();
    const TestProblem p = random_points(12, 3);
    // MAX_TRIALS 0 still has to return a valid permutation whose reported cost matches its
    // recomputed cost.
    ASSERT_EQ(init(p, {{"MAX_TRIALS", "0"}}), kBridgeOk) << error_;
    const SeedResult r = seed(2);
    ASSERT_EQ(r.status, kBridgeOk) << error_;
    ASSERT_TRUE(is_permutation_of_nodes(r.tour, 12));
    EXPECT_EQ(r.cost, p.tour_cost(r.tour));
}

TEST_F(BridgeFixture, CandidatesAfterASeedAreOrderedByAlpha) {
    ASSERT_EQ(init(random_points(40, 8)), kBridgeOk) << error_;
    ASSERT_EQ(seed(1).status, kBridgeOk) << error_;
    std::vector<std::int32_t> ids(64), alphas(64);
    for (std::int32_t node = 0; node < 40; ++node) {
        // The node id buffer is left null; 64 slots are assumed to be enough for any node's
        // candidate list.
        const std::int32_t count = kls_bridge_candidates(node, nullptr, ids.data(), alphas.data(), 64);
        ASSERT_GT(count, 0);
        for (std::int32_t k = 1; k < count; ++k) {
            EXPECT_LE(alphas[k - 1], alphas[k]);
        }
        // No candidate may be left with an alpha of INT32_MAX after the seed.
        for (std::int32_t k = 0; k < count; ++k) EXPECT_NE(alphas[k], INT32_MAX);
    }
}

}  // namespace
}  // namespace kls_test

namespace kls_test {
namespace {

using namespace kls;

TEST_F(BridgeFixture, SeedWithItsTimeUsedUpProducesNoTour) {
    ASSERT_EQ(init(random_points(1000, 4), {{"CANDIDATE_SET_TYPE", "QUADRANT"}}), kBridgeOk) << error_;
    // On 1000 nodes a limit of 1e-300 runs out before any tour is finished, so the seed must fail
    // with this status and message.
    EXPECT_EQ(seed(3, 1e-300).status, kBridgeInvalidResult);
    EXPECT_STREQ(error_, "KLS did not produce a complete seed tour");
    // A limit of 0 means none.
    const SeedResult r = seed(1, 0.0);
    EXPECT_EQ(r.status, kBridgeOk) << error_;
}

}  // namespace
}  // namespace kls_test
