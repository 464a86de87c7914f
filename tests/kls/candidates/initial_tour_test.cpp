// Initial tours: the random walk over candidates, the greedy family and the
// space-filling curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine_fixture.hpp"
#include "kls/candidates/geometric_candidates.hpp"
#include "kls/candidates/initial_tour.hpp"
#include "kls/search/search.hpp"

namespace {

using namespace kls;
using kls_test::EngineTest;
using kls_test::Point;
using kls_test::RandomPoints;

class InitialTourTest : public EngineTest {
protected:
    static void PointsWithCandidates(int n, std::uint64_t seed) {
        UsePoints(RandomPoints(n, seed));
        CandidateSetKind = CandidateSetCode::QUADRANT;
        MaxCandidates = 5;
        CreateQuadrantCandidateSet(5);
    }
};

TEST_F(InitialTourTest, WalkBuildsReproducibleToursAlongCandidates) {
    PointsWithCandidates(40, 3);
    CurrentTrial = 1;
    SeedRandom(11);
    ConstructInitialTour();
    auto first = TourIds();
    ASSERT_EQ(first.size(), 40u);
    SeedRandom(11);
    ConstructInitialTour();
    EXPECT_EQ(TourIds(), first);
    SeedRandom(12);
    ConstructInitialTour();
    EXPECT_EQ(TourIds().size(), 40u);
    EXPECT_NE(TourIds(), first);

    // Without any candidates the walk follows the node list.
    UsePoints(RandomPoints(6, 1));
    CurrentTrial = 1;
    ConstructInitialTour();
    EXPECT_EQ(TourIds(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(InitialTourTest, WalkPrefersRecordedTourEdgesInLaterTrials) {
    PointsWithCandidates(30, 8);
    // Record the node-list order as the best tour; give its edges alpha 0.
    KlsNode* n = HeadNode;
    do {
        n->RecordedSuc = n->Suc;
    } while ((n = n->Suc) != HeadNode);
    auto make_alpha_zero = [](KlsNode* a, KlsNode* b) {
        AppendCandidate(a, b, PiCostFn(a, b), 0);
        for (KlsCandidate* c = a->Candidates; c->To != nullptr; c++)
            if (c->To == b)
                c->Alpha = 0;
    };
    for (int i = 1; i <= 30; i++) {
        make_alpha_zero(Node(i), Node(i)->Suc);
        make_alpha_zero(Node(i)->Suc, Node(i));
    }
    NormalizeCandidateSet();
    CurrentTrial = 2;
    ConstructInitialTour();
    auto ids = TourIds();
    ASSERT_EQ(ids.size(), 30u);
    int recorded = 0;
    for (size_t i = 0; i < ids.size(); i++) {
        KlsNode* a = Node(ids[i]);
        KlsNode* b = Node(ids[(i + 1) % ids.size()]);
        recorded += (a->RecordedSuc == b || b->RecordedSuc == a) ? 1 : 0;
    }
    EXPECT_GE(recorded, 28);
}

TEST_F(InitialTourTest, WalkOnOneNodeAndRequiredEdges) {
    UsePoints({{0, 0, 0}});
    CurrentTrial = 1;
    ConstructInitialTour();
    EXPECT_EQ(HeadNode->Suc, HeadNode);

    UsePoints(RandomPoints(5, 2));
    Node(2)->FixedPartner1 = Node(4);
    Node(4)->FixedPartner1 = Node(2);
    Node(3)->FixedPartner1 = Node(1);
    Node(3)->FixedPartner2 = Node(5);
    EXPECT_EQ(RequiredEdgeCount(Node(1)), 0);
    EXPECT_EQ(RequiredEdgeCount(Node(2)), 1);
    EXPECT_EQ(RequiredEdgeCount(Node(3)), 2);
}

TEST_F(InitialTourTest, GreedyFamilyBuildsToursAndReportsTheirCost) {
    struct Case {
        int algorithm;
        const char* name;
    };
    const Case cases[] = {{kGreedyTour, "greedy"},
                          {kNearestNeighborTour, "nearest neighbour"},
                          {kBoruvkaTour, "Boruvka"},
                          {kQuickBoruvkaTour, "quick Boruvka"},
                          {kSierpinskiTour, "Sierpinski"},
                          {kMooreTour, "Moore"}};
    for (const Case& c : cases) {
        PointsWithCandidates(60, 5);
        auto d = DistanceTable();
        InitialTourAlgorithm = c.algorithm;
        const bool curve = c.algorithm == kSierpinskiTour || c.algorithm == kMooreTour;
        std::int64_t cost = curve ? SpaceFillingCurveTour(c.algorithm) : GreedyTour();
        auto ids = TourIds();
        ASSERT_EQ(ids.size(), 60u) << c.name;
        EXPECT_EQ(cost, TourDistance(ids, d)) << c.name;
        EXPECT_EQ(CurrentPenalty, 0) << c.name;

        // Through the dispatch of the first trial, with MAX_TRIALS 0 the
        // builder's tour is recorded as the better tour.
        PointsWithCandidates(60, 5);
        InitialTourAlgorithm = c.algorithm;
        CurrentTrial = 1;
        MaxTrials = 0;
        BetterTour = new int[61]();
        ConstructInitialTour();
        auto recorded = TourIds();
        EXPECT_EQ(recorded.size(), 60u) << c.name;
        EXPECT_EQ(BetterCost, curve ? TourDistance(recorded, DistanceTable()) : cost) << c.name;
        EXPECT_EQ(BetterTour[1], HeadNode->Id);
        delete[] BetterTour;
        BetterTour = nullptr;
    }
}

TEST_F(InitialTourTest, RandomWalkMergesTwoTours) {
    UsePoints(RandomPoints(25, 6));
    // Tour B (AuxNext) equal to tour A (the node list): every step follows an
    // edge of both tours, so the result is the same cycle.
    KlsNode* n = HeadNode;
    do {
        n->AuxNext = n->Suc;
    } while ((n = n->Suc) != HeadNode);
    RandomWalkTour();
    auto ids = TourIds();
    ASSERT_EQ(ids.size(), 25u);
    for (size_t i = 0; i < ids.size(); i++) {
        int a = ids[i], b = ids[(i + 1) % ids.size()];
        EXPECT_TRUE(b == a % 25 + 1 || a == b % 25 + 1) << a << "-" << b;
    }
    // Tour B in another order: still one cycle through every node.
    for (int i = 1; i <= 25; i++)
        Node(i)->AuxNext = Node((i * 7) % 25 + 1);
    RandomWalkTour();
    EXPECT_EQ(TourIds().size(), 25u);
}

TEST_F(InitialTourTest, CurveIndicesOrderThePlane) {
    // Points with x > y come first under the signed order of Sierpinski.
    EXPECT_GE(SierpinskiIndex(0.9, 0.1), 0x80000000u);
    EXPECT_LT(SierpinskiIndex(0.1, 0.9), 0x80000000u);
    EXPECT_EQ(SierpinskiIndex(0.3, 0.4), SierpinskiIndex(0.3, 0.4));
    EXPECT_LT(MooreIndex(0.999, 0.999), 1u << 30);
    // Moore's curve is closed and continuous: the cells of a 16 x 16 grid in
    // index order are neighbours, the last one beside the first.
    std::vector<std::pair<uint32_t, std::pair<int, int>>> cells;
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            cells.push_back({MooreIndex((x + 0.5) / 16, (y + 0.5) / 16), {x, y}});
    std::sort(cells.begin(), cells.end());
    for (size_t i = 0; i < cells.size(); i++) {
        auto [ax, ay] = cells[i].second;
        auto [bx, by] = cells[(i + 1) % cells.size()].second;
        EXPECT_EQ(std::abs(ax - bx) + std::abs(ay - by), 1) << "step " << i;
    }
}

}  // namespace
