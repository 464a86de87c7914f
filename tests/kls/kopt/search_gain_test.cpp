// The 4-opt, 5-opt and special move searches called directly from every tour
// edge: what they report (the gain of a closed move, or the path gain of the
// partial move they made) must match the tour they leave.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/kls/search/search_fixture.hpp"

namespace kls_search_test {
namespace {

using kls::KlsNode;
using kls::NodeArray;

// Cost of the current tour in search units, walked in the current
// orientation; -1 when the walk is not one cycle through every node.
std::int64_t OrientedCost() {
    // Walks SUC from node 1 for Dimension steps, checking that PRED undoes each step. Arriving
    // back at node 1 early means a subcycle: with four nodes, a walk 1→2→1 reaches node 1 at i = 1
    // < 3 and returns -1.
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

// Nodes are numbered 1..Dimension; any nonzero added or deleted partner is a mark that a search
// left behind.
bool NoEdgeMarks() {
    for (int i = 1; i <= kls::Dimension; ++i) {
        const KlsNode& n = NodeArray[i];
        if (n.AddedPartner1 || n.AddedPartner2 || n.DeletedPartner1 || n.DeletedPartner2)
            return false;
    }
    return true;
}

struct SearchCase {
    const char* name;
    kls::MoveSearchFunction search;
    int move_type;
    bool special;
    // Zero leaves cycle patching off; a case gives 3 to turn it on.
    int patching_c = 0;  // > 1: cycle patching on, with close-ups
};

// Built once on first use. The special search appears with move types 3 and 5, and two cases turn
// on patching.
const std::vector<SearchCase>& Searches() {
    static const std::vector<SearchCase> all{
        {"4-opt", kls::Search4OptMove, 4, false},
        {"5-opt", kls::Search5OptMove, 5, false},
        {"special 3", kls::SearchSpecialOptMove, 3, true},
        {"special 5", kls::SearchSpecialOptMove, 5, true},
        {"k-opt patched", kls::SearchKOptMove, 5, false, 3},
        {"special 5 patched", kls::SearchSpecialOptMove, 5, true, 3}};
    return all;
}

class SearchGainTest : public SearchInstance {
protected:
    // A random tour, or (polished) a 2-opt local optimum of it, where the
    // deeper searches more often end in a partial move.
    void Prepare(const SearchCase& c, int n, std::uint32_t seed, int max_swaps,
                 bool polished = false) {
        Build(RandomPoints(n, seed), 6, c.move_type);
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 1);
        std::mt19937 rng(seed);
        std::shuffle(order.begin(), order.end(), rng);
        SetTour(order);
        // Polished runs first reach a 2-opt local optimum with the plain 2-opt search and MaxSwaps
        // 0, and only then install the search under test.
        if (polished) {
            kls::MoveSearchFn = kls::SubsequentMoveSearchFn = kls::Search2OptMove;
            kls::MaxSwaps = 0;
            kls::LinKernighan();
        }
        kls::MoveSearchFn = kls::SubsequentMoveSearchFn = c.search;
        kls::MaxSwaps = max_swaps;
        kls::PatchingC = c.patching_c;
        // With patching on, close-ups use PatchingA 2 and nonsequential moves may reach 6 edges;
        // otherwise the nonsequential limit equals the move type.
        kls::PatchingA = c.patching_c > 1 ? 2 : 0;
        kls::NonsequentialMoveType = c.patching_c > 1 ? 6 : c.move_type;
        // The two-level list is rebuilt from the tour as it now stands, after any polishing.
        kls::LoadTwoLevelList();
    }
};

TEST_F(SearchGainTest, ReportedGainsMatchTheTourLeftBehind) {
    for (const SearchCase& c : Searches()) {
        for (int run = 0; run < 4; ++run) {
            // Four runs: random tour with MaxSwaps 0, random tour with 30, polished tour with 0,
            // polished tour with 30.
            const int max_swaps = run % 2 == 0 ? 0 : 30;
            const bool polished = run >= 2;
            SCOPED_TRACE(std::string(c.name) + " MaxSwaps " + std::to_string(max_swaps) +
                         (polished ? " polished" : " random"));
            Prepare(c, 30, 17, max_swaps, polished);
            const std::int64_t start = OrientedCost();
            int closed = 0, partial = 0;
            for (int i = 1; i <= kls::Dimension; ++i) {
                // Side 0 and side 1 start the search from each of the two tour edges at t1.
                for (int side = 0; side < 2; ++side) {
                    KlsNode* t1 = &NodeArray[i];
                    KlsNode* t2 = side == 0 ? kls::SUC(t1) : kls::PRED(t1);
                    // G0 starts as the cost of the removed edge t1-t2 and is passed by pointer so
                    // the search can update it.
                    std::int64_t G0 = kls::CostFn(t1, t2);
                    // Starting at -1 shows whether the search wrote a gain at all.
                    std::int64_t gain = -1;
                    KlsNode* last = c.search(t1, t2, &G0, &gain);
                    const std::int64_t now = OrientedCost();
                    ASSERT_GE(now, 0) << "not one tour after a call from " << i;
                    ASSERT_TRUE(NoEdgeMarks()) << "edge marks left after a call from " << i;
                    // A returned node marks a partial move: the tour gain must equal the path gain
                    // G0 less the cost of the closing edge from last to t1.
                    if (last != nullptr) {
                        ++partial;
                        EXPECT_GT(max_swaps, 0);
                        EXPECT_EQ(gain, 0);
                        EXPECT_EQ(start - now, G0 - kls::CostFn(last, t1));
                    } else if (gain > 0) {
                        ++closed;
                        EXPECT_EQ(start - now, gain);
                    } else {
                        EXPECT_EQ(gain, 0);
                        EXPECT_EQ(now, start);
                    }
                    // With SwapMark 0, UndoSwaps reverts every recorded swap, so each call starts
                    // from the same tour.
                    kls::SwapMark = 0;
                    kls::UndoSwaps();
                    ASSERT_EQ(OrientedCost(), start);
                }
            }
            // A random tour must give at least one closed move; a polished tour with swaps allowed
            // must give a partial move, except with the special search.
            if (!polished) {
                EXPECT_GT(closed, 0);
            } else if (max_swaps > 0 && !c.special) {
                EXPECT_GT(partial, 0);
            }
        }
    }
}

TEST_F(SearchGainTest, NoCandidatesOrNoBreadthMeansNoMove) {
    for (const SearchCase& c : Searches()) {
        SCOPED_TRACE(c.name);
        Prepare(c, 20, 3, 20);
        const std::int64_t start = OrientedCost();
        KlsNode* t1 = &NodeArray[1];
        KlsNode* t2 = kls::SUC(t1);
        kls::KlsCandidate* saved = t2->Candidates;
        // The candidate list is removed for the first call and put back before the MaxBreadth 0
        // call.
        t2->Candidates = nullptr;
        std::int64_t G0 = kls::CostFn(t1, t2), gain = -1;
        EXPECT_EQ(c.search(t1, t2, &G0, &gain), nullptr);
        EXPECT_EQ(gain, 0);
        t2->Candidates = saved;
        kls::MaxBreadth = 0;
        gain = -1;
        EXPECT_EQ(c.search(t1, t2, &G0, &gain), nullptr);
        EXPECT_EQ(gain, 0);
        // Neither call may record a swap, so the tour must still cost what it did at the start.
        EXPECT_EQ(kls::SwapCount, 0);
        EXPECT_EQ(OrientedCost(), start);
    }
}

}  // namespace
}  // namespace kls_search_test
