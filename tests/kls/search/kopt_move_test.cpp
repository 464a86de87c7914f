// The k-opt move representation: cycle counting and the single-tour test
// against a plain graph walk, execution of random moves by MakeKOptMove, and
// the executors' internal-error cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "search_fixture.hpp"

namespace kls_search_test {
namespace {

using kls::KlsNode;
using kls::NodeArray;

using EdgeMultiset = std::multiset<std::pair<int, int>>;

// Normalizes an undirected edge to (smaller id, larger id), so an edge read in either direction
// lands on the same multiset key; for example Key(9, 4) and Key(4, 9) both give (4, 9).
std::pair<int, int> Key(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

// Reads the tour through the SUC accessor, starting at HeadNode. The size guard stops the walk
// after Dimension + 1 entries if SUC never comes back to HeadNode, so a broken tour shows up as a
// wrong length instead of an endless loop.
std::vector<int> WalkSuc() {
    std::vector<int> order;
    KlsNode* t = kls::HeadNode;
    do {
        order.push_back(t->Id);
        t = kls::SUC(t);
    } while (t != kls::HeadNode && static_cast<int>(order.size()) <= kls::Dimension);
    return order;
}

// The modulo adds the closing edge from the last id back to the first; for example {1, 3, 2} gives
// (1, 3), (2, 3) and (1, 2).
EdgeMultiset EdgesOf(const std::vector<int>& order) {
    EdgeMultiset edges;
    for (std::size_t i = 0; i < order.size(); ++i)
        edges.insert(Key(order[i], order[(i + 1) % order.size()]));
    return edges;
}

// Number of cycles of a 2-regular edge multiset over nodes 1..n.
int CountCycles(const EdgeMultiset& edges, int n) {
    // Counts connected components with an explicit depth-first stack. In a 2-regular multiset
    // every component is exactly one cycle, and a doubled edge (a, b) forms a two-node cycle. A
    // node with no edges still counts as one component.
    std::vector<std::vector<int>> adj(n + 1);
    for (auto [a, b] : edges) {
        adj[a].push_back(b);
        adj[b].push_back(a);
    }
    std::vector<bool> seen(n + 1, false);
    int cycles = 0;
    for (int s = 1; s <= n; ++s) {
        if (seen[s])
            continue;
        // Each start node not reached from an earlier start opens a new component.
        ++cycles;
        std::vector<int> stack{s};
        seen[s] = true;
        while (!stack.empty()) {
            int u = stack.back();
            stack.pop_back();
            for (int v : adj[u])
                if (!seen[v]) {
                    seen[v] = true;
                    stack.push_back(v);
                }
        }
    }
    return cycles;
}

class KOptMoveTest : public SearchInstance {
  protected:
    // n random points with a shuffled two-level tour over them.
    void ShuffledTour(int n, unsigned points_seed, int candidates, std::mt19937& rng) {
        // The order is shuffled by the caller's rng. LoadTwoLevelList comes after SetTour, so it
        // reads the shuffled links that the SUC, PRED and Flip_SL calls in the tests then use.
        Build(RandomPoints(n, points_seed), 3, candidates);
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 1);
        std::shuffle(order.begin(), order.end(), rng);
        SetTour(order);
        kls::LoadTwoLevelList();
    }
};

// Over 3000 trials the test draws a random sequential k-opt move and computes the edge set it
// should produce. It compares the engine's cycle count with a plain graph walk. Only single-cycle
// moves are executed, then checked edge for edge and sometimes undone.
TEST_F(KOptMoveTest, RandomMovesAreCountedAndExecutedExactly) {
    const int n = 70;
    // A fixed seed makes every trial reproducible, so the trial number printed in a failure
    // message identifies the move.
    std::mt19937 rng(2024);
    ShuffledTour(n, 9, 8, rng);
    std::uniform_int_distribution<int> pick(1, n);
    int single = 0, split = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Scramble orientation bits with a flip now and then.
        if (trial % 7 == 0) {
            KlsNode* a = &NodeArray[pick(rng)];
            KlsNode* c = &NodeArray[pick(rng)];
            // A flip needs c to differ from both a and SUC(a); otherwise the trial keeps the
            // current orientation.
            if (c != a && c != kls::SUC(a))
                kls::Flip_SL(a, kls::SUC(a), c);
            kls::SwapCount = 0;
        }
        // rng() % 7 lies in 0..6, so k ranges over 2..8.
        const int k = 2 + static_cast<int>(rng() % 7);
        // k disjoint tour edges, each in a random direction.
        std::set<int> used;
        KlsNode** t = kls::KOptNodes;
        bool ok = true;
        for (int i = 1; i <= k && ok; ++i) {
            int tries = 0;
            for (;;) {
                KlsNode* a = &NodeArray[pick(rng)];
                // b is a tour neighbour of a, so (a, b) is always a tour edge, taken in a random
                // direction.
                KlsNode* b = (rng() & 1) ? kls::SUC(a) : kls::PRED(a);
                if (!used.count(a->Id) && !used.count(b->Id)) {
                    used.insert(a->Id);
                    used.insert(b->Id);
                    t[2 * i - 1] = a;
                    t[2 * i] = b;
                    break;
                }
                // After 101 rejected picks the trial is dropped. With 70 nodes and at most 16
                // endpoints this rarely happens.
                if (++tries > 100) {
                    ok = false;
                    break;
                }
            }
        }
        if (!ok)
            continue;
        // The added edges join t[2i] to t[2i+1] for i < k and close with t[1] to t[2k]. For k = 3
        // the pairing is 2↔3, 4↔5, 1↔6. KOptIncl is its own inverse.
        for (int i = 1; i < k; ++i) {
            kls::KOptIncl[2 * i] = 2 * i + 1;
            kls::KOptIncl[2 * i + 1] = 2 * i;
        }
        kls::KOptIncl[1] = 2 * k;
        kls::KOptIncl[2 * k] = 1;

        const std::vector<int> before = WalkSuc();
        EdgeMultiset expected = EdgesOf(before);
        // erase(find(...)) removes a single copy. Each removed edge is a tour edge, so find cannot
        // fail.
        for (int i = 1; i <= k; ++i)
            expected.erase(expected.find(Key(t[2 * i - 1]->Id, t[2 * i]->Id)));
        // The test i < KOptIncl[i] inserts each symmetric pairing once instead of twice.
        for (int i = 1; i <= 2 * k; ++i)
            if (i < kls::KOptIncl[i])
                expected.insert(Key(t[i]->Id, t[kls::KOptIncl[i]]->Id));
        // Ground truth from the plain graph walk, independent of the engine's own counting.
        const int cycles = CountCycles(expected, n);

        // The endpoints are sorted before both cycle queries, which are then asked about the same
        // k.
        kls::SortMoveEndpoints(k);
        ASSERT_EQ(kls::CountMoveCycles(k), cycles) << "k " << k << " trial " << trial;
        ASSERT_EQ(kls::IsSingleCycleMove(k) != 0, cycles == 1) << "k " << k;
        // Moves that split the tour into several cycles are only counted and never executed.
        if (cycles != 1) {
            ++split;
            continue;
        }
        ++single;
        // The hash is saved so the undo below can be checked to restore it exactly.
        const std::uint32_t hash_before = kls::TourHash;
        kls::SwapCount = kls::SwapMark = 0;
        kls::MakeKOptMove(k);
        // Executing a single-cycle k-opt move may take at most k + 1 flips.
        ASSERT_LE(kls::SwapCount, k + 1) << "k " << k;
        const std::vector<int> after = WalkSuc();
        ASSERT_EQ(static_cast<int>(after.size()), n);
        ASSERT_EQ(EdgesOf(after), expected) << "k " << k << " trial " << trial;
        // The move can be taken back flip by flip.
        if (trial % 3 == 0) {
            kls::UndoSwaps();
            ASSERT_EQ(EdgesOf(WalkSuc()), EdgesOf(before));
            ASSERT_EQ(kls::TourHash, hash_before);
        }
        // Both counters are cleared so the next trial's flips start from an empty record.
        kls::SwapCount = kls::SwapMark = 0;
    }
    // Each kind of move must occur often enough for the comparisons above to mean something.
    EXPECT_GT(single, 100);
    EXPECT_GT(split, 100);
}

// The tour-order keys that sort move ends answer BETWEEN exactly, ties of
// equal nodes included, across flips and both orientations.
TEST_F(KOptMoveTest, TourOrderKeysAnswerBetween) {
    const int n = 90;
    std::mt19937 rng(77);
    ShuffledTour(n, 4, 6, rng);
    std::uniform_int_distribution<int> pick(1, n);
    for (int round = 0; round < 200; ++round) {
        KlsNode* f = &NodeArray[pick(rng)];
        KlsNode* g = &NodeArray[pick(rng)];
        if (g != f && g != kls::SUC(f))
            kls::Flip_SL(f, kls::SUC(f), g);
        kls::SwapCount = 0;
        if (round % 3 == 0)
            kls::TourReversed ^= 1;
        for (int probe = 0; probe < 40; ++probe) {
            const KlsNode* a = &NodeArray[pick(rng)];
            const KlsNode* b = probe % 5 == 0 ? a : &NodeArray[pick(rng)];
            const KlsNode* c = probe % 7 == 0 ? b : &NodeArray[pick(rng)];
            // The key differences are unsigned and wrap modulo 2^64, so db and dc measure forward
            // distance from a. BETWEEN(a, b, c) must hold exactly when b comes no later than c.
            // When b == a, db is 0 and the answer is always true; when c == b, db == dc and it is
            // also true.
            const auto origin = static_cast<std::uint64_t>(kls::TourOrderKey(a));
            const std::uint64_t db = static_cast<std::uint64_t>(kls::TourOrderKey(b)) - origin;
            const std::uint64_t dc = static_cast<std::uint64_t>(kls::TourOrderKey(c)) - origin;
            ASSERT_EQ(kls::BETWEEN(a, b, c) != 0, db <= dc)
                << "round " << round << " a " << a->Id << " b " << b->Id << " c " << c->Id;
        }
    }
    // Restores the default orientation for the rest of the fixture.
    kls::TourReversed = 0;
}

// With t2 = SUC(t1), removing (t1, t2) and (t3, t4) and adding (t2, t3) and (t4, t1) closes two
// cycles when t4 = SUC(t3). It closes one cycle when t4 = PRED(t3), since the path t2..t4 is then
// re-entered reversed.
TEST_F(KOptMoveTest, TwoOptMoveIsOneTourExactlyWhenT4PrecedesT3) {
    Build(RandomPoints(20, 4), 3);
    kls::LoadTwoLevelList();
    KlsNode** t = kls::KOptNodes;
    t[1] = &NodeArray[3];
    t[2] = kls::SUC(t[1]);
    t[3] = &NodeArray[12];
    // The pairing is set before t[4], so both choices of t[4] below are judged with the same added
    // edges.
    kls::KOptIncl[2] = 3, kls::KOptIncl[3] = 2, kls::KOptIncl[1] = 4, kls::KOptIncl[4] = 1;
    t[4] = kls::SUC(t[3]);
    EXPECT_EQ(kls::IsSingleCycleMove(2), 0);
    EXPECT_EQ(kls::CountMoveCycles(2), 2);
    t[4] = kls::PRED(t[3]);
    EXPECT_EQ(kls::IsSingleCycleMove(2), 1);
    EXPECT_EQ(kls::CountMoveCycles(2), 1);
    kls::MakeKOptMove(2);
    // A 2-opt move executes as exactly one flip.
    EXPECT_EQ(kls::SwapCount, 1);
    // Adjacency is checked in both directions because the flip may leave either segment reversed.
    EXPECT_EQ(kls::SUC(t[2]) == t[3] || kls::PRED(t[2]) == t[3], true);
    EXPECT_EQ(kls::SUC(t[1]) == t[4] || kls::PRED(t[1]) == t[4], true);
}

TEST_F(KOptMoveTest, EdgeMarksKeepTwoSlotsAndUnmarkOnlyWhatIsMarked) {
    Build(RandomPoints(6, 4), 3);
    KlsNode *a = &NodeArray[1], *b = &NodeArray[2], *c = &NodeArray[3], *d = &NodeArray[4];
    // Each node has two added-edge slots; b and c fill both of a's slots.
    kls::MarkEdgeAdded(a, b);
    kls::MarkEdgeAdded(a, c);
    kls::MarkEdgeAdded(a, d);  // no free slot left at a
    EXPECT_TRUE(kls::IsAddedEdge(a, b) && kls::IsAddedEdge(a, c));
    // The pair (a, d) is not recorded at a but is recorded at d, so the test shows that
    // IsAddedEdge answers from its first argument's slots.
    EXPECT_FALSE(kls::IsAddedEdge(a, d));
    EXPECT_TRUE(kls::IsAddedEdge(d, a));  // d still had a free slot
    kls::UnmarkEdgeDeleted(a, b);          // never marked deleted
    EXPECT_TRUE(kls::IsAddedEdge(a, b));
    kls::UnmarkEdgeAdded(a, b);
    kls::UnmarkEdgeAdded(a, c);
    kls::UnmarkEdgeAdded(d, a);
    // After the three unmarks every slot on all four nodes is empty again, including the one at d.
    for (KlsNode* x : {a, b, c, d})
        EXPECT_TRUE(x->AddedPartner1 == nullptr && x->AddedPartner2 == nullptr) << x->Id;
}

TEST_F(KOptMoveTest, UnknownMoveCasesAreInternalErrors) {
    Build(RandomPoints(12, 4), 3);
    kls::LoadTwoLevelList();
    KlsNode* n = NodeArray;
    struct Case {
        int moves, shape;
        std::string message;
    };
    // Each listed shape code is outside the cases the executor handles. The call must throw
    // KlsFatalError carrying exactly the function's message.
    for (const Case& c : std::vector<Case>{{3, 3, "Make3OptMove: Internal error"},
                                           {3, 0, "Make3OptMove: Internal error"},
                                           {4, 8, "Make4OptMove: Internal error"},
                                           {4, 16, "Make4OptMove: Internal error"}}) {
        try {
            if (c.moves == 3)
                kls::Make3OptMove(&n[1], &n[2], &n[5], &n[4], &n[8], &n[9], c.shape);
            else
                kls::Make4OptMove(&n[1], &n[2], &n[5], &n[4], &n[8], &n[9], &n[10], &n[11],
                                  c.shape);
            // This line is reached only when no exception was thrown, which the test counts as a
            // failure.
            ADD_FAILURE() << "case " << c.shape << " was executed";
        } catch (const kls::KlsFatalError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace kls_search_test
