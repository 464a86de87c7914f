// Search storage and move bookkeeping: allocation sizes and seeding, recorded
// tours, release, the active-node queue, acceptance of a tentative move, the
// edge predicates of a TSP instance, and a Gain23 scan that finds nothing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "search_fixture.hpp"

namespace kls_search_test {
namespace {

using kls::KlsNode;
using kls::NodeArray;

class SearchStructuresTest : public SearchInstance {};

TEST_F(SearchStructuresTest, CostCacheIsThePowerOfTwoAboveTwiceTheDimension) {
    struct Case {
        int n, size;
    };
    // The cache size is the smallest power of two that is at least 2n. For n = 3, 2n = 6 gives 8;
    // for n = 4, 8 stays 8; for n = 65, 130 gives 256. CostCacheMask is that size minus 1.
    for (const Case& c : std::vector<Case>{{3, 8}, {4, 8}, {5, 16}, {64, 128}, {65, 256}}) {
        Build(RandomPoints(c.n, 1), 2);
        EXPECT_EQ(kls::CostCacheMask, c.size - 1) << c.n;
    }
}

TEST_F(SearchStructuresTest, AllocationLeavesTheStreamOfAFreshSeeding) {
    Build(RandomPoints(20, 1), 3);
    // The draw after allocation equals the first draw after reseeding with Seed. HashRandom[1..20]
    // equal the first 20 draws, so allocation fills HashRandom and then reseeds.
    const std::uint32_t after_allocation = kls::NextRandom();
    kls::SeedRandom(kls::Seed);
    EXPECT_EQ(after_allocation, kls::NextRandom());
    kls::SeedRandom(kls::Seed);
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(kls::HashRandom[i], kls::NextRandom()) << i;
}

TEST_F(SearchStructuresTest, StoreBetterTourRecordsIdsFromTheHeadNode) {
    Build(RandomPoints(3, 1), 2);
    SetTour({3, 1, 2});
    kls::StoreBetterTour();
    // Entries 1..n follow the tour from HeadNode, and entry 0 repeats the last id: with the tour
    // 3, 1, 2 the result is {2, 3, 1, 2}.
    EXPECT_EQ(std::vector<int>(kls::BetterTour, kls::BetterTour + 4), std::vector<int>({2, 3, 1, 2}));
    EXPECT_EQ(NodeArray[3].RecordedSuc, &NodeArray[1]);
    SetTour({1, 2, 3});
    kls::StoreBetterTour();
    // A second store shifts each old RecordedSuc into PrevRecordedSuc. For node 3 the value was 1
    // and the new value is also 1, since 1, 2, 3 closes with 3 → 1; node 1's previous successor
    // was 2.
    EXPECT_EQ(NodeArray[3].PrevRecordedSuc, &NodeArray[1]);
    EXPECT_EQ(NodeArray[3].RecordedSuc, &NodeArray[1]);
    EXPECT_EQ(NodeArray[1].PrevRecordedSuc, &NodeArray[2]);
    kls::CopyBetterToBestTour();
    EXPECT_EQ(std::vector<int>(kls::BestTour, kls::BestTour + 4), std::vector<int>({3, 1, 2, 3}));
}

TEST_F(SearchStructuresTest, FreeingTwiceReleasesNothingTwice) {
    Build(RandomPoints(10, 1), 3);
    kls::FreeSearchStructures();
    // A second free must find every pointer already null and leave it so.
    kls::FreeSearchStructures();
    EXPECT_EQ(kls::NodeArray, nullptr);
    EXPECT_EQ(kls::SwapStack, nullptr);
    EXPECT_EQ(kls::FirstSegment, nullptr);
    EXPECT_EQ(kls::TourHashTable, nullptr);
}

TEST_F(SearchStructuresTest, ActiveQueueIsFirstInFirstOutWithoutDuplicates) {
    Build(RandomPoints(6, 1), 3);
    EXPECT_EQ(kls::PopActiveNode(), nullptr);
    // Repeated activations of 4 and 2 are ignored while those nodes are queued, so the pops come
    // out as 4, 2, 6 in first-activation order.
    for (int id : {4, 2, 4, 6, 2})
        kls::ActivateNode(&NodeArray[id]);
    std::vector<int> popped;
    while (KlsNode* t = kls::PopActiveNode())
        popped.push_back(t->Id);
    EXPECT_EQ(popped, std::vector<int>({4, 2, 6}));
    // Popping clears each node's AuxNext link.
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(NodeArray[i].AuxNext, nullptr);
}

TEST_F(SearchStructuresTest, ZeroGainIsRejectedAndTheTourAndOrientationRestored) {
    Build(RandomPoints(30, 2), 4);
    kls::LoadTwoLevelList();
    const std::vector<int> before = PlainTour();
    const std::uint32_t hash = kls::TourHash;
    KlsNode* t1 = &NodeArray[5];
    KlsNode* t2 = kls::SUC(t1);
    // SwapMark is set before the two flips, so both flips belong to the tentative move.
    kls::SwapMark = kls::SwapCount;
    kls::Flip_SL(t1, t2, &NodeArray[17]);
    kls::Flip_SL(&NodeArray[9], kls::SUC(&NodeArray[9]), &NodeArray[25]);
    std::int64_t gain = 0;
    // A zero gain rejects the move. IsImprovement undoes both flips, restores the orientation with
    // SUC(t1) == t2, and restores TourHash.
    EXPECT_EQ(kls::IsImprovement(&gain, t1, t2), 0);
    EXPECT_EQ(kls::SwapCount, 0);
    EXPECT_EQ(kls::SUC(t1), t2);
    EXPECT_EQ(kls::TourHash, hash);
    kls::NormalizeTourLinks();
    EXPECT_EQ(TourLength(PlainTour()), TourLength(before));
    gain = 1;
    // Any positive gain is accepted.
    EXPECT_EQ(kls::IsImprovement(&gain, t1, t2), 1);
}

TEST_F(SearchStructuresTest, TspForbidsOnlyLoopsAndAdmitsEveryOtherEdge) {
    Build(RandomPoints(5, 1), 2);
    for (int a = 1; a <= 5; ++a)
        for (int b = 1; b <= 5; ++b) {
            // In a TSP instance only a loop is forbidden, and every non-loop pair is admissible.
            EXPECT_EQ(kls::Forbidden(&NodeArray[a], &NodeArray[b]), a == b ? 1 : 0);
            EXPECT_EQ(kls::IsAdmissibleCandidate(&NodeArray[a], &NodeArray[b]), a == b ? 0 : 1);
        }
    EXPECT_EQ(kls::IsCandidate(&NodeArray[1], NodeArray[1].Candidates[0].To), 1);
    EXPECT_EQ(kls::IsCandidate(&NodeArray[1], &NodeArray[1]), 0);
    // Without a recorded tour no edge counts as common.
    EXPECT_EQ(kls::IsCommonEdge(&NodeArray[1], &NodeArray[2]), 0);
}

TEST_F(SearchStructuresTest, FixedEdgesDecideAdmissibilityBeforeTheCandidateList) {
    struct Case {
        const char* name;
        int a, b;
        int fixed1_of_a, fixed2_of_a;  // 0 = none
        int initial_suc_of_a;          // 0 = none
        int expected;
    };
    // A fixed edge, or an edge of the initial tour, is admissible. Once a has two fixed partners,
    // any other edge at a is refused. With one fixed partner, or none, the edge is admitted.
    const std::vector<Case> cases{
        {"loop", 1, 1, 1, 0, 0, 0},
        {"fixed edge", 1, 4, 4, 0, 0, 1},
        {"second fixed partner elsewhere", 1, 4, 2, 3, 0, 0},
        {"second fixed partner, edge is fixed", 1, 3, 2, 3, 0, 1},
        {"initial tour edge beats two fixed partners", 1, 5, 2, 3, 5, 1},
        {"one fixed partner leaves room", 1, 5, 2, 0, 0, 1},
        {"free nodes", 2, 5, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(RandomPoints(5, 3), 1);
        KlsNode* a = &NodeArray[c.a];
        a->FixedPartner1 = c.fixed1_of_a ? &NodeArray[c.fixed1_of_a] : nullptr;
        a->FixedPartner2 = c.fixed2_of_a ? &NodeArray[c.fixed2_of_a] : nullptr;
        a->InitialTourSuc = c.initial_suc_of_a ? &NodeArray[c.initial_suc_of_a] : nullptr;
        EXPECT_EQ(kls::IsAdmissibleCandidate(a, &NodeArray[c.b]), c.expected);
    }
}

TEST_F(SearchStructuresTest, ExclusionMarksOnlyEdgesRemovedSinceTheImprovementBegan) {
    Build(RandomPoints(30, 4), 4);
    kls::LoadTwoLevelList();
    KlsNode* t1 = &NodeArray[3];
    KlsNode* t2 = kls::SUC(t1);
    KlsNode* t3 = &NodeArray[12];
    KlsNode* t4 = kls::PRED(t3);
    KlsNode* u = &NodeArray[20];
    KlsNode* v = kls::SUC(u);
    kls::SwapMark = kls::SwapCount = 0;
    // The 2-opt flip removes (t1, t2) and (t4, t3) and adds (t2, t3). Only (t1, t2) is then marked
    // excluded.
    kls::Flip_SL(t1, t2, t3);
    kls::ExcludeEdge(t1, t2);
    // ExcludeEdge leaves no mark on an edge that is still in the tour.
    kls::ExcludeEdge(u, v);  // still a tour edge: no mark
    struct Case {
        const char* name;
        KlsNode *a, *b;
        int excludable;
    };
    const std::vector<Case> cases{
        {"removed and marked", t1, t2, 0},
        {"removed and marked, reversed", t2, t1, 0},
        {"removed, not yet marked", t3, t4, 1},
        {"untouched tour edge", u, v, 1},
        {"added edge, not in the saved tour", t2, t3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kls::IsExcludable(c.a, c.b), c.excludable);
    }
    // Undoing the flip clears the exclusion marks, so (t1, t2) becomes excludable again in both
    // directions.
    kls::UndoSwaps();
    EXPECT_EQ(kls::IsExcludable(t1, t2), 1);
    EXPECT_EQ(kls::IsExcludable(t2, t1), 1);
}

TEST_F(SearchStructuresTest, Gain23WithoutAMoveLeavesTheTourAndEndsInTheSecondOrientation) {
    Build(RandomPoints(40, 12), 6);
    kls::MoveSearchFn = kls::SubsequentMoveSearchFn = kls::SearchKOptMove;
    kls::Gain23Enabled = 1;
    std::vector<int> order(40);
    std::iota(order.begin(), order.end(), 1);
    SetTour(order);
    // A first run reaches a local optimum, so the Gain23 scans below have nothing to find.
    kls::LinKernighan();  // a local optimum of 5-opt and Gain23
    const std::vector<int> optimum = PlainTour();
    kls::ResetGain23();
    kls::LoadTwoLevelList();
    kls::SwapCount = kls::SwapMark = 0;
    EXPECT_EQ(kls::Gain23(), 0);
    EXPECT_EQ(kls::SwapCount, 0);
    // A fruitless scan makes no flip but ends with TourReversed set, having tried the second
    // orientation. The orientation is reset before the length is compared.
    EXPECT_EQ(kls::TourReversed, 1);
    kls::NormalizeTourLinks();
    kls::TourReversed = 0;
    EXPECT_EQ(TourLength(PlainTour()), TourLength(optimum));

    // At breadth 0 the scan also finds nothing.
    kls::MaxBreadth = 0;
    kls::ResetGain23();
    kls::LoadTwoLevelList();
    EXPECT_EQ(kls::Gain23(), 0);
}

TEST_F(SearchStructuresTest, Gain23FindsImprovementsTheTwoOptChainsMiss) {
    std::int64_t without = 0, with = 0;
    // Five seeds are run with and without Gain23 on the same points and start tours. The summed
    // costs with Gain23 must be lower than the summed costs of plain 2-opt chains.
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
        for (int gain23 = 0; gain23 <= 1; ++gain23) {
            Build(RandomPoints(150, seed), 8);
            kls::MoveSearchFn = kls::SubsequentMoveSearchFn = kls::Search2OptMove;
            kls::MoveType = kls::SubsequentMoveType = 2;
            kls::Gain23Enabled = gain23;
            std::vector<int> order(150);
            std::iota(order.begin(), order.end(), 1);
            std::mt19937 rng(seed);
            std::shuffle(order.begin(), order.end(), rng);
            SetTour(order);
            const std::int64_t cost = kls::LinKernighan();
            ASSERT_EQ(cost, TourLength(PlainTour()));
            (gain23 ? with : without) += cost;
        }
    }
    EXPECT_LT(with, without);
}

}  // namespace
}  // namespace kls_search_test
