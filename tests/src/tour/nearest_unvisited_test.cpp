#include "tour/nearest_unvisited.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/rng.hpp"

namespace trovane {
namespace {

// What the grid must reproduce: the scan over all nodes, smallest cost first,
// ties to the smaller index.
std::optional<std::uint64_t> scan(const Metric& m, const std::vector<unsigned char>& visited, std::uint64_t c) {
    std::optional<std::uint64_t> best;
    for (std::uint64_t v = 0; v < visited.size(); ++v) {
        if (visited[v]) continue;
        if (!best || metric_cost(m, c, v) < metric_cost(m, c, *best)) best = v;
    }
    return best;
}

struct Case {
    const char* name;
    std::size_t axes;
    std::size_t n;
    std::int64_t scale;
    // Coordinate of node i on axis a from a generator draw.
    double (*coordinate)(std::uint64_t draw, std::uint64_t i, std::size_t a);
};

const Case cases[] = {
    {"uniform 2-D", 2, 700, 1000, [](std::uint64_t d, std::uint64_t, std::size_t) { return (d % 1000000) / 997.0; }},
    {"uniform 3-D", 3, 700, 1000, [](std::uint64_t d, std::uint64_t, std::size_t) { return (d % 1000000) / 997.0; }},
    // Integer grid: many equal costs, so the index order decides.
    {"small grid", 2, 500, 1, [](std::uint64_t d, std::uint64_t, std::size_t) { return double(d % 7); }},
    {"small grid 3-D", 3, 500, 1, [](std::uint64_t d, std::uint64_t, std::size_t) { return double(d % 4); }},
    {"one point", 2, 50, 1000, [](std::uint64_t, std::uint64_t, std::size_t) { return 5.0; }},
    {"line", 2, 400, 1000, [](std::uint64_t, std::uint64_t i, std::size_t a) { return a == 0 ? i * 0.5 : 0.0; }},
    // A dense cluster and far outliers: most cells empty.
    {"clustered", 2, 600, 1000,
     [](std::uint64_t d, std::uint64_t i, std::size_t) { return i % 50 == 0 ? (d % 1000) * 1e6 : (d % 1000) / 1e3; }},
    // Distances below one unit of cost: rounding decides equal costs.
    {"sub-unit", 3, 400, 1, [](std::uint64_t d, std::uint64_t, std::size_t) { return (d % 1000) / 300.0; }},
    {"negative large", 2, 300, 1000,
     [](std::uint64_t d, std::uint64_t, std::size_t) { return -1e11 + double(d % 1000000) * 1e5; }},
};

Metric make_metric(const Case& c, std::uint64_t& state) {
    if (c.axes == 2) {
        std::vector<Point2> pts(c.n);
        for (std::uint64_t i = 0; i < c.n; ++i) {
            pts[i].x = c.coordinate(rng_next(state), i, 0);
            pts[i].y = c.coordinate(rng_next(state), i, 1);
        }
        return std::move(metric_exact_2d(std::move(pts), c.scale)).value();
    }
    std::vector<Point3> pts(c.n);
    for (std::uint64_t i = 0; i < c.n; ++i) {
        pts[i].x = c.coordinate(rng_next(state), i, 0);
        pts[i].y = c.coordinate(rng_next(state), i, 1);
        pts[i].z = c.coordinate(rng_next(state), i, 2);
    }
    return std::move(metric_exact_3d(std::move(pts), c.scale)).value();
}

// Nodes are visited in random order, twice over with a reset between; after
// every visit the grid must give the scan's answer from the visited node and
// from a random one.
TEST(UnvisitedPoints, AgreesWithTheScanOverAllNodes) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t state = rng_state_from_seed(17);
        const Metric m = make_metric(c, state);
        UnvisitedPoints index(m);
        for (int round = 0; round < 2; ++round) {
            index.reset();
            std::vector<unsigned char> visited(c.n, 0);
            for (std::size_t step = 0; step < c.n; ++step) {
                std::uint64_t v = rng_draw(state, c.n);
                while (visited[v]) v = (v + 1) % c.n;
                visited[v] = 1;
                index.remove(v);
                index.remove(v);  // a second visit changes nothing
                const std::uint64_t other = rng_draw(state, c.n);
                ASSERT_EQ(index.nearest(v), scan(m, visited, v)) << "step " << step;
                ASSERT_EQ(index.nearest(other), scan(m, visited, other)) << "step " << step;
            }
            EXPECT_FALSE(index.nearest(0).has_value());
        }
    }
}

}  // namespace
}  // namespace trovane
