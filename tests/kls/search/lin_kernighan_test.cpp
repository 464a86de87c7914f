// LinKernighan on small instances set up directly: brute-force optima for
// tiny n, local optimality of the 2-opt and 3-opt modes, valid tours whose
// returned cost equals their recomputed cost under every move repertoire, and
// the budget and time stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "search_fixture.hpp"

namespace kls_search_test {
namespace {

using kls::KlsNode;
using kls::NodeArray;

// Node 1 is fixed first and the remaining ids 2..n are permuted. Permutations whose first id
// exceeds the last are skipped, so each cycle is costed in only one direction; for n = 5 that
// means 12 of the 24 permutations. The cost uses Distance without Precision or penalties, as
// TourLength does. n must be at least 2 because front() is taken on the permuted vector.
std::int64_t BruteForceOptimum(int n) {
    std::vector<int> rest(n - 1);
    std::iota(rest.begin(), rest.end(), 2);
    std::int64_t best = INT64_MAX;
    do {
        if (rest.front() > rest.back())
            continue;  // each cycle once per direction
        std::int64_t sum = Distance(&NodeArray[1], &NodeArray[rest.front()]) +
                           Distance(&NodeArray[rest.back()], &NodeArray[1]);
        for (std::size_t i = 0; i + 1 < rest.size(); ++i)
            sum += Distance(&NodeArray[rest[i]], &NodeArray[rest[i + 1]]);
        best = std::min(best, sum);
    } while (std::next_permutation(rest.begin(), rest.end()));
    return best;
}

// The move repertoires the engine installs: polish modes 2 and 3 and the
// parameter file's k-opt search with or without patching and backtracking.
struct Repertoire {
    // Each field maps onto an engine setting in Install; max_swaps_is_n chooses MaxSwaps =
    // Dimension when set, and 0 otherwise.
    std::string name;
    kls::MoveSearchFunction first, subsequent;
    int move_type, patching_c, patching_a, backtracking, gain23, max_swaps_is_n;
};

const std::vector<Repertoire>& Repertoires() {
    // The vector is built once on first use; the tests index into it by position, for example [4]
    // for "5-opt".
    static const std::vector<Repertoire> all{
        {"2-opt", kls::Search2OptMove, kls::Search2OptMove, 2, 0, 0, 0, 0, 0},
        {"3-opt", kls::Search3OptMove, kls::Search2OptMove, 3, 0, 0, 0, 0, 0},
        {"2-opt chains", kls::Search2OptMove, kls::Search2OptMove, 2, 0, 0, 0, 1, 1},
        {"3-opt chains", kls::Search3OptMove, kls::Search3OptMove, 3, 0, 0, 1, 1, 1},
        {"5-opt", kls::SearchKOptMove, kls::SearchKOptMove, 5, 1, 1, 0, 1, 1},
        {"4-opt patched", kls::SearchKOptMove, kls::SearchKOptMove, 4, 3, 2, 0, 1, 1},
        {"3-opt patched backtracking", kls::SearchKOptMove, kls::SearchKOptMove, 3, 3, 2, 1, 1,
         1},
    };
    return all;
}

class LinKernighanTest : public SearchInstance {
protected:
    // PatchingC is capped by the move type. PatchingA is lowered to max(PatchingC, 2) - 1 when it
    // exceeds 1 and is at least PatchingC. For "4-opt patched", C = 3 and A = 2 stay as they are,
    // giving NonsequentialMoveType = 4 + 3 + 2 - 1 = 8. For "2-opt", C = A = 0, giving 1.
    void Install(const Repertoire& r) {
        using namespace kls;
        MoveSearchFn = r.first;
        SubsequentMoveSearchFn = r.subsequent;
        MoveType = SubsequentMoveType = r.move_type;
        PatchingC = std::min(r.patching_c, r.move_type);
        PatchingA = r.patching_a;
        if (PatchingA > 1 && PatchingA >= PatchingC)
            PatchingA = std::max(PatchingC, 2) - 1;
        NonsequentialMoveType = MoveType + PatchingC + PatchingA - 1;
        Backtracking = r.backtracking;
        Gain23Enabled = r.gain23;
        MaxSwaps = r.max_swaps_is_n ? Dimension : 0;
    }

    void Prepare(int n, std::uint32_t seed, int candidates, const Repertoire& r) {
        // Build receives a move type of at least 5, after which Install overwrites MoveType and
        // the related settings with the repertoire's values.
        Build(RandomPoints(n, seed), candidates, std::max(5, r.move_type));
        Install(r);
    }

    // Runs LinKernighan from a random tour; checks the result is a tour whose
    // cost is the returned one and no worse than the start.
    std::int64_t RunFromRandomTour(std::mt19937& rng) {
        std::vector<int> order(kls::Dimension);
        std::iota(order.begin(), order.end(), 1);
        std::shuffle(order.begin(), order.end(), rng);
        SetTour(order);
        const std::int64_t start = TourLength(order);
        // The hash table is cleared so that no tour left from an earlier call can count as already
        // seen and stop the search early.
        kls::TourHashClear(kls::TourHashTable);
        const std::int64_t cost = kls::LinKernighan();
        const std::vector<int> tour = PlainTour();
        EXPECT_EQ(static_cast<int>(tour.size()), kls::Dimension);
        EXPECT_EQ(cost, TourLength(tour));
        EXPECT_LE(cost, start);
        // No flips may remain recorded once LinKernighan returns.
        EXPECT_EQ(kls::SwapCount, 0);
        // Every added and deleted edge mark must be cleared by the time the search ends.
        for (int i = 1; i <= kls::Dimension; ++i) {
            const KlsNode& t = NodeArray[i];
            EXPECT_TRUE(t.AddedPartner1 == nullptr && t.DeletedPartner1 == nullptr &&
                        t.AddedPartner2 == nullptr && t.DeletedPartner2 == nullptr)
                << "edge marks left on node " << i;
        }
        return cost;
    }
};

TEST_F(LinKernighanTest, TinyInstancesReachTheBruteForceOptimum) {
    const Repertoire& five = Repertoires()[4];
    for (int n = 5; n <= 9; ++n) {
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            // With n - 1 candidates every node lists all others. The point seed 1000 * n + seed is
            // distinct for each (n, seed) pair. The best of three random starts must match the
            // brute-force optimum.
            Prepare(n, 1000 * n + seed, n - 1, five);
            const std::int64_t optimum = BruteForceOptimum(n);
            std::mt19937 rng(seed);
            std::int64_t best = INT64_MAX;
            for (int trial = 0; trial < 3; ++trial)
                best = std::min(best, RunFromRandomTour(rng));
            EXPECT_EQ(best, optimum) << "n " << n << " seed " << seed;
        }
    }
}

TEST_F(LinKernighanTest, EveryRepertoireReturnsAValidTourAtItsCost) {
    for (const Repertoire& r : Repertoires()) {
        // Sizes 3 and 4 exercise instances smaller than the move types; 250 exercises a larger
        // one.
        for (int n : {3, 4, 12, 60, 250}) {
            SCOPED_TRACE(r.name + " n " + std::to_string(n));
            Prepare(n, 77 + n, 8, r);
            std::mt19937 rng(n);
            RunFromRandomTour(rng);
            // A second search from the local optimum (every node active
            // again) keeps a valid tour and never makes it worse.
            const std::int64_t cost = TourLength(PlainTour());
            // The table is cleared again so the second run is not stopped by the tour the first
            // run recorded.
            kls::TourHashClear(kls::TourHashTable);
            const std::int64_t again = kls::LinKernighan();
            EXPECT_LE(again, cost);
            EXPECT_EQ(TourLength(PlainTour()), again);
        }
    }
}

TEST_F(LinKernighanTest, TwoOptAndThreeOptModesLeaveNoImprovingTwoOptMove) {
    for (int mode = 0; mode < 2; ++mode) {
        // Modes 0 and 1 are "2-opt" and "3-opt". With 79 candidates on 80 nodes every 2-opt move
        // is reachable.
        Prepare(80, 4242 + mode, 79, Repertoires()[mode]);
        std::mt19937 rng(mode);
        RunFromRandomTour(rng);
        const std::vector<int> tour = PlainTour();
        const int n = static_cast<int>(tour.size());
        auto d = [&](int i, int j) { return Distance(&NodeArray[tour[i]], &NodeArray[tour[j]]); };
        // Only pairs of non-adjacent edges are checked: j starts at i + 2, and i = 0 with j = n -
        // 1 is skipped because those edges share tour[0]. delta is the length change from
        // replacing (i, i+1) and (j, j+1) with (i, j) and (i+1, j+1); a negative value would be an
        // improving 2-opt move.
        for (int i = 0; i < n; ++i)
            for (int j = i + 2; j < n; ++j) {
                if (i == 0 && j == n - 1)
                    continue;
                const int delta = d(i, j) + d(i + 1, (j + 1) % n) - d(i, i + 1) - d(j, (j + 1) % n);
                ASSERT_GE(delta, 0) << Repertoires()[mode].name << " at " << i << ", " << j;
            }
    }
}

TEST_F(LinKernighanTest, ActiveNodeBudgetStopsAfterThatManyStartNodes) {
    Prepare(50, 5, 8, Repertoires()[4]);
    std::vector<int> order(50);
    std::iota(order.begin(), order.end(), 1);
    // Positions 10..49 are reversed, so the start tour is 1..10 followed by 50 down to 11.
    std::reverse(order.begin() + 10, order.end());
    SetTour(order);
    // A budget of 1 must stop after the first start node, with StopReason 2. The returned cost
    // must still match the tour left behind.
    kls::ActiveNodeBudget = 1;
    kls::ActiveNodesProcessed = 0;
    kls::StopReason = 0;
    const std::int64_t cost = kls::LinKernighan();
    EXPECT_EQ(kls::ActiveNodesProcessed, 1u);
    EXPECT_EQ(kls::StopReason, 2);
    EXPECT_EQ(cost, TourLength(PlainTour()));

    // A budget of 0 imposes no stop: every one of the 50 nodes is processed at least once and
    // StopReason stays 0.
    kls::ActiveNodeBudget = 0;
    kls::ActiveNodesProcessed = 0;
    kls::StopReason = 0;
    kls::TourHashClear(kls::TourHashTable);
    kls::LinKernighan();
    EXPECT_EQ(kls::StopReason, 0);
    EXPECT_GE(kls::ActiveNodesProcessed, 50u);
}

TEST_F(LinKernighanTest, ExhaustedTimeLimitProcessesNoStartNode) {
    Prepare(40, 6, 8, Repertoires()[4]);
    std::vector<int> order(40);
    std::iota(order.begin(), order.end(), 1);
    std::mt19937 rng(3);
    std::shuffle(order.begin(), order.end(), rng);
    SetTour(order);
    // A time limit of zero is already spent at entry, so StopReason is 1, no start node is
    // processed, and the tour keeps the start length.
    kls::TimeLimit = 0.0;
    kls::ActiveNodesProcessed = 0;
    kls::StopReason = 0;
    const std::int64_t cost = kls::LinKernighan();
    EXPECT_EQ(kls::StopReason, 1);
    EXPECT_EQ(kls::ActiveNodesProcessed, 0u);
    EXPECT_EQ(cost, TourLength(order));
    const std::vector<int> tour = PlainTour();
    EXPECT_EQ(TourLength(tour), TourLength(order));
}

TEST_F(LinKernighanTest, ImprovementToATourAlreadySeenStopsTheSearch) {
    // A regular 12-gon toured with two crossings; from node 1 the first
    // improvement removes the crossing at 2, 3. When the tour it gives is
    // already in the hash table the search ends there, crossing 8, 9 kept.
    struct Case {
        const char* name;
        bool seen;
        std::vector<int> result;
    };
    const std::vector<int> start{1, 3, 2, 4, 5, 6, 7, 9, 8, 10, 11, 12};
    const std::vector<int> one_fixed{1, 2, 3, 4, 5, 6, 7, 9, 8, 10, 11, 12};
    const std::vector<int> optimum{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Case& c : std::vector<Case>{{"not seen", false, optimum},
                                           {"seen", true, one_fixed}}) {
        SCOPED_TRACE(c.name);
        // Index 0 is a placeholder point; ids 1..12 lie on a circle at 30-degree steps.
        std::vector<Point> points{{0, 0}};
        for (int i = 0; i < 12; ++i)
            points.push_back({500 + 400 * std::cos(i * M_PI / 6), 500 + 400 * std::sin(i * M_PI / 6)});
        // Six candidates per node and move type 2, matching the 2-opt repertoire installed next.
        Build(points, 6, 2);
        Install(Repertoires()[0]);
        kls::TourHashClear(kls::TourHashTable);
        if (c.seen) {
            // The hash XORs HashRandom[a] * HashRandom[b] over every tour edge with 32-bit
            // wraparound. Multiplication commutes, so the value does not depend on the direction
            // of travel. Inserting it together with one_fixed's length marks that tour as seen.
            std::uint32_t hash = 0;
            for (std::size_t i = 0; i < one_fixed.size(); ++i)
                hash ^= kls::HashRandom[one_fixed[i]] *
                        kls::HashRandom[one_fixed[(i + 1) % one_fixed.size()]];
            kls::TourHashInsert(kls::TourHashTable, hash, TourLength(one_fixed));
        }
        SetTour(start);
        const std::int64_t cost = kls::LinKernighan();
        const std::vector<int> tour = PlainTour();
        EXPECT_EQ(cost, TourLength(c.result));
        EXPECT_EQ(TourLength(tour), TourLength(c.result));
    }
}

TEST_F(LinKernighanTest, RestrictedSearchKeepsSpanningTreeEdgesAsFirstEdges) {
    // The only improving 2-opt move of this 12-gon tour removes (1, 3) and
    // (2, 4); with both made spanning-tree edges and no recorded tour, the
    // restricted first trial may start a move at neither.
    struct Case {
        int restricted;
        std::vector<int> result;
    };
    const std::vector<int> start{1, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<int> optimum{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Case& c : std::vector<Case>{{0, optimum}, {1, start}}) {
        SCOPED_TRACE(c.restricted);
        std::vector<Point> points{{0, 0}};
        for (int i = 0; i < 12; ++i)
            points.push_back({500 + 400 * std::cos(i * M_PI / 6), 500 + 400 * std::sin(i * M_PI / 6)});
        Build(points, 6, 2);
        Install(Repertoires()[0]);
        kls::RestrictedSearch = c.restricted;
        // Setting Dad makes (1, 3) and (2, 4) spanning-tree edges. With restriction on, the search
        // may not start from them, so the crossing stays and the start tour is returned. With
        // restriction off, the optimum is reached.
        NodeArray[3].Dad = &NodeArray[1];
        NodeArray[2].Dad = &NodeArray[4];
        kls::TourHashClear(kls::TourHashTable);
        SetTour(start);
        const std::int64_t cost = kls::LinKernighan();
        EXPECT_EQ(cost, TourLength(c.result));
        EXPECT_EQ(TourLength(PlainTour()), TourLength(c.result));
    }
}

TEST_F(LinKernighanTest, FixedFiveOptSlotGivesAValidImprovedTour) {
    Prepare(12, 8, 5, Repertoires()[4]);
    // Only the first-move slot is replaced; the subsequent slot keeps SearchKOptMove from the
    // "5-opt" repertoire.
    kls::MoveSearchFn = kls::Search5OptMove;
    std::mt19937 rng(1);
    std::vector<int> order(12);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), rng);
    SetTour(order);
    const std::int64_t cost = kls::LinKernighan();
    const std::vector<int> tour = PlainTour();
    ASSERT_EQ(tour.size(), 12u);
    EXPECT_EQ(cost, TourLength(tour));
    EXPECT_LE(cost, TourLength(order));
}

}  // namespace
}  // namespace kls_search_test
