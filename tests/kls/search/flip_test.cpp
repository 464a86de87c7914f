// The two-level tour list against a plain array tour: random flips, their
// undo, BETWEEN, neighbour costs and the tour hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "search_fixture.hpp"

namespace kls_search_test {
namespace {

using kls::KlsNode;
using kls::NodeArray;

using EdgeSet = std::set<std::pair<int, int>>;

// Compares kls's two-level tour list with a plain array of node ids while Flip_SL moves are
// applied. WalkSuc reads the list into an array, EdgesOf turns any array into direction-free
// edges, and HashOf recomputes TourHash from scratch. Each test builds an instance through the
// SearchInstance fixture, sets a tour and calls LoadTwoLevelList before flipping. The checks cover
// segment sizing, the recorded swap, edge sets, the hash, cached neighbour costs, BETWEEN, undo
// back to SwapMark, CountBetween_SL, and the plain links after NormalizeTourLinks.
EdgeSet EdgesOf(const std::vector<int>& order) {
    EdgeSet edges;
    for (std::size_t i = 0; i < order.size(); ++i) {
        int a = order[i], b = order[(i + 1) % order.size()];
        edges.insert({std::min(a, b), std::max(a, b)});
    }
    return edges;
}

// The tour read with SUC from HeadNode (must visit every node once).
std::vector<int> WalkSuc() {
    // The size bound stops the walk if the links never lead back to HeadNode. The result then has
    // more than Dimension entries and fails the size checks.
    std::vector<int> order;
    KlsNode* t = kls::HeadNode;
    do {
        order.push_back(t->Id);
        t = kls::SUC(t);
    } while (t != kls::HeadNode && static_cast<int>(order.size()) <= kls::Dimension);
    return order;
}

std::uint32_t HashOf(const std::vector<int>& order) {
    // Each consecutive pair, including last to first, contributes a product of per-node random
    // values. Multiplication and XOR are both symmetric, so the value ignores the tour's direction
    // and starting node.
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < order.size(); ++i)
        h ^= kls::HashRandom[order[i]] * kls::HashRandom[order[(i + 1) % order.size()]];
    return h;
}

class FlipTest : public SearchInstance {};

TEST_F(FlipTest, SegmentSizesFollowTheSquareRootOfTheDimension) {
    struct Case {
        int n, group_size, groups;
    };
    // The cases fit a group size of floor(sqrt(n)) and ceil(n / size) groups: 10 gives 3 and 4,
    // and 101 gives 10 and 11.
    for (const Case& c : std::vector<Case>{{10, 3, 4}, {16, 4, 4}, {2, 1, 2}, {101, 10, 11}}) {
        Build(RandomPoints(c.n, 5), 3);
        EXPECT_EQ(kls::GroupSize, c.group_size) << c.n;
        EXPECT_EQ(kls::SegmentGroups, c.groups) << c.n;
    }
}

TEST_F(FlipTest, SplitsAndReversesTheShorterRunOfSegments) {
    Build(RandomPoints(8, 1), 3);
    kls::LoadTwoLevelList();
    ASSERT_EQ(kls::SegmentGroups, 4);
    // The expected edges are those of 1 .. 8 with 2-3 and 5-6 replaced by 3-6 and 5-2, which
    // matches the t1 .. t4 recorded on the swap stack.
    kls::Flip_SL(&NodeArray[2], &NodeArray[3], &NodeArray[6]);
    ASSERT_EQ(kls::SwapCount, 1);
    const kls::KlsSwapRecord r = kls::SwapStack[0];
    EXPECT_EQ(std::vector<int>({r.t1->Id, r.t2->Id, r.t3->Id, r.t4->Id}),
              std::vector<int>({2, 3, 6, 5}));
    // Starting the walk at node 1 fixes the order to compare against. In SUC order the tour reads
    // backwards except for 3, 4 and 5, and the edge check confirms it is still the same cycle.
    kls::HeadNode = &NodeArray[1];
    EXPECT_EQ(WalkSuc(), std::vector<int>({1, 8, 7, 6, 3, 4, 5, 2}));
    EXPECT_EQ(EdgesOf(WalkSuc()), EdgesOf({1, 2, 5, 4, 3, 6, 7, 8}));
}

TEST_F(FlipTest, RandomFlipsAgreeWithAnArrayTour) {
    for (int n : {5, 10, 17, 64, 150}) {
        Build(RandomPoints(n, 100 + n), 3);
        std::mt19937 rng(7 * n);
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 1);
        std::shuffle(order.begin(), order.end(), rng);
        SetTour(order);
        kls::LoadTwoLevelList();

        std::vector<int> ref = order;  // the tour as an array, in SUC order
        std::vector<int> snapshot = ref;
        std::uint32_t snapshot_hash = kls::TourHash;
        kls::SwapMark = kls::SwapCount = 0;
        // Node ids run from 1 to n, so a pick indexes NodeArray directly.
        std::uniform_int_distribution<int> pick(1, n);
        for (int step = 0; step < 2000; ++step) {
            KlsNode* t1 = &NodeArray[pick(rng)];
            KlsNode* t2 = (rng() & 1) ? kls::SUC(t1) : kls::PRED(t1);
            KlsNode* t3 = &NodeArray[pick(rng)];
            if (t3 == t1 || t3 == t2)
                continue;
            const bool forward = t2 == kls::SUC(t1);
            // t4 sits on the same side of t3 as t2 sits of t1, which makes (t1,t2) and (t3,t4) a
            // pair that one 2-opt move can remove.
            KlsNode* t4 = forward ? kls::PRED(t3) : kls::SUC(t3);
            // When t3 neighbours t2, the move removes and re-adds the same edges. Flip_SL must
            // then record nothing and leave the hash unchanged.
            const bool adjacent = t3 == t2->Pred || t3 == t2->Suc;
            // Expected edges: remove (t1,t2), (t3,t4); add (t2,t3), (t4,t1).
            EdgeSet expected = EdgesOf(ref);
            if (!adjacent) {
                expected.erase({std::min(t1->Id, t2->Id), std::max(t1->Id, t2->Id)});
                expected.erase({std::min(t3->Id, t4->Id), std::max(t3->Id, t4->Id)});
                expected.insert({std::min(t2->Id, t3->Id), std::max(t2->Id, t3->Id)});
                expected.insert({std::min(t4->Id, t1->Id), std::max(t4->Id, t1->Id)});
            }
            const int count_before = kls::SwapCount;
            const std::uint32_t hash_before = kls::TourHash;
            kls::Flip_SL(t1, t2, t3);
            if (adjacent) {
                ASSERT_EQ(kls::SwapCount, count_before);
                ASSERT_EQ(kls::TourHash, hash_before);
            } else {
                ASSERT_EQ(kls::SwapCount, count_before + 1);
            }
            ref = WalkSuc();
            ASSERT_EQ(static_cast<int>(ref.size()), n) << "step " << step;
            ASSERT_EQ(EdgesOf(ref), expected) << "n " << n << " step " << step;
            // Recomputing the hash from the walked tour checks that Flip_SL keeps TourHash in step
            // with the links.
            ASSERT_EQ(kls::TourHash, HashOf(ref));

            if (step % 25 == 0) {
                // Physical neighbour costs and BETWEEN against positions.
                for (int i = 1; i <= n; ++i) {
                    KlsNode* t = &NodeArray[i];
                    // The cached costs are checked against the stored Pred and Suc neighbours.
                    ASSERT_EQ(t->PredCost, TestCost(t, t->Pred));
                    ASSERT_EQ(t->SucCost, TestCost(t, t->Suc));
                }
                std::vector<int> pos(n + 1);
                for (int i = 0; i < n; ++i)
                    pos[ref[i]] = i;
                for (int q = 0; q < 200; ++q) {
                    const int a = pick(rng), b = pick(rng), c = pick(rng);
                    // Offsets are measured from a in SUC order. b lies between a and c when it
                    // equals either end, or falls after a and no later than c. For example, with n
                    // = 10, a at 3, b at 8 and c at 1, db is 5 and dc is 8, so b is between.
                    const int da = 0, db = (pos[b] - pos[a] + n) % n, dc = (pos[c] - pos[a] + n) % n;
                    const bool between = b == a || b == c || (a != c && db > da && db <= dc);
                    ASSERT_EQ(kls::BETWEEN(&NodeArray[a], &NodeArray[b], &NodeArray[c]) != 0,
                              between)
                        << a << " " << b << " " << c;
                }
            }
            // Every so often take the flips since the mark back, or commit them.
            if (kls::SwapCount >= 12) {
                if (rng() % 2 == 0) {
                    kls::UndoSwaps();
                    ASSERT_EQ(kls::SwapCount, kls::SwapMark);
                    ref = WalkSuc();
                    ASSERT_EQ(EdgesOf(ref), EdgesOf(snapshot)) << "undo at step " << step;
                    ASSERT_EQ(kls::TourHash, snapshot_hash);
                }
                // Whether committed or undone, the stack restarts at zero and the current tour
                // becomes the new snapshot.
                kls::SwapCount = kls::SwapMark = 0;
                snapshot = ref;
                snapshot_hash = kls::TourHash;
            } else if (kls::SwapCount == 6 && kls::SwapMark == 0) {
                kls::SwapMark = kls::SwapCount;
                snapshot = ref;
                snapshot_hash = kls::TourHash;
            }
        }
        // After a search the plain links describe the same tour.
        const EdgeSet final_edges = EdgesOf(ref);
        kls::NormalizeTourLinks();
        const std::vector<int> plain = PlainTour();
        ASSERT_EQ(static_cast<int>(plain.size()), n);
        EXPECT_EQ(EdgesOf(plain), final_edges);
    }
}

TEST_F(FlipTest, CountBetweenIsExactForNearbySegments) {
    Build(RandomPoints(90, 3), 3);
    std::mt19937 rng(11);
    std::vector<int> order(90);
    std::iota(order.begin(), order.end(), 1);
    SetTour(order);
    kls::LoadTwoLevelList();
    std::uniform_int_distribution<int> pick(1, 90);
    // 300 random forward flips scramble the segments. SwapCount is cleared after each one because
    // these flips are never undone, and the record stack would otherwise keep growing.
    for (int step = 0; step < 300; ++step) {
        KlsNode* t1 = &NodeArray[pick(rng)];
        KlsNode* t3 = &NodeArray[pick(rng)];
        if (t3 != t1 && t3 != kls::SUC(t1))
            kls::Flip_SL(t1, kls::SUC(t1), t3);
        kls::SwapCount = 0;
    }
    const std::vector<int> ref = WalkSuc();
    std::vector<int> pos(91);
    for (int i = 0; i < 90; ++i)
        pos[ref[i]] = i;
    int checked = 0;
    for (int a = 1; a <= 90; ++a) {
        for (int b = 1; b <= 90; ++b) {
            const kls::KlsSegment* Sa = NodeArray[a].Segment;
            const kls::KlsSegment* Sb = NodeArray[b].Segment;
            // Sb is Sa or one of the two segments after it in tour order.
            bool near = Sa == Sb;
            const kls::KlsSegment* s = Sa;
            for (int hop = 0; hop < 2 && !near; ++hop) {
                // The next segment in tour order is Suc or Pred, depending on TourReversed.
                s = kls::TourReversed == 0 ? s->Suc : s->Pred;
                near = s == Sb;
            }
            if (!near)
                continue;
            // Counts the nodes from a to b inclusive in SUC order. For example, a at position 88
            // and b at 1 give (1 - 88 + 90) % 90 + 1 = 4, counting 88, 89, 0 and 1.
            const int exact = (pos[b] - pos[a] + 90) % 90 + 1;
            EXPECT_EQ(kls::CountBetween_SL(&NodeArray[a], &NodeArray[b]), exact) << a << " " << b;
            ++checked;
        }
    }
    // Guards against the segment filter leaving too few pairs for the check to mean anything.
    EXPECT_GT(checked, 500);
}

}  // namespace
}  // namespace kls_search_test
