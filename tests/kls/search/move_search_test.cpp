// The move-search slots called directly on a crossing square: which searches
// close the improving 2-opt move under the breadth limit, and the slot
// contract for a chain that finds nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "search_fixture.hpp"

namespace kls_search_test {
namespace {

using kls::KlsNode;
using kls::NodeArray;

class MoveSearchTest : public SearchInstance {
protected:
    // The square (0,0), (10,0), (10,10), (0,10) toured 1, 3, 2, 4: the two
    // diagonals cross, and removing them gains 2 * 14 - 2 * 10 = 8.
    void BuildCrossingSquare(int max_breadth) {
        // Index 0 is a placeholder point. The diagonals round to 14 and the sides to 10, so the
        // tour 1, 3, 2, 4 costs 14 + 10 + 14 + 10 = 48 and the square costs 40. At Precision 100
        // the gain is (48 - 40) * 100 = 800.
        Build({{0, 0}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}, 3, 5);
        SetTour({1, 3, 2, 4});
        kls::MaxBreadth = max_breadth;
        kls::LoadTwoLevelList();
    }
};

TEST_F(MoveSearchTest, BreadthLimitDecidesWhichSearchClosesTheCrossing) {
    struct Case {
        std::string name;
        kls::MoveSearchFunction search;
        int max_breadth;
        std::int64_t gain;
    };
    // At breadth 0, 2-opt still closes the move, while 3-opt and k-opt find nothing and leave the
    // tour at 48.
    const std::vector<Case> cases{
        {"2-opt", kls::Search2OptMove, 5, 800},
        {"2-opt breadth 0", kls::Search2OptMove, 0, 800},  // closes before counting
        {"3-opt", kls::Search3OptMove, 5, 800},
        {"3-opt breadth 0", kls::Search3OptMove, 0, 0},
        {"k-opt", kls::SearchKOptMove, 5, 800},
        {"k-opt breadth 0", kls::SearchKOptMove, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildCrossingSquare(c.max_breadth);
        KlsNode* t1 = &NodeArray[1];
        KlsNode* t2 = &NodeArray[3];
        // G0 starts as the cost of the first removed edge (t1, t2), which the search extends.
        std::int64_t G0 = kls::CostFn(t1, t2);
        std::int64_t gain = -1;
        kls::SwapMark = kls::SwapCount = 0;
        // Each search returns nullptr here, whether it closed an improving move or found nothing
        // to extend.
        EXPECT_EQ(c.search(t1, t2, &G0, &gain), nullptr);
        EXPECT_EQ(gain, c.gain);
        EXPECT_EQ(kls::PenaltyGain, 0);
        // The move is committed, then the plain Suc/Pred links are normalized so PlainTour can
        // read the result.
        kls::CommitTour();
        kls::NormalizeTourLinks();
        EXPECT_EQ(TourLength(PlainTour()), c.gain > 0 ? 40 : 48);
        for (int i = 1; i <= 4; ++i)
            EXPECT_TRUE(NodeArray[i].AddedPartner1 == nullptr &&
                        NodeArray[i].DeletedPartner1 == nullptr);
    }
}

TEST_F(MoveSearchTest, WithoutSwapsAFruitlessSearchMakesNoPartialMove) {
    for (kls::MoveSearchFunction search :
         {kls::Search2OptMove, kls::Search3OptMove, kls::SearchKOptMove}) {
        // A convex polygon toured in order is optimal: nothing closes.
        std::vector<Point> points{{0, 0}};
        for (int i = 0; i < 12; ++i)
            points.push_back({500 + 400 * std::cos(i * 0.5236), 500 + 400 * std::sin(i * 0.5236)});
        Build(points, 6, 5);
        // With MaxSwaps at 0 no flip may be made, so a search that finds nothing must leave
        // SwapCount at 0.
        kls::MaxSwaps = 0;
        kls::LoadTwoLevelList();
        for (int i = 1; i <= 12; ++i) {
            KlsNode* t1 = &NodeArray[i];
            for (KlsNode* t2 : {kls::SUC(t1), kls::PRED(t1)}) {
                std::int64_t G0 = kls::CostFn(t1, t2);
                std::int64_t gain = -1;
                EXPECT_EQ(search(t1, t2, &G0, &gain), nullptr);
                EXPECT_EQ(gain, 0);
                EXPECT_EQ(kls::SwapCount, 0);
            }
        }
    }
}

TEST_F(MoveSearchTest, EqualPartialGainsPreferAPairOutsideTheRecordedTour) {
    // A regular 12-gon toured in order: from t1 = 1, t2 = 2 the best partial
    // 2-opt moves add (2, 4) or (2, 12), removing (4, 3) or (12, 11), with
    // equal gains; 4 comes first in the candidate list.
    struct Case {
        const char* name;
        std::vector<int> recorded;  // empty: no recorded tour
        int t4;
    };
    const std::vector<Case> cases{
        {"nothing recorded: first found", {}, 3},
        {"both pairs recorded: first found", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3},
        {"only (4, 3) recorded: the other pair", {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 10, 11}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Point> points{{0, 0}};
        for (int i = 0; i < 12; ++i)
            points.push_back({500 + 400 * std::cos(i * M_PI / 6), 500 + 400 * std::sin(i * M_PI / 6)});
        Build(points, 6, 2);
        // GainCriterion 0 means the search returns a partial move instead of requiring a positive
        // gain first.
        kls::GainCriterion = 0;
        // A recorded tour is stored as RecordedSuc links. The third case's order 9, 12, 10, 11
        // keeps (3, 4) recorded but not (11, 12), so the tie between the two pairs goes to t4 =
        // 11.
        for (std::size_t i = 0; i < c.recorded.size(); ++i)
            NodeArray[c.recorded[i]].RecordedSuc =
                &NodeArray[c.recorded[(i + 1) % c.recorded.size()]];
        kls::LoadTwoLevelList();
        KlsNode* t1 = &NodeArray[1];
        KlsNode* t2 = &NodeArray[2];
        std::int64_t G0 = kls::CostFn(t1, t2);
        // Both candidate pairs have the same partial gain by symmetry of the 12-gon, so one
        // expected value covers all cases.
        const std::int64_t expected =
            G0 - kls::CostFn(t2, &NodeArray[4]) + kls::CostFn(&NodeArray[4], &NodeArray[3]);
        std::int64_t gain = -1;
        kls::SwapMark = kls::SwapCount = 0;
        KlsNode* next = kls::Search2OptMove(t1, t2, &G0, &gain);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->Id, c.t4);
        EXPECT_EQ(G0, expected);
        // gain stays 0 because no move has closed yet; the single flip leaves the partial 2-opt
        // move in place.
        EXPECT_EQ(gain, 0);
        EXPECT_EQ(kls::SwapCount, 1);
        // The removed edge, (4, 3) or (12, 11), is already excluded, so it cannot be removed again
        // within this improvement.
        EXPECT_EQ(kls::IsExcludable(&NodeArray[c.t4 == 3 ? 4 : 12], next), 0);
    }
}

}  // namespace
}  // namespace kls_search_test
