// Cycle patching driven directly: a 2-opt move whose second removed edge
// follows t3 splits the tour into two cycles; handed over with its true gain,
// patching either makes a valid tour that is cheaper by exactly the gain it
// reports, or leaves tour and edge marks as they were.
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/kls/search/search_fixture.hpp"

namespace kls_search_test {
namespace {

using kls::KlsNode;
using kls::NodeArray;

// Cost of the current tour in search units; -1 when it is not one cycle.
std::int64_t TourCost() {
    std::int64_t sum = 0;
    KlsNode* t = &NodeArray[1];
    for (int i = 0; i < kls::Dimension; ++i) {
        KlsNode* s = kls::SUC(t);
        if (kls::PRED(s) != t || (s == &NodeArray[1] && i + 1 < kls::Dimension))
            return -1;
        sum += kls::CostFn(t, s);
        t = s;
    }
    return t == &NodeArray[1] ? sum : -1;
}

bool NoEdgeMarks() {
    for (int i = 1; i <= kls::Dimension; ++i) {
        const KlsNode& n = NodeArray[i];
        if (n.AddedPartner1 || n.AddedPartner2 || n.DeletedPartner1 || n.DeletedPartner2)
            return false;
    }
    return true;
}

class PatchCyclesTest : public SearchInstance {
protected:
    void Prepare(int n, std::uint32_t seed) {
        Build(RandomPoints(n, seed), 5, 5);
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 1);
        std::mt19937 rng(seed);
        std::shuffle(order.begin(), order.end(), rng);
        SetTour(order);
        kls::LoadTwoLevelList();
        kls::SwapCount = kls::SwapMark = 0;
    }

    // The 2-opt move t1..t4 with its edges marked, as the searches hand it over.
    static std::int64_t Patch(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4,
                              std::int64_t gain) {
        KlsNode** t = kls::KOptNodes;
        int* incl = kls::KOptIncl;
        t[1] = t1, t[2] = t2, t[3] = t3, t[4] = t4;
        incl[1] = 4, incl[4] = 1, incl[2] = 3, incl[3] = 2;
        kls::MarkEdgeDeleted(t1, t2);
        kls::MarkEdgeDeleted(t3, t4);
        kls::MarkEdgeAdded(t2, t3);
        const std::int64_t r = kls::PatchMoveCycles(2, gain);
        kls::UnmarkEdgeDeleted(t1, t2);
        kls::UnmarkEdgeDeleted(t3, t4);
        kls::UnmarkEdgeAdded(t2, t3);
        return r;
    }

    // Calls visit(t1, t2, t3, t4, gain) for every move from t1 with t2 = SUC(t1)
    // and t4 = SUC(t3) (split) or PRED(t3) (one tour).
    template <typename Visit>
    static void ForEachMove(bool split, Visit&& visit) {
        using namespace kls;
        for (int i1 = 1; i1 <= Dimension; ++i1)
            for (int i3 = 1; i3 <= Dimension; ++i3) {
                KlsNode* t1 = &NodeArray[i1];
                KlsNode* t2 = SUC(t1);
                KlsNode* t3 = &NodeArray[i3];
                if (t3 == t1 || t3 == t2 || t3 == PRED(t1) || t3 == SUC(t2))
                    continue;
                KlsNode* t4 = split ? SUC(t3) : PRED(t3);
                const std::int64_t gain = std::int64_t{CostFn(t1, t2)} + CostFn(t3, t4) -
                                          CostFn(t2, t3) - CostFn(t4, t1);
                visit(t1, t2, t3, t4, gain);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
    }
};

TEST_F(PatchCyclesTest, MovesOutsideTheLimitsAreLeftAlone) {
    struct Case {
        const char* name;
        int patching_c;
        int nonsequential;
        bool split;  // two cycles; otherwise one tour, handed over without gain
    };
    const std::vector<Case> cases = {
        {"two cycles, PATCHING_C 1", 1, 5, true},
        {"two cycles, too many removed edges", 3, 3, true},
        {"one tour without gain", 3, 5, false},
    };
    for (const Case& c : cases) {
        Prepare(24, 31);
        kls::PatchingC = c.patching_c;
        kls::PatchingA = 3;
        kls::NonsequentialMoveType = c.nonsequential;
        const std::int64_t before = TourCost();
        int tried = 0;
        ForEachMove(c.split, [&](KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4,
                                 std::int64_t gain) {
            if (c.split ? gain <= 0 : gain > 0)
                return;
            ++tried;
            ASSERT_EQ(Patch(t1, t2, t3, t4, gain), 0) << c.name;
            ASSERT_EQ(kls::PenaltyGain, 0) << c.name;
            ASSERT_EQ(kls::SwapCount, 0) << c.name;
            ASSERT_EQ(TourCost(), before) << c.name;
            ASSERT_TRUE(NoEdgeMarks()) << c.name;
        });
        EXPECT_GT(tried, 0) << c.name;
    }
}

TEST_F(PatchCyclesTest, PatchedMovesGiveOneTourCheaperByTheReportedGain) {
    struct Case {
        const char* name;
        int patching_a;
        bool a_extended;
        bool c_restricted;  // no sequential 3-opt patch of two cycles
    };
    const std::vector<Case> cases = {
        {"alternating paths only", 1, false, true},
        {"with the 3-opt patch", 1, false, false},
        {"with close-ups", 3, false, false},
        {"with extended close-ups", 3, true, false},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed : {5u, 6u}) {
            Prepare(30, seed);
            kls::PatchingC = 3;
            kls::PatchingA = c.patching_a;
            kls::PatchingAExtended = c.a_extended;
            kls::PatchingCRestricted = c.c_restricted;
            kls::NonsequentialMoveType = 5;
            const std::int64_t before = TourCost();
            int made = 0;
            ForEachMove(true, [&](KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4,
                                  std::int64_t gain) {
                if (gain <= 0)
                    return;
                const std::int64_t r = Patch(t1, t2, t3, t4, gain);
                ASSERT_TRUE(NoEdgeMarks()) << c.name;
                ASSERT_EQ(kls::PatchingA, c.patching_a) << c.name;
                if (r > 0) {
                    ++made;
                    ASSERT_EQ(TourCost(), before - r) << c.name;
                    kls::SwapMark = 0;
                    kls::UndoSwaps();
                } else {
                    ASSERT_EQ(r, 0) << c.name;
                    ASSERT_EQ(kls::SwapCount, 0) << c.name;
                }
                ASSERT_EQ(TourCost(), before) << c.name;
            });
            EXPECT_GT(made, 0) << c.name << " seed " << seed;
        }
    }
}

}  // namespace
}  // namespace kls_search_test
