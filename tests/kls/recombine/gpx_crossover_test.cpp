// The partition crossover on hand-made reduced parents with a cost table:
// separate regions taken from different parents, ghost nodes for degree-4
// vertices, fusion of components that are infeasible alone, and offspring
// that are single cycles over parent edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include "common/rng.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/recombine/gpx.hpp"

namespace kls_test {
namespace {

using namespace kls;

using Edge = std::pair<int, int>;
Edge edge(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

// Symmetric costs: `base` everywhere except the listed edges.
struct CostTable {
    std::int64_t base = 10;
    std::map<Edge, std::int64_t> special;
    std::int64_t operator()(int a, int b) const {
        auto it = special.find(edge(a, b));
        return it == special.end() ? base : it->second;
    }
    std::int64_t tour(const std::vector<int>& t) const {
        std::int64_t sum = 0;
        for (std::size_t k = 0; k < t.size(); ++k) sum += (*this)(t[k], t[(k + 1) % t.size()]);
        return sum;
    }
};

std::set<Edge> edges_of(const std::vector<int>& t) {
    std::set<Edge> e;
    for (std::size_t k = 0; k < t.size(); ++k) e.insert(edge(t[k], t[(k + 1) % t.size()]));
    return e;
}

// One Hamiltonian cycle over the labels whose every edge belongs to a parent.
::testing::AssertionResult valid_offspring(const std::vector<int>& child, const std::vector<int>& blue,
                                           const std::vector<int>& red) {
    std::vector<int> sorted = child;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(child.size());
    std::iota(all.begin(), all.end(), 0);
    if (sorted != all) return ::testing::AssertionFailure() << "not a permutation";
    const std::set<Edge> b = edges_of(blue), r = edges_of(red);
    for (const Edge& e : edges_of(child))
        if (!b.count(e) && !r.count(e))
            return ::testing::AssertionFailure() << "edge " << e.first << "-" << e.second << " is in no parent";
    return ::testing::AssertionSuccess();
}

struct Outcome {
    std::vector<int> child;
    std::int64_t cost;
    Gpx2Partition partition;
};

Outcome crossover(const std::vector<int>& blue, const std::vector<int>& red, const CostTable& costs) {
    FatalErrorFrame frame;
    Outcome o{std::vector<int>(blue.size()), 0, {}};
    o.cost = Gpx2_CrossoverWith(blue, red, o.child, costs, &o.partition);
    return o;
}

std::vector<int> identity(int n) {
    std::vector<int> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// Two separate 2-opt regions (0..3 and 4..7), the first cheaper in red, the
// second in blue; and the same with the red tour read backwards.
TEST(Gpx2Crossover, TakesEachRegionFromItsCheaperParent) {
    CostTable costs;
    costs.special = {{edge(0, 2), 1}, {edge(1, 3), 1}, {edge(4, 6), 100}, {edge(5, 7), 100}};
    const std::vector<int> blue = identity(8);
    std::vector<int> red = {0, 2, 1, 3, 4, 6, 5, 7};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const Outcome o = crossover(blue, red, costs);
        EXPECT_EQ(costs.tour(blue), 80);
        EXPECT_EQ(costs.tour(red), 242);
        EXPECT_EQ(o.cost, 62);
        EXPECT_EQ(costs.tour(o.child), 62);
        EXPECT_TRUE(valid_offspring(o.child, blue, red));
        EXPECT_EQ(Gpx2Components, 2u);
        EXPECT_EQ(o.partition.size, 8);  // no ghosts
        std::reverse(red.begin(), red.end());
    }
}

// Vertices 2 and 6 trade places in red: both have four different edges, the
// labelling needs ghosts, each half of the region is infeasible alone and
// only the fused region can be taken from red. Vertices 8..11 form a second
// region that is cheaper in blue.
struct GhostCase {
    std::vector<int> blue = identity(14);
    std::vector<int> red = {0, 1, 6, 3, 4, 5, 2, 7, 8, 10, 9, 11, 12, 13};
    CostTable costs;
    GhostCase() {
        costs.special = {{edge(1, 6), 1}, {edge(6, 3), 1}, {edge(5, 2), 1}, {edge(2, 7), 1},
                         {edge(8, 10), 100}, {edge(9, 11), 100}};
    }
};

TEST(Gpx2Crossover, GhostsAndFusionRecoverARegionOfTradedVertices) {
    const GhostCase g;
    const Outcome o = crossover(g.blue, g.red, g.costs);
    EXPECT_EQ(g.costs.tour(g.blue), 140);
    EXPECT_EQ(g.costs.tour(g.red), 284);
    EXPECT_EQ(o.cost, 104);
    EXPECT_EQ(g.costs.tour(o.child), 104);
    EXPECT_TRUE(valid_offspring(o.child, g.blue, g.red));
    const Gpx2Partition& p = o.partition;
    EXPECT_EQ(p.size, 16);
    EXPECT_EQ(p.ghost[2], 14);
    EXPECT_EQ(p.ghost[6], 15);
    // Shared-path vertices 0, 4, 12, 13, two halves of the traded region, one 2-opt region.
    EXPECT_EQ(Gpx2Components, 7u);
    // After fusion the traded region is one feasible component with its ghosts.
    const int fused = p.label[1];
    for (int v : {2, 3, 5, 6, 7, 14, 15}) EXPECT_EQ(p.label[static_cast<std::size_t>(v)], fused) << v;
    EXPECT_EQ(p.feasible[static_cast<std::size_t>(fused)], kGpx2Feasible);
}

TEST(Gpx2Crossover, TradedRegionIsInfeasibleUntilGroupFusion) {
    FatalErrorFrame frame;
    const GhostCase g;
    Gpx2Partition p;
    p.cost = g.costs;
    Gpx2_CommonEdges(p, g.blue, g.red);
    EXPECT_EQ(std::vector<char>(p.degree4.begin(), p.degree4.end()),
              std::vector<char>({0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    Gpx2_InsertGhosts(p, g.blue, g.red);
    Gpx2_Components(p);
    ASSERT_EQ(p.candidate_count, 7);
    Gpx2_AllocPartitions(p, p.candidate_count);
    Gpx2_PartitionInfo(p);
    for (int c = 0; c < p.candidate_count; ++c) p.feasible[static_cast<std::size_t>(c)] = Gpx2_FeasibleTest(p, c);

    const auto feasibility = [&](int v) { return p.feasible[static_cast<std::size_t>(p.label[static_cast<std::size_t>(v)])]; };
    // Each half pairs its portals differently in the two parents.
    EXPECT_NE(p.label[1], p.label[14]);
    EXPECT_EQ(feasibility(1), kGpx2Infeasible);
    EXPECT_EQ(feasibility(14), kGpx2Infeasible);
    EXPECT_EQ(feasibility(9), kGpx2Feasible);
    EXPECT_EQ(feasibility(0), kGpx2Ignored);
    // Visited twice each along blue, and three neighbours each: neither
    // the visited-once rule nor pairwise fusion applies.
    EXPECT_EQ(Gpx2_FusePartitions(p), 0);
    EXPECT_EQ(Gpx2_FeasibleFuse(p), 0);
    EXPECT_EQ(feasibility(1), kGpx2Infeasible);
    EXPECT_EQ(Gpx2_FuseMore(p), 1);
    EXPECT_EQ(p.label[1], p.label[14]);
    EXPECT_EQ(feasibility(1), kGpx2Feasible);
}

TEST(Gpx2Crossover, IdenticalAndSingleExchangeParentsGiveNoBetterOffspring) {
    struct Case {
        const char* name;
        std::vector<int> red;
    };
    CostTable costs;
    costs.special = {{edge(0, 3), 1}, {edge(1, 4), 1}};
    const std::vector<int> blue = identity(8);
    const std::vector<Case> cases = {
        {"identical", identity(8)},
        {"reversed", {7, 6, 5, 4, 3, 2, 1, 0}},
        {"one 2-opt exchange", {0, 3, 2, 1, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = crossover(blue, c.red, costs);
        EXPECT_TRUE(valid_offspring(o.child, blue, c.red));
        EXPECT_EQ(o.cost, std::min(costs.tour(blue), costs.tour(c.red)));
        EXPECT_EQ(costs.tour(o.child), o.cost);
    }
}

// Group fusion must not depend on the direction in which the second parent
// is written: a vertex that opens its component in one tour may close it in
// the other. Parents found to need group fusion, with a fixed cost formula.
TEST(Gpx2Crossover, GroupFusionIgnoresTheSecondParentsDirection) {
    const auto cost = [](int a, int b) -> std::int64_t {
        const int i = std::min(a, b), j = std::max(a, b);
        return 1 + (i * 37 + j * 11 + i * j * 5) % 97;
    };
    struct Case {
        std::vector<int> red;
        std::int64_t blue_cost, red_cost, child_cost;
    };
    const std::vector<Case> cases = {
        {{0, 8, 7, 6, 5, 4, 3, 24, 23, 22, 15, 16, 11, 12, 13, 14, 21, 20, 19, 18, 17, 10, 9, 1, 2, 25, 26, 27},
         1245, 1247, 1218},
        {{2, 1, 0, 3, 4, 12, 11, 10, 9, 8, 26, 25, 16, 17, 18, 22, 21, 20, 19, 23, 24, 15, 14, 13, 5, 6, 7, 27, 28, 29, 30},
         1434, 1471, 1290},
    };
    const auto tour_cost = [&](const std::vector<int>& t) {
        std::int64_t sum = 0;
        for (std::size_t k = 0; k < t.size(); ++k) sum += cost(t[k], t[(k + 1) % t.size()]);
        return sum;
    };
    for (const Case& c : cases) {
        const std::vector<int> blue = identity(static_cast<int>(c.red.size()));
        ASSERT_EQ(tour_cost(blue), c.blue_cost);
        ASSERT_EQ(tour_cost(c.red), c.red_cost);
        std::vector<int> backwards(c.red.size());
        backwards[0] = c.red[0];
        std::reverse_copy(c.red.begin() + 1, c.red.end(), backwards.begin() + 1);
        const std::vector<int>* const forms[] = {&c.red, &backwards};
        for (const std::vector<int>* red : forms) {
            SCOPED_TRACE(red == &c.red ? "as written" : "backwards");
            FatalErrorFrame frame;
            std::vector<int> child(blue.size());
            EXPECT_EQ(Gpx2_CrossoverWith(blue, *red, child, cost), c.child_cost);
            EXPECT_EQ(tour_cost(child), c.child_cost);
            EXPECT_TRUE(valid_offspring(child, blue, *red));
        }
    }
}

// Random parents that share most of their edges: every offspring is one
// cycle over parent edges, costs what the crossover says and is never worse
// than the better parent.
TEST(Gpx2Crossover, RandomParentsGiveValidOffspring) {
    std::uint64_t state = trovane::rng_state_from_seed(5);
    int better = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int n = 8 + static_cast<int>(trovane::rng_draw(state, 60));
        CostTable costs;
        costs.base = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) costs.special[edge(i, j)] = 1 + static_cast<std::int64_t>(trovane::rng_draw(state, 100));
        const std::vector<int> blue = identity(n);
        std::vector<int> red = blue;
        // A few random segment reversals and vertex moves.
        const int changes = 1 + static_cast<int>(trovane::rng_draw(state, 8));
        for (int k = 0; k < changes; ++k) {
            int a = static_cast<int>(trovane::rng_draw(state, static_cast<std::uint64_t>(n)));
            int b = static_cast<int>(trovane::rng_draw(state, static_cast<std::uint64_t>(n)));
            if (a > b) std::swap(a, b);
            if (trovane::rng_draw(state, 2) == 0) std::reverse(red.begin() + a, red.begin() + b + 1);
            else std::swap(red[static_cast<std::size_t>(a)], red[static_cast<std::size_t>(b)]);
        }
        SCOPED_TRACE(trial);
        const Outcome o = crossover(blue, red, costs);
        ASSERT_TRUE(valid_offspring(o.child, blue, red));
        ASSERT_EQ(costs.tour(o.child), o.cost);
        ASSERT_LE(o.cost, std::min(costs.tour(blue), costs.tour(red)));
        better += o.cost < std::min(costs.tour(blue), costs.tour(red)) ? 1 : 0;
    }
    EXPECT_GT(better, 0);
}

}  // namespace
}  // namespace kls_test
