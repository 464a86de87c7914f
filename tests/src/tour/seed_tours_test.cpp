/*
 * Checks build_seed_tours on points spaced one unit apart along a line, with candidate graphs
 * built by hand so that every walk can be followed step by step. The tests cover a count of 0 or
 * 1, results sorted by cost and then hash with no repeated hash, and the same seed always giving
 * the same tours, with a seed of 0 matching kRngGolden. They also cover a triangle collapsing to
 * one tour, walks falling back to the cheapest unvisited node when candidate lists run out, and
 * the first choice being limited to the start of the wide list. The start node and each choice
 * come from rng_state_from_seed and rng_draw, which is what makes the expected orders exact.
 */
#include "tour/seed_tours.hpp"

#include <gtest/gtest.h>

#include <set>

#include "common/rng.hpp"

namespace trovane {
namespace {

// Node i sits at x = i on a single line, so the distance between i and j is |i-j| and equal costs
// are common.
Metric line_metric(std::size_t n) {
    std::vector<Point2> pts;
    for (std::size_t i = 0; i < n; ++i) pts.push_back({static_cast<double>(i), 0.0});
    return std::move(metric_exact_2d(std::move(pts), 1)).value();
}

// Each row becomes that node's candidate list in the given order, with every edge tagged
// kSourceKls and carrying only the node. dads holds one empty optional per node, and both widths
// are set to wide.
CandidateGraph graph_of(const std::vector<std::vector<std::uint64_t>>& neighbours, std::uint64_t wide) {
    auto lists = std::make_shared<std::vector<std::vector<CandidateEdge>>>();
    for (const auto& row : neighbours) {
        std::vector<CandidateEdge> list;
        for (std::uint64_t v : row) list.push_back(CandidateEdge{std::nullopt, v, 0, 0, kSourceKls});
        lists->push_back(std::move(list));
    }
    CandidateGraph g;
    g.lists = lists;
    g.dads = std::make_shared<const std::vector<std::optional<std::uint64_t>>>(neighbours.size());
    g.narrow_width = wide;
    g.wide_width = wide;
    return g;
}

// Every node lists all others, nearest first.
CandidateGraph full_graph(std::size_t n) {
    std::vector<std::vector<std::uint64_t>> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        // For each distance d the lower neighbour is pushed before the higher one, so node 5 of 10
        // lists 4, 6, 3, 7 and so on.
        for (std::size_t d = 1; d < n; ++d) {
            if (i >= d) rows[i].push_back(i - d);
            if (i + d < n) rows[i].push_back(i + d);
        }
    }
    return graph_of(rows, n - 1);
}

TEST(SeedTours, ZeroCountGivesNothingAndOneGivesOne) {
    const Metric m = line_metric(10);
    const CandidateGraph g = full_graph(10);
    // A count of 0 still succeeds and returns an empty vector.
    EXPECT_TRUE(build_seed_tours(m, g, 0, 1)->empty());
    const auto one = build_seed_tours(m, g, 1, 1);
    ASSERT_TRUE(one.ok());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_TRUE(check_tour_caches((*one)[0], m).ok());
}

TEST(SeedTours, SortedByCostThenHashWithoutRepeats) {
    const Metric m = line_metric(12);
    const CandidateGraph g = full_graph(12);
    // 40 tours are requested on 12 nodes, but only at least 2 are required, because repeated tours
    // are dropped.
    const auto tours = build_seed_tours(m, g, 40, 99);
    ASSERT_TRUE(tours.ok());
    ASSERT_GE(tours->size(), 2u);
    std::set<std::uint64_t> hashes;
    for (std::size_t k = 0; k < tours->size(); ++k) {
        const Tour& t = (*tours)[k];
        EXPECT_TRUE(check_tour_caches(t, m).ok());
        EXPECT_TRUE(hashes.insert(t.hash).second);
        if (k > 0) {
            const Tour& p = (*tours)[k - 1];
            // Tours are in ascending order of cost, and by ascending hash among equal costs.
            EXPECT_TRUE(p.cost < t.cost || (p.cost == t.cost && p.hash < t.hash));
        }
    }
}

TEST(SeedTours, SameSeedSameToursAndZeroSeedIsGolden) {
    const Metric m = line_metric(15);
    const CandidateGraph g = full_graph(15);
    const auto a = build_seed_tours(m, g, 8, 0);
    // A seed of 0 must give the same tours as kRngGolden, while seed 5 must differ in the count or
    // in at least one order.
    const auto b = build_seed_tours(m, g, 8, kRngGolden);
    const auto c = build_seed_tours(m, g, 8, 5);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    ASSERT_EQ(a->size(), b->size());
    for (std::size_t k = 0; k < a->size(); ++k) EXPECT_EQ(*(*a)[k].order, *(*b)[k].order);
    bool differs = a->size() != c->size();
    for (std::size_t k = 0; !differs && k < a->size(); ++k) differs = *(*a)[k].order != *(*c)[k].order;
    EXPECT_TRUE(differs);
}

TEST(SeedTours, TriangleGivesOneTour) {
    const Metric m = line_metric(3);
    // Three nodes form only one cycle, so a request for five still leaves a single tour once
    // repeats are removed.
    const auto tours = build_seed_tours(m, full_graph(3), 5, 3);
    ASSERT_TRUE(tours.ok());
    EXPECT_EQ(tours->size(), 1u);
}

TEST(SeedTours, ExhaustedListsFallBackToTheCheapestUnvisitedNode) {
    // Nodes 1..4 list only node 0, node 0 lists only node 4: after at most two
    // steps every walk continues through the cheapest-unvisited fallback.
    const Metric m = line_metric(5);
    const CandidateGraph g = graph_of({{4}, {0}, {0}, {0}, {0}}, 4);
    // Example for start 3: the walk goes to 0 by its list and to 4 by 0's list, then from 4 picks
    // 2 (cost 2) over 1 (cost 3), and ends at 1.
    const std::vector<std::vector<std::uint64_t>> by_start = {
        {0, 4, 3, 2, 1}, {1, 0, 4, 3, 2}, {2, 0, 4, 3, 1}, {3, 0, 4, 2, 1}, {4, 0, 1, 2, 3},
    };
    std::set<std::uint64_t> starts;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        std::uint64_t state = rng_state_from_seed(seed);
        const std::uint64_t start = rng_draw(state, 5);  // first tour: (0 + r) mod n
        starts.insert(start);
        const auto tours = build_seed_tours(m, g, 1, seed);
        ASSERT_TRUE(tours.ok());
        ASSERT_EQ(tours->size(), 1u);
        EXPECT_EQ(*(*tours)[0].order, by_start[start]) << "start " << start;
    }
    // Forty seeds must reach all five starts, so every row of by_start gets checked.
    EXPECT_EQ(starts.size(), 5u);
}

TEST(SeedTours, WalkChoosesAmongTheFirstEightUnvisitedOfTheWideList) {
    // Node 0 lists 1..9 but only the first wide_width = 3 entries count.
    const std::size_t n = 10;
    const Metric m = line_metric(n);
    std::vector<std::vector<std::uint64_t>> rows(n);
    rows[0] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (std::size_t i = 1; i < n; ++i) rows[i] = {0};
    const CandidateGraph g = graph_of(rows, 3);
    std::set<std::uint64_t> firsts;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        const auto tours = build_seed_tours(m, g, 1, seed);
        ASSERT_TRUE(tours.ok());
        const auto& order = *(*tours)[0].order;
        // Only walks that start at 0 take their second node directly from 0's list.
        if (order[0] != 0) continue;
        // With wide_width set to 3, only 1, 2 and 3 can follow 0; nodes 4 to 9 are never chosen.
        EXPECT_TRUE(order[1] >= 1 && order[1] <= 3) << order[1];
        firsts.insert(order[1]);
    }
    EXPECT_EQ(firsts.size(), 3u);  // the choice among the three is drawn
}

TEST(SeedTours, WalksReproduceExactlyForGivenSeeds) {
    // Node 0 lists every other node; the others list only node 0. A walk
    // steps to 0 without a draw, picks one of the first eight unvisited of
    // 0's list with draw(8), then continues by the cheapest unvisited node
    // (ties to the smaller index).
    const std::size_t n = 12;
    const Metric m = line_metric(n);
    std::vector<std::vector<std::uint64_t>> rows(n, std::vector<std::uint64_t>{0});
    rows[0] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // The width of n-1 keeps the whole list, so only the eight-entry limit narrows the draw.
    const CandidateGraph g = graph_of(rows, n - 1);
    struct Case {
        std::uint64_t seed;
        std::vector<std::uint64_t> order;
    };
    // Seed 2 traced: after 2 and 0, the draw picks 4 from 1, 3, 4, ..., 9. From 4 the tie between
    // 3 and 5 goes to 3, from 3 the tie between 1 and 5 goes to 1, and the remaining nodes follow
    // in index order.
    const Case cases[] = {
        {1, {1, 0, 7, 6, 5, 4, 3, 2, 8, 9, 10, 11}},
        {2, {2, 0, 4, 3, 1, 5, 6, 7, 8, 9, 10, 11}},
        {3, {3, 0, 9, 8, 7, 6, 5, 4, 2, 1, 10, 11}},  // 9 is the eighth unvisited entry
        {5, {8, 0, 5, 4, 3, 2, 1, 6, 7, 9, 10, 11}},
    };
    for (const auto& c : cases) {
        const auto tours = build_seed_tours(m, g, 1, c.seed);
        ASSERT_TRUE(tours.ok());
        ASSERT_EQ(tours->size(), 1u);
        EXPECT_EQ(*(*tours)[0].order, c.order) << "seed " << c.seed;
    }
}

}  // namespace
}  // namespace trovane
