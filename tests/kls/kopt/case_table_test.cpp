// Every move shape the 4-opt and 5-opt searches can choose, executed on small
// tours: the tour afterwards must be one cycle whose edges are exactly the
// old edges minus the removed ones plus the added ones.
#include <array>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kls/kopt/kopt_shapes.hpp"
#include "kls/kopt/special_moves.hpp"
#include "tests/kls/search/search_fixture.hpp"

namespace kls_search_test {
namespace {

using kls::KlsNode;
using kls::NodeArray;
using Edge = std::pair<int, int>;

Edge MakeEdge(const KlsNode* a, const KlsNode* b) {
    // The smaller id goes first, so (a, b) and (b, a) count as one edge.
    return a->Id < b->Id ? Edge{a->Id, b->Id} : Edge{b->Id, a->Id};
}

// The current tour's edges with multiplicity, read in the current
// orientation; empty when SUC and PRED disagree or the walk is not one cycle.
std::map<Edge, int> CurrentEdges() {
    std::map<Edge, int> edges;
    KlsNode* start = &NodeArray[1];
    KlsNode* t = start;
    // Exactly Dimension steps from node 1: each step needs PRED to undo SUC, a return to node 1
    // before the last step means a shorter cycle, and not being back at node 1 after it means the
    // walk does not close.
    for (int i = 0; i < kls::Dimension; ++i) {
        KlsNode* s = kls::SUC(t);
        if (kls::PRED(s) != t)
            return {};
        // Counts matter: on a two-node tour the single edge is counted twice.
        ++edges[MakeEdge(t, s)];
        t = s;
        if (t == start && i + 1 < kls::Dimension)
            return {};
    }
    if (t != start)
        return {};
    return edges;
}

class CaseTableTest : public SearchInstance {
protected:
    // n points, the two-level list loaded and scrambled by `scramble` random
    // flips, so that segments start out reversed and uneven.
    void Prepare(int n, int scramble, std::uint32_t seed) {
        Build(RandomPoints(n, seed), 3);
        // Flip_SL below works on the two-level list, so the list is loaded first.
        kls::LoadTwoLevelList();
        std::mt19937 rng(seed);
        for (int i = 0; i < scramble; ++i) {
            KlsNode* a = &NodeArray[1 + rng() % n];
            KlsNode* c = &NodeArray[1 + rng() % n];
            // A c equal to a or to a's successor is skipped; every other pair goes to Flip_SL.
            if (c != a && c != kls::SUC(a))
                kls::Flip_SL(a, kls::SUC(a), c);
        }
        // Counters are cleared so that the undo in CheckEdges meets only the moves made
        // afterwards, and so that the last test can expect SwapCount 0.
        kls::SwapCount = kls::SwapMark = 0;
    }

    // Executes a move and checks that the tour afterwards has exactly the
    // old edges minus `removed` plus `added`, then takes the move back.
    void CheckEdges(const std::vector<std::pair<KlsNode*, KlsNode*>>& removed,
                    const std::vector<std::pair<KlsNode*, KlsNode*>>& added, KlsNode* t1,
                    KlsNode* t2, const std::string& what, auto&& make) {
        // A tour that is not one cycle gives an empty map and fails here before any move is made.
        std::map<Edge, int> expected = CurrentEdges();
        ASSERT_FALSE(expected.empty());
        const std::map<Edge, int> before = expected;
        std::string ids;
        for (const auto& e : removed)
            ids += " " + std::to_string(e.first->Id) + "-" + std::to_string(e.second->Id);
        // Each removed edge must be in the tour with a positive count; a count that reaches 0 is
        // erased, so the map can compare equal to the one CurrentEdges builds.
        for (const auto& e : removed) {
            auto it = expected.find(MakeEdge(e.first, e.second));
            ASSERT_TRUE(it != expected.end() && it->second > 0)
                << what << ": removed edge " << e.first->Id << "-" << e.second->Id
                << " is not in the tour; removed" << ids;
            if (--it->second == 0)
                expected.erase(it);
        }
        for (const auto& e : added)
            ++expected[MakeEdge(e.first, e.second)];
        // A KlsFatalError from the move becomes a test failure naming the removed edges instead of
        // ending the run.
        try {
            make();
        } catch (const kls::KlsFatalError& e) {
            FAIL() << what << ": " << e.what() << "; removed" << ids;
        }
        EXPECT_EQ(CurrentEdges(), expected) << what << "; removed" << ids;
        // With SwapMark 0, UndoSwaps takes back the swaps recorded for the move.
        kls::SwapMark = 0;
        kls::UndoSwaps();
        // The undo may leave the tour running the other way; toggling TourReversed restores
        // SUC(t1) == t2, which the next shape from the same t1 and t2 relies on.
        if (kls::SUC(t1) != t2)
            kls::TourReversed ^= 1;
        ASSERT_EQ(CurrentEdges(), before) << what << ": undo failed";
    }

    // The same for a sequential move: removed edges (t[0], t[1]), (t[2], t[3]),
    // ..., added edges (t[1], t[2]), ..., (t[last], t[0]).
    void Check(const std::vector<KlsNode*>& t, const std::string& what, auto&& make) {
        // Example with six nodes: removed (t0, t1), (t2, t3), (t4, t5); added (t1, t2), (t3, t4)
        // and (t5, t0), the last closing back to t0.
        std::vector<std::pair<KlsNode*, KlsNode*>> removed, added;
        const std::size_t k = t.size();
        for (std::size_t i = 0; i < k; i += 2)
            removed.emplace_back(t[i], t[i + 1]);
        for (std::size_t i = 1; i < k; i += 2)
            added.emplace_back(t[i], t[(i + 1) % k]);
        CheckEdges(removed, added, t[0], t[1], what, make);
    }

    // Calls visit(t3, t4, t5, t6, Case6, close) for every level-6 shape from
    // t1, t2 = SUC(t1), with t3 and t5 ranging over all nodes.
    template <typename Visit>
    void ForEachSixth(KlsNode* t1, KlsNode* t2, bool five, Visit&& visit) {
        using namespace kls;
        // t3 may not be t2 or a tour neighbour of t2, since (t2, t3) is the first added edge; t4
        // is either neighbour of t3 (X4 1 for PRED, 2 for SUC), and t5 is filtered the same way
        // against t4.
        for (int i3 = 1; i3 <= Dimension; ++i3) {
            KlsNode* t3 = &NodeArray[i3];
            if (t3 == t2 || t3 == t2->Pred || t3 == t2->Suc)
                continue;
            for (int X4 = 1; X4 <= 2; ++X4) {
                KlsNode* t4 = X4 == 1 ? PRED(t3) : SUC(t3);
                for (int i5 = 1; i5 <= Dimension; ++i5) {
                    KlsNode* t5 = &NodeArray[i5];
                    if (t5 == t4 || t5 == t4->Pred || t5 == t4->Suc)
                        continue;
                    // Each of the sixth.count choices gives a t6 with its shape Case and a flag
                    // telling whether the move can close there as a 3-opt move.
                    const ShapeChoices sixth = SixthLevelChoices(t1, t2, t3, t4, t5, X4, five);
                    for (int x = 0; x < sixth.count; ++x)
                        visit(t3, t4, t5, sixth.t[x], sixth.Case[x], sixth.close[x]);
                }
            }
        }
    }

    // The same for the t7 that may follow a level-6 shape.
    template <typename Visit>
    void ForEachSeventh(KlsNode* t2, KlsNode* t3, KlsNode* t6, Visit&& visit) {
        for (int i7 = 1; i7 <= kls::Dimension; ++i7) {
            KlsNode* t7 = &NodeArray[i7];
            // t7 is filtered against t6 and its neighbours, then by SkipsSeventh.
            if (t7 == t6 || t7 == t6->Pred || t7 == t6->Suc || kls::SkipsSeventh(t2, t3, t6, t7))
                continue;
            visit(t7);
        }
    }
};

struct TourCase {
    int n;         // nodes
    int scramble;  // random flips before the enumeration
    std::uint32_t seed;
};

TEST_F(CaseTableTest, EveryFiveOptShapeExecutesExactly) {
    using namespace kls;
    // Counters are sized so case numbers index them directly.
    std::array<int, 53> made5{};
    std::array<int, 16> made4{};
    std::array<int, 7> made3{};
    // A 10-node tour in its loaded order and a 12-node tour scrambled by 7 flips.
    for (const TourCase& tc : std::vector<TourCase>{{10, 0, 1}, {12, 7, 2}}) {
        Prepare(tc.n, tc.scramble, tc.seed);
        // Only start nodes 1 and n / 2 are used, which is 5 and 6 for these sizes.
        for (int i1 : {1, tc.n / 2}) {
            for (int orientation = 0; orientation < 2; ++orientation) {
                KlsNode* t1 = &NodeArray[i1];
                // t2 is t1's Suc or Pred field; when it is not SUC(t1), TourReversed is toggled so
                // that every enumeration starts from t2 = SUC(t1).
                KlsNode* t2 = orientation == 0 ? t1->Suc : t1->Pred;
                if (SUC(t1) != t2)
                    TourReversed ^= 1;
                ForEachSixth(t1, t2, true, [&](KlsNode* t3, KlsNode* t4, KlsNode* t5, KlsNode* t6,
                                               int Case6, bool close6) {
                    // Shapes that can close at level 6 are also made as 3-opt moves.
                    if (close6) {
                        ++made3[Case6];
                        Check({t1, t2, t3, t4, t5, t6}, "Make3OptMove " + std::to_string(Case6),
                              [&] { Make3OptMove(t1, t2, t3, t4, t5, t6, Case6); });
                    }
                    ForEachSeventh(t2, t3, t6, [&](KlsNode* t7) {
                        const EighthLevel eighth =
                            FiveOptEighthLevel(t1, t2, t3, t4, t5, t6, t7, Case6);
                        for (int x8 = 0; x8 < eighth.choices.count; ++x8) {
                            KlsNode* t8 = eighth.choices.t[x8];
                            const int Case8 = eighth.choices.Case[x8];
                            // An eighth-level choice that can close is likewise made as a 4-opt
                            // move before the search goes on to t9 and t10.
                            if (eighth.choices.close[x8]) {
                                ++made4[Case8];
                                Check({t1, t2, t3, t4, t5, t6, t7, t8},
                                      "Make4OptMove " + std::to_string(Case8), [&] {
                                          Make4OptMove(t1, t2, t3, t4, t5, t6, t7, t8, Case8);
                                      });
                            }
                            for (int i9 = 1; i9 <= Dimension; ++i9) {
                                KlsNode* t9 = &NodeArray[i9];
                                // t9 avoids t8, its neighbours and whatever SkipsNinth rules out.
                                if (t9 == t8 || t9 == t8->Pred || t9 == t8->Suc ||
                                    SkipsNinth(t1, t2, t3, t4, t5, t8, t9))
                                    continue;
                                // The tenth-level choices depend on Case8 and on F1 and F2 from
                                // the eighth level.
                                const ShapeChoices tenth =
                                    FiveOptTenthChoices(t1, t2, t3, t4, t5, t6, t7, t8, t9, Case8,
                                                        eighth.F1, eighth.F2);
                                for (int x10 = 0; x10 < tenth.count; ++x10) {
                                    KlsNode* t10 = tenth.t[x10];
                                    const int Case10 = tenth.Case[x10];
                                    ++made5[Case10];
                                    Check({t1, t2, t3, t4, t5, t6, t7, t8, t9, t10},
                                          "Make5OptMove " + std::to_string(Case10), [&] {
                                              Make5OptMove(t1, t2, t3, t4, t5, t6, t7, t8, t9,
                                                           t10, Case10);
                                          });
                                    // This return leaves only the current t7 visit; the test
                                    // itself stops at the check after ForEachSixth.
                                    if (HasFatalFailure())
                                        return;
                                }
                            }
                        }
                    });
                });
                if (HasFatalFailure())
                    return;
            }
        }
    }
    // Every 5-opt case 1..52 must be reached; for 4-opt and 3-opt only the listed cases are
    // required.
    for (int c = 1; c <= 52; ++c)
        EXPECT_GT(made5[c], 0) << "5-opt case " << c << " never chosen";
    for (int c : {1, 2, 3, 4, 5, 6, 7, 11, 12, 15})
        EXPECT_GT(made4[c], 0) << "4-opt case " << c << " never chosen";
    for (int c : {1, 2, 5, 6})
        EXPECT_GT(made3[c], 0) << "3-opt case " << c << " never chosen";
}

TEST_F(CaseTableTest, EveryFourOptShapeExecutesExactly) {
    using namespace kls;
    std::array<int, 16> made{};
    // Every node is a start node here, on a 9-node tour and on a 13-node tour scrambled by 9
    // flips.
    for (const TourCase& tc : std::vector<TourCase>{{9, 0, 3}, {13, 9, 4}}) {
        Prepare(tc.n, tc.scramble, tc.seed);
        for (int i1 = 1; i1 <= tc.n; ++i1) {
            for (int orientation = 0; orientation < 2; ++orientation) {
                KlsNode* t1 = &NodeArray[i1];
                KlsNode* t2 = orientation == 0 ? t1->Suc : t1->Pred;
                if (SUC(t1) != t2)
                    TourReversed ^= 1;
                // The level-6 close flag is ignored, so only 4-opt moves are made.
                ForEachSixth(t1, t2, false, [&](KlsNode* t3, KlsNode* t4, KlsNode* t5, KlsNode* t6,
                                                int Case6, bool) {
                    ForEachSeventh(t2, t3, t6, [&](KlsNode* t7) {
                        const ShapeChoices eighth =
                            FourOptEighthChoices(t1, t2, t3, t4, t5, t6, t7, Case6);
                        for (int x = 0; x < eighth.count; ++x) {
                            KlsNode* t8 = eighth.t[x];
                            const int Case8 = eighth.Case[x];
                            ++made[Case8];
                            Check({t1, t2, t3, t4, t5, t6, t7, t8},
                                  "Make4OptMove " + std::to_string(Case8),
                                  [&] { Make4OptMove(t1, t2, t3, t4, t5, t6, t7, t8, Case8); });
                        }
                    });
                });
                if (HasFatalFailure())
                    return;
            }
        }
    }
    for (int c : {1, 2, 3, 4, 5, 6, 7, 11, 12, 15})
        EXPECT_GT(made[c], 0) << "4-opt case " << c << " never chosen";
}

TEST_F(CaseTableTest, EverySpecialShapeExecutesExactly) {
    using namespace kls;
    // refused6 counts the 6-opt shapes that MakeSpecialMove declined.
    std::map<std::pair<int, int>, int> made;  // (kind, shape) -> count
    int refused6 = 0;
    std::vector<SpecialMove> moves;
    for (const TourCase& tc : std::vector<TourCase>{{7, 0, 6}, {12, 0, 7}, {16, 11, 8}}) {
        Prepare(tc.n, tc.scramble, tc.seed);
        for (int i1 = 1; i1 <= tc.n; ++i1) {
            for (int orientation = 0; orientation < 2; ++orientation) {
                KlsNode* t1 = &NodeArray[i1];
                KlsNode* t2 = orientation == 0 ? t1->Suc : t1->Pred;
                if (SUC(t1) != t2)
                    TourReversed ^= 1;
                for (int i3 = 1; i3 <= tc.n; ++i3) {
                    KlsNode* t3 = &NodeArray[i3];
                    if (t3 == t2 || t3 == t2->Pred || t3 == t2->Suc)
                        continue;
                    // t4 is always SUC(t3) here.
                    KlsNode* t4 = SUC(t3);
                    moves.clear();
                    EnumerateSpecialMoves(t1, t2, t3, t4, 5, moves);
                    for (const SpecialMove& m : moves) {
                        // A special move extends the base exchange, which removes (t1, t2) and
                        // (t3, t4) and adds (t2, t3), with its own removed and added edges.
                        std::vector<std::pair<KlsNode*, KlsNode*>> removed = {{t1, t2}, {t3, t4}};
                        std::vector<std::pair<KlsNode*, KlsNode*>> added = {{t2, t3}};
                        for (int i = 0; i < m.removed_count; ++i)
                            removed.emplace_back(m.removed[i][0], m.removed[i][1]);
                        for (int i = 0; i < m.added_count; ++i)
                            added.emplace_back(m.added[i][0], m.added[i][1]);
                        const std::string what =
                            "special " + std::to_string(m.kind) + "/" + std::to_string(m.shape);
                        // A kind 6 move is tried once first: if refused, the edges, SwapCount and
                        // SUC(t1) == t2 must be unchanged and the move is skipped; if made, it is
                        // undone and the orientation restored so that CheckEdges can make it
                        // again.
                        if (m.kind == 6) {
                            // A 6-opt shape is either made exactly or refused
                            // with the tour untouched.
                            const std::map<Edge, int> before = CurrentEdges();
                            const int swaps = SwapCount;
                            if (!MakeSpecialMove(t1, t2, t3, t4, m)) {
                                ++refused6;
                                ASSERT_EQ(CurrentEdges(), before) << what;
                                ASSERT_EQ(SwapCount, swaps);
                                ASSERT_EQ(SUC(t1), t2);
                                continue;
                            }
                            SwapMark = 0;
                            UndoSwaps();
                            if (SUC(t1) != t2)
                                TourReversed ^= 1;
                        }
                        ++made[{m.kind, m.shape}];
                        CheckEdges(removed, added, t1, t2, what,
                                   [&] { ASSERT_TRUE(MakeSpecialMove(t1, t2, t3, t4, m)); });
                        if (HasFatalFailure())
                            return;
                    }
                }
            }
        }
    }
    // Each listed (kind, shape) must have been made at least once.
    for (const auto& shape : std::vector<std::pair<int, int>>{
             {3, 5}, {3, 6}, {4, 1}, {4, 2}, {5, 4}, {5, 5}, {5, 13}, {5, 14}, {5, 15}, {6, 0}})
        EXPECT_GT(made[shape], 0) << "special " << shape.first << "/" << shape.second
                                  << " never made";
    EXPECT_GT(refused6, 0);  // the refusal path ran too
    // The counts of made and refused 6-opt shapes are written to the test report as properties.
    RecordProperty("six_opt_made", made[{6, 0}]);
    RecordProperty("six_opt_refused", refused6);
}

TEST_F(CaseTableTest, CasesOutsideTheTableAreInternalErrors) {
    Prepare(12, 0, 5);
    KlsNode* n = NodeArray;
    // 0, 53 and -1 lie outside the cases 1..52 that the first test requires; each must throw with
    // the internal error message, and SwapCount 0 shows that no swap was recorded before the
    // throw.
    for (int bad : {0, 53, -1}) {
        try {
            kls::Make5OptMove(&n[1], &n[2], &n[4], &n[3], &n[6], &n[5], &n[8], &n[7], &n[10],
                              &n[9], bad);
            ADD_FAILURE() << "case " << bad << " was executed";
        } catch (const kls::KlsFatalError& e) {
            EXPECT_STREQ(e.what(), "Make5OptMove: Internal error");
        }
        EXPECT_EQ(kls::SwapCount, 0) << bad;
    }
}

}  // namespace
}  // namespace kls_search_test
