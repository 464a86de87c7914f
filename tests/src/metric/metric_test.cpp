/*
 * Tests the metric builders and the cost they answer. For 2-D and 3-D points, the cost is the
 * distance times the scale, rounded half up into an int64. The conversion to int64 saturates and
 * maps NaN to zero. Point builders report the scale first, then the node count, then each
 * coordinate against a finite, scale-dependent bound. The explicit builder reports the first fault
 * in a row-major matrix. Copies of a Metric share their point arrays.
 */
#include "metric/metric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metric/exact_distance.hpp"

namespace trovane {
namespace {

// EXPECT rather than ASSERT: this helper returns a value, so gtest's fatal assertions cannot be
// used here.
Metric points2(std::vector<Point2> pts, std::int64_t scale = 1000) {
    auto m = metric_exact_2d(std::move(pts), scale);
    EXPECT_TRUE(m.ok());
    return std::move(m).value();
}

TEST(Metric, PointCostsRoundScaledDistancesHalfUp) {
    struct Case {
        Point2 a, b;
        std::int64_t scale;
        std::int64_t cost;
    };
    // Worked rows: (1,1) at scale 1000 is 1414.21, giving 1414; 0.0005 * 1000 = 0.5 rounds up to
    // 1, while 0.4 gives 0.
    const Case cases[] = {
        {{0, 0}, {3, 4}, 1000, 5000},
        {{0, 0}, {0, 0.0005}, 1000, 1},
        {{0, 0}, {0, 0.0004}, 1000, 0},
        {{0, 0}, {1, 1}, 1000, 1414},
        {{0, 0}, {1, 1}, 1, 1},
        {{-2.5, 0}, {0, 0}, 1, 3},  // 2.5 rounds up
        // hypot, not the root of the summed squares: the two differ here.
        {{0, 0}, {0.0007, 0.0024}, 1000, 2},
    };
    for (const auto& c : cases) {
        // The third point only brings the count up to the minimum of 3.
        const Metric m = points2({c.a, c.b, {100, 100}}, c.scale);
        EXPECT_EQ(metric_cost(m, 0, 1), c.cost) << c.b.x << "," << c.b.y;
        EXPECT_EQ(metric_cost(m, 1, 0), c.cost);
        EXPECT_EQ(metric_cost(m, 1, 1), 0);
    }
}

// (1,2,2) has length 3, giving 3000 at scale 1000; 0.0015 * 1000 = 1.5 gives 2.
TEST(Metric, ThreeDimensionalCostSumsPlanarSquaresFirst) {
    auto m = metric_exact_3d({{0, 0, 0}, {1, 2, 2}, {0, 0, 0.0015}}, 1000);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(metric_cost(*m, 0, 1), 3000);
    EXPECT_EQ(metric_cost(*m, 0, 2), 2);  // 1.5 rounds up
    EXPECT_EQ(exact_3d_distance(0, 0, 0, 1, 2, 2, 1), 3);
    EXPECT_EQ(metric_dimension(*m), 3u);
    EXPECT_EQ(metric_scale(*m), 1000);
}

// 2^63 saturates to the int64 maximum. 9223372036854774784, the largest double below 2^63, passes
// through exactly. 1.99 truncates to 1, so half-up rounding comes from adding 0.5 before this
// conversion.
TEST(Metric, ScaledDistanceConversionSaturatesAndMapsNanToZero) {
    EXPECT_EQ(scaled_distance_to_int(std::nan("")), 0);
    EXPECT_EQ(scaled_distance_to_int(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(scaled_distance_to_int(9223372036854774784.0), 9223372036854774784LL);
    EXPECT_EQ(scaled_distance_to_int(1.99), 1);
}

// The first row has only two points but reports the scale, so the scale is checked before the
// count. The bound shrinks with the scale: 3e18 fails at scale 1, and 5e14 fails at scale 1000. On
// node 0, the NaN on axis 1 is reported ahead of 1e300 on axis 2.
TEST(Metric, PointBuildersCheckScaleThenCountThenCoordinates) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<Point3> points;
        std::int64_t scale;
        bool three_d;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{0, 0, 0}, {1, 1, 0}}, 0, false, "metric scale must be positive, got 0"},
        {{{0, 0, 0}, {1, 1, 0}}, 1000, false, "TSP dimension must be at least 3, got 2"},
        {{{0, 0, 0}, {1, 1, 0}, {3e18, 0, 0}}, 1, false,
         "coordinate at node 2, axis 0 exceeds the safe integer-cost range"},
        {{{0, 0, 0}, {1, 1, 0}, {0, 5e14, 0}}, 1000, false,
         "coordinate at node 2, axis 1 exceeds the safe integer-cost range"},
        {{{0, 0, 0}, {inf, 1, 0}, {0, 0, 0}}, 1, false, "coordinate at node 1, axis 0 is not finite"},
        {{{0, nan, 1e300}, {1, 1, 1}, {2, 2, 2}}, 1, true, "coordinate at node 0, axis 1 is not finite"},
        {{{0, 0, 0}, {1, 1, 1}, {2, 2, -inf}}, 1, true, "coordinate at node 2, axis 2 is not finite"},
    };
    for (const auto& c : cases) {
        std::string got;
        if (c.three_d) {
            auto m = metric_exact_3d(c.points, c.scale);
            ASSERT_FALSE(m.ok());
            got = fmt_tsp_error(m.error());
        } else {
            // The 2-D builder is fed only the x and y of each 3-D case point.
            std::vector<Point2> p;
            for (const auto& q : c.points) p.push_back({q.x, q.y});
            auto m = metric_exact_2d(p, c.scale);
            ASSERT_FALSE(m.ok());
            got = fmt_tsp_error(m.error());
        }
        EXPECT_EQ(got, c.error);
    }
}

TEST(Metric, CoordinateBoundIsInclusive) {
    // 2^60 divided by the scale (1), by the square root of 2, and halved: about 4.08e17.
    const double bound = ((1152921504606846976.0 / 1.0) / 1.4142135623730951) * 0.5;
    EXPECT_TRUE(metric_exact_2d({{bound, -bound}, {0, 0}, {1, 1}}, 1).ok());
    EXPECT_FALSE(metric_exact_2d({{std::nextafter(bound, INFINITY), 0}, {0, 0}, {1, 1}}, 1).ok());
    // Opposite corners of the safe box stay within 2^60.
    const Metric m = points2({{bound, bound}, {-bound, -bound}, {0, 0}}, 1);
    EXPECT_LE(metric_cost(m, 0, 1), (std::int64_t{1} << 60));
}

// The costs are n*n entries, row-major. The scale is checked before the entries, even when an
// entry is also bad (the scale-0 row). With n = 2^33, n squared is 2^66, which no 64-bit size can
// hold.
TEST(Metric, ExplicitBuilderReportsFirstFaultInRowMajorOrder) {
    struct Case {
        std::uint64_t n;
        std::vector<std::int64_t> costs;
        std::int64_t scale;
        std::string error;
    };
    const std::vector<Case> cases = {
        {3, {0, 5, 6, 5, 0, 7, 6, 8, 0}, 1, "invalid symmetric cost matrix: matrix is asymmetric at (1,2): 7 != 8"},
        {3, {0, -1, 6, -1, 0, 7, 6, 7, 0}, 1, "invalid symmetric cost matrix: negative edge cost at (0,1)"},
        {3, {0, 5, 6, 5, 1, 7, 6, 7, 0}, 1, "invalid symmetric cost matrix: diagonal entry (1,1) must be zero"},
        {3, {0, 5, 6, 5, -1, 7, 6, 7, 0}, 1, "invalid symmetric cost matrix: diagonal entry (1,1) must be zero"},
        {3, {0, 5, 6, 5, 0, 7, 6, 7}, 1, "invalid symmetric cost matrix: expected 9 entries, got 8"},
        {3, {0, 5, 6, 5, 0, 7, 6, 7, 0}, -3, "metric scale must be positive, got -3"},
        {3, {1, 5, 6, 5, 0, 7, 6, 7, 0}, 0, "metric scale must be positive, got 0"},
        {std::uint64_t{1} << 33, {}, 1, "invalid symmetric cost matrix: dimension squared overflows usize"},
        // Row 0's pairs are tested before row 1's diagonal.
        {3, {0, 5, 6, 4, 9, 7, 6, 7, 0}, 1, "invalid symmetric cost matrix: matrix is asymmetric at (0,1): 5 != 4"},
    };
    for (const auto& c : cases) {
        auto m = metric_explicit(c.n, c.costs, c.scale);
        ASSERT_FALSE(m.ok()) << c.error;
        EXPECT_EQ(fmt_tsp_error(m.error()), c.error);
    }
    // The scale is recorded but does not multiply explicit costs: entry (1,2) stays 7 at scale
    // 100.
    auto ok = metric_explicit(3, {0, 5, 6, 5, 0, 7, 6, 7, 0}, 100);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(metric_cost(*ok, 1, 2), 7);
    EXPECT_EQ(metric_cost(*ok, 2, 0), 6);
    EXPECT_EQ(metric_scale(*ok), 100);
    EXPECT_EQ(metric_dimension(*ok), 3u);
}

TEST(Metric, CopiesShareTheirArrays) {
    const Metric a = points2({{0, 0}, {1, 0}, {0, 1}});
    const Metric b = a;
    // Equal pointers show that copying a Metric shares the points rather than duplicating them.
    EXPECT_EQ(std::get<MetricExact2d>(a.value).points.get(), std::get<MetricExact2d>(b.value).points.get());
}

}  // namespace
}  // namespace trovane
