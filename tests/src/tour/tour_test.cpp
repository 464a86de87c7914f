/*
 * Checks the basic tour model. Building a Tour from an order fills its position map, its cycle
 * cost and an edge hash that the cases require to be the same for rotations and reversals. Invalid
 * orders, overflowing costs and stale caches are reported with fixed messages. The edge-key
 * helpers and the edge distance between two orders are covered too. The metrics put points on a
 * line with scale 1, so every cost can be worked out by hand.
 */
#include "tour/tour.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace trovane {
namespace {

// Unit-spaced points on a line: cost of an edge is |a - b| * scale.
Metric line_metric(std::size_t n) {
    std::vector<Point2> pts;
    for (std::size_t i = 0; i < n; ++i) pts.push_back({static_cast<double>(i), 0.0});
    return std::move(metric_exact_2d(std::move(pts), 1)).value();
}

TEST(TourHash, CheckValues) {
    struct Case {
        std::vector<std::uint64_t> order;
        std::uint64_t hash;
    };
    // Rotating or reversing the triangle keeps its undirected edges and so its hash. Swapping the
    // two inner nodes of the square changes two edges and so the hash.
    const Case cases[] = {
        {{0, 1, 2}, 0x0BC9AF4B644B964AULL},
        {{2, 1, 0}, 0x0BC9AF4B644B964AULL},
        {{1, 2, 0}, 0x0BC9AF4B644B964AULL},
        {{0, 1, 2, 3}, 0x189721A87E7ECA04ULL},
        {{0, 2, 1, 3}, 0x52D800CAF80F3E37ULL},
        {{}, 0x6E789E6AA1B965F4ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(tour_edge_hash(c.order), c.hash);
    // edge_key puts the smaller node in the high 32 bits and the larger in the low 32, so both
    // argument orders give one key.
    EXPECT_EQ(edge_key(5, 3), 0x0000000300000005ULL);
    EXPECT_EQ(edge_key(3, 5), 0x0000000300000005ULL);
}

TEST(Tour, FromOrderComputesCachesAndKeepsOrder) {
    const Metric m = line_metric(4);
    // Positions invert the order: node 2 is at 0, node 0 at 1, node 3 at 2 and node 1 at 3. The
    // cost is |2-0| + |0-3| + |3-1| + |1-2| = 8.
    auto t = tour_from_order(m, {2, 0, 3, 1});
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(*t->order, (std::vector<std::uint64_t>{2, 0, 3, 1}));
    EXPECT_EQ(*t->position, (std::vector<std::uint64_t>{1, 3, 0, 2}));
    EXPECT_EQ(t->cost, 2 + 3 + 2 + 1);
    EXPECT_EQ(t->hash, tour_edge_hash(std::vector<std::uint64_t>{2, 0, 3, 1}));
    EXPECT_TRUE(check_tour_caches(*t, m).ok());
}

TEST(Tour, RotationsAndReversalsAreTheSameTour) {
    const Metric m = line_metric(6);
    const auto base = tour_from_order(m, {0, 3, 1, 5, 2, 4}).value();
    for (const auto& order : std::vector<std::vector<std::uint64_t>>{
             {3, 1, 5, 2, 4, 0}, {4, 2, 5, 1, 3, 0}, {0, 4, 2, 5, 1, 3}}) {
        const auto t = tour_from_order(m, order).value();
        EXPECT_EQ(t.cost, base.cost);
        EXPECT_EQ(t.hash, base.hash);
    }
}

TEST(Tour, InvalidOrdersAreRejected) {
    const Metric m = line_metric(3);
    struct Case {
        std::vector<std::uint64_t> order;
        std::string error;
    };
    // The range in the message is exclusive at the top: dimension 3 allows nodes 0, 1 and 2.
    const Case cases[] = {
        {{0, 1, 1}, "invalid TSP tour: node 1 appears more than once"},
        {{0, 1, 3}, "invalid TSP tour: node 3 is outside 0..3"},
        {{0, 1}, "invalid TSP tour: tour contains 2 nodes but instance dimension is 3"},
        {{5, 1, 1}, "invalid TSP tour: node 5 is outside 0..3"},  // first offending entry wins
    };
    for (const auto& c : cases) {
        auto t = tour_from_order(m, c.order);
        ASSERT_FALSE(t.ok());
        EXPECT_EQ(fmt_tsp_error(t.error()), c.error);
    }
    // An empty order is a valid permutation of dimension 0.
    EXPECT_TRUE(validate_tour_permutation({}, 0).ok());
    // tour_cycle_cost checks the length itself and has its own wording for the mismatch.
    auto short_cost = tour_cycle_cost(m, std::vector<std::uint64_t>{0, 1});
    ASSERT_FALSE(short_cost.ok());
    EXPECT_EQ(fmt_tsp_error(short_cost.error()), "invalid TSP tour: tour length 2 does not match dimension 3");
}

TEST(Tour, CycleCostOverflowIsReported) {
    // Edge 0-1 alone is INT64_MAX, so adding edge 1-2 overflows.
    auto m = metric_explicit(3, {0, INT64_MAX, 1, INT64_MAX, 0, 1, 1, 1, 0}, 1);
    ASSERT_TRUE(m.ok());
    auto cost = tour_cycle_cost(*m, std::vector<std::uint64_t>{0, 1, 2});
    ASSERT_FALSE(cost.ok());
    EXPECT_EQ(fmt_tsp_error(cost.error()), "invalid TSP tour: tour cost overflows i64");
}

TEST(Tour, CacheCheckReportsTheFirstInconsistency) {
    const Metric m = line_metric(4);
    const Tour good = tour_from_order(m, {0, 1, 3, 2}).value();
    ASSERT_EQ(good.cost, 1 + 2 + 1 + 2);

    Tour bad_cost = good;
    bad_cost.cost = 4;
    EXPECT_EQ(fmt_tsp_error(check_tour_caches(bad_cost, m).error()),
              "invalid TSP tour: cached cost 4 differs from exact cost 6");

    Tour bad_position = bad_cost;  // position checked before cost
    // The identity map is wrong here because nodes 3 and 2 sit at positions 2 and 3. This tour
    // also still carries the wrong cost, yet only the position error is reported.
    bad_position.position = std::make_shared<std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 1, 2, 3});
    EXPECT_EQ(fmt_tsp_error(check_tour_caches(bad_position, m).error()),
              "invalid TSP tour: position map is inconsistent with tour order");

    Tour bad_hash = good;
    // Flipping one bit is enough for the hash check to fail.
    bad_hash.hash ^= 1;
    EXPECT_EQ(fmt_tsp_error(check_tour_caches(bad_hash, m).error()),
              "invalid TSP tour: cached edge hash is inconsistent");
}

TEST(Tour, EdgeSetsAndDistance) {
    const std::vector<std::uint64_t> a{0, 1, 2, 3};
    const std::vector<std::uint64_t> b{0, 2, 1, 3};
    // tour_edge_distance counts edges of the first order missing from the second. Here a's edges
    // 0-1 and 2-3 are absent from b, giving 2. With an empty first order the result is 0; with an
    // empty second order all 4 edges count.
    EXPECT_EQ(tour_edge_distance(a, a), 0u);
    EXPECT_EQ(tour_edge_distance(a, b), 2u);
    EXPECT_EQ(tour_edge_distance(b, a), 2u);
    EXPECT_EQ(tour_edge_distance({}, a), 0u);
    EXPECT_EQ(tour_edge_distance(a, {}), 4u);

    // Triangle 0 1 2 has keys 1 (edge 0-1), 2 (edge 2-0) and (1<<32)|2 (edge 1-2), and the set
    // yields them in ascending order.
    const auto keys = tour_edge_key_set(std::vector<std::uint64_t>{0, 1, 2});
    EXPECT_EQ(std::vector<std::uint64_t>(keys.begin(), keys.end()),
              (std::vector<std::uint64_t>{1, 2, 0x0000000100000002ULL}));

    // tour_edge_pair_set(a, 2, 4) takes the edges leaving positions 2 and 3, each as a pair with
    // the smaller node first.
    const auto pairs = tour_edge_pair_set(a, 2, 4);
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_TRUE(pairs.count({2, 3}));
    EXPECT_TRUE(pairs.count({0, 3}));  // the edge leaving the last position closes the cycle
}

}  // namespace
}  // namespace trovane
