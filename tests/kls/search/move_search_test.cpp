// The move-search slots called directly on a crossing square: which searches
// close the improving 2-opt move under the breadth limit, and the slot
// contract for a chain that finds nothing.
#include <gtest/gtest.h>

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
        std::int64_t G0 = kls::CostFn(t1, t2);
        std::int64_t gain = -1;
        kls::SwapMark = kls::SwapCount = 0;
        EXPECT_EQ(c.search(t1, t2, &G0, &gain), nullptr);
        EXPECT_EQ(gain, c.gain);
        EXPECT_EQ(kls::PenaltyGain, 0);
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

}  // namespace
}  // namespace kls_search_test
