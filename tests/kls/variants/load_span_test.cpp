// The one-commodity load-span trees against a naive recomputation of the
// prefix loads on random tours: the build, the 3-, 4- and 6-opt spans, and
// the 5-opt spans case by case against the tour that the 5-opt move table
// produces.
#include <algorithm>
#include <array>
#include <climits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "variants_fixture.hpp"

namespace kls::variants_test {
namespace {

// Span (largest minus smallest prefix load) along the node Ids in order.
int NaiveSpan(const std::vector<int>& order) {
    long long load = 0, low = LLONG_MAX, high = LLONG_MIN;
    for (int id : order) {
        load += NodeAt(id)->Demand;
        low = std::min(low, load);
        high = std::max(high, load);
    }
    return static_cast<int>(high - low);
}

class LoadSpanTest : public VariantTest {
protected:
    // A one-commodity instance of n nodes held directly in the engine state
    // (one node per tour position), random demands, depot 1.
    void MakeInstance(int n, std::mt19937& rng) {
        ResetEngine();
        ProblemType = ProblemTypeCode::ONE_PDTSP;
        Asymmetric = 0;
        Dimension = DimensionSaved = BaseDimension = n;
        NodeArray = new KlsNode[static_cast<std::size_t>(n) + 1]();
        NodeArraySize = n + 1;
        std::uniform_int_distribution<int> demand(-5, 5);
        for (int i = 1; i <= n; ++i) {
            NodeAt(i)->Id = i;
            NodeAt(i)->Demand = demand(rng);
        }
        DepotNode = NodeAt(1);
        Capacity = 7;
        OnePDTSP_AllocateTrees(n);
    }

    // A random tour from the depot; returns the Ids by position (from 0).
    std::vector<int> RandomTour(int n, std::mt19937& rng) {
        std::vector<int> order(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            order[static_cast<std::size_t>(i)] = i + 1;
        std::shuffle(order.begin() + 1, order.end(), rng);
        SetTour(order);
        OnePDTSP_BuildLoadTrees();
        return order;
    }
};

TEST_F(LoadSpanTest, BuildRecordsPositionsAndPrefixLoads) {
    std::mt19937 rng(11);
    for (int n : {3, 4, 9, 16, 33}) {
        MakeInstance(n, rng);
        const std::vector<int> order = RandomTour(n, rng);
        int load = 0;
        for (int k = 0; k < n; ++k) {
            const KlsNode* node = NodeAt(order[static_cast<std::size_t>(k)]);
            load += node->Demand;
            EXPECT_EQ(node->LoadIndex, k + 1);
            EXPECT_EQ(node->PrefixLoad, load);
        }
    }
}

// Tour after keeping head and tail and placing the middle segments between
// the sorted cuts in reverse order, each in its own direction.
std::vector<int> ReorderedTour(const std::vector<int>& order, std::vector<int> cuts) {
    std::sort(cuts.begin(), cuts.end());
    std::vector<int> result(order.begin(), order.begin() + cuts.front());
    for (std::size_t i = cuts.size() - 1; i >= 1; --i)
        result.insert(result.end(), order.begin() + cuts[i - 1], order.begin() + cuts[i]);
    result.insert(result.end(), order.begin() + cuts.back(), order.end());
    return result;
}

TEST_F(LoadSpanTest, ReorderingMovesAgainstNaiveSpans) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 7 + trial % 23;
        MakeInstance(n, rng);
        const std::vector<int> order = RandomTour(n, rng);
        for (int k : {3, 4, 6}) {
            std::vector<int> positions(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                positions[static_cast<std::size_t>(i)] = i + 1;
            std::shuffle(positions.begin(), positions.end(), rng);
            std::vector<int> cuts(positions.begin(), positions.begin() + k);
            // The removed edge at cut p joins positions p and p + 1 (n and 1);
            // ends are passed in either order, the edges in any order.
            std::vector<KlsNode*> t;
            for (int p : cuts) {
                KlsNode* a = NodeAt(order[static_cast<std::size_t>(p - 1)]);
                KlsNode* b = NodeAt(order[static_cast<std::size_t>(p % n)]);
                if (rng() % 2 != 0)
                    std::swap(a, b);
                t.push_back(a);
                t.push_back(b);
            }
            const int expected = NaiveSpan(ReorderedTour(order, cuts));
            int span = 0;
            if (k == 3)
                span = OnePDTSP_LoadSpan3Opt(t[0], t[1], t[2], t[3], t[4], t[5]);
            else if (k == 4)
                span = OnePDTSP_LoadSpan4Opt(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
            else
                span = OnePDTSP_LoadSpan6Opt(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8],
                                             t[9], t[10], t[11]);
            ASSERT_EQ(span, expected) << "n " << n << " k " << k << " trial " << trial;
        }
    }
}

TEST_F(LoadSpanTest, ZeroLoadSegmentsKeepTheSpanAndTheLastEdgeCutsAtN) {
    std::mt19937 rng(3);
    MakeInstance(8, rng);
    const std::vector<int> demands = {0, 3, -3, 2, -2, 4, -4, 1};
    for (int i = 1; i <= 8; ++i)
        NodeAt(i)->Demand = demands[static_cast<std::size_t>(i - 1)];
    SetTour({1, 2, 3, 4, 5, 6, 7, 8});
    OnePDTSP_BuildLoadTrees();
    const int span = NaiveSpan({1, 2, 3, 4, 5, 6, 7, 8});
    // Segments 2..3 and 4..5 carry no net load: swapping them keeps the span.
    EXPECT_EQ(OnePDTSP_LoadSpan3Opt(NodeAt(1), NodeAt(2), NodeAt(3), NodeAt(4), NodeAt(5), NodeAt(6)),
              span);
    // The edge (8, 1) is the cut at position 8: segments 6..7 and 8 swap.
    EXPECT_EQ(OnePDTSP_LoadSpan3Opt(NodeAt(8), NodeAt(1), NodeAt(5), NodeAt(6), NodeAt(7), NodeAt(8)),
              NaiveSpan({1, 2, 3, 4, 5, 8, 6, 7}));
}

TEST_F(LoadSpanTest, DeclinesForOtherTypesPendingFlipsAndUnknownCases) {
    std::mt19937 rng(2);
    MakeInstance(12, rng);
    RandomTour(12, rng);
    KlsNode* t[10];
    for (int i = 0; i < 10; ++i)
        t[i] = NodeAt(i + 1);
    for (int c : {0, 3, 16, 52})
        EXPECT_EQ(OnePDTSP_LoadSpan5Opt(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], c), 1)
            << c;
    SwapCount = 1;
    EXPECT_EQ(OnePDTSP_LoadSpan3Opt(t[0], t[1], t[2], t[3], t[4], t[5]), Capacity);
    EXPECT_EQ(OnePDTSP_LoadSpan5Opt(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], 4), Capacity);
    SwapCount = 0;
    ProblemType = ProblemTypeCode::TSP;
    NodeAt(3)->LoadIndex = 0;
    OnePDTSP_BuildLoadTrees();
    EXPECT_EQ(NodeAt(3)->LoadIndex, 0);
    EXPECT_EQ(OnePDTSP_LoadSpan4Opt(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]), Capacity);
    EXPECT_EQ(OnePDTSP_LoadSpan6Opt(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[0], t[1]),
              Capacity);
}

// --- 5-opt moves -----------------------------------------------------------

// A tour as an array with positions, flipped as the engine's 2-opt flip does:
// Flip(t1, t2, t3) removes (t1, t2) and (t3, t4) and adds (t2, t3), (t4, t1),
// where t4 is t3's neighbour on the side of t1 -> t2.
struct ArrayTour {
    std::vector<int> at;   // Ids by position
    std::vector<int> pos;  // position by Id
    int n() const { return static_cast<int>(at.size()); }
    int Suc(int x) const { return at[static_cast<std::size_t>((pos[static_cast<std::size_t>(x)] + 1) % n())]; }
    int Pred(int x) const { return at[static_cast<std::size_t>((pos[static_cast<std::size_t>(x)] + n() - 1) % n())]; }
    bool Between(int a, int b, int c) const {
        auto d = [&](int x) { return (pos[static_cast<std::size_t>(x)] - pos[static_cast<std::size_t>(a)] + n()) % n(); };
        return d(b) <= d(c);
    }
    void Reverse(int from, int to) {
        int i = pos[static_cast<std::size_t>(from)], j = pos[static_cast<std::size_t>(to)];
        const int length = (j - i + n()) % n() + 1;
        for (int k = 0; k < length / 2; ++k) {
            const int a = (i + k) % n(), b = (j - k + n()) % n();
            std::swap(at[static_cast<std::size_t>(a)], at[static_cast<std::size_t>(b)]);
            pos[static_cast<std::size_t>(at[static_cast<std::size_t>(a)])] = a;
            pos[static_cast<std::size_t>(at[static_cast<std::size_t>(b)])] = b;
        }
    }
    bool Flip(int t1, int t2, int t3) {
        if (t3 == Suc(t2) || t3 == Pred(t2))
            return true;
        if (Suc(t1) == t2) {
            Reverse(t2, Pred(t3));
            return true;
        }
        if (Pred(t1) == t2) {
            Reverse(t1, t3);
            return true;
        }
        return false;
    }
    std::set<std::pair<int, int>> Edges() const {
        std::set<std::pair<int, int>> edges;
        for (int i = 0; i < n(); ++i) {
            const int a = at[static_cast<std::size_t>(i)], b = at[static_cast<std::size_t>((i + 1) % n())];
            edges.insert({std::min(a, b), std::max(a, b)});
        }
        return edges;
    }
};

// One row of the 5-opt move table: conditions on the tour before the first
// flip, then the flips, all in move-node indices 1 .. 10.
struct Condition {
    bool holds;
    int a, b, c;  // BETWEEN(ta, tb, tc)
};
struct Row {
    int move_case;
    std::vector<Condition> conditions;
    std::vector<std::array<int, 3>> flips;
};

const std::vector<Row>& FiveOptRows() {
    static const std::vector<Row> rows = {
        {4, {}, {{5, 6, 8}, {1, 2, 3}, {10, 9, 8}, {1, 4, 5}, {6, 10, 1}}},
        {5, {}, {{5, 6, 10}, {1, 2, 3}, {6, 10, 1}, {8, 7, 6}, {8, 4, 5}}},
        {6, {}, {{1, 2, 3}, {9, 10, 1}, {7, 8, 9}, {6, 5, 4}}},
        {7, {{false, 3, 9, 7}, {false, 6, 9, 4}}, {{1, 2, 3}, {6, 5, 4}, {7, 8, 9}, {7, 10, 1}}},
        {7, {{false, 3, 9, 7}, {true, 6, 9, 4}}, {{3, 4, 5}, {8, 7, 6}, {9, 10, 1}, {9, 2, 3}}},
        {7, {{true, 3, 9, 7}}, {{3, 4, 5}, {8, 7, 6}, {10, 9, 8}, {1, 2, 3}}},
        {8, {}, {{3, 4, 5}, {9, 10, 1}, {8, 7, 6}, {8, 3, 2}}},
        {9, {}, {{10, 9, 8}, {5, 6, 7}, {1, 2, 3}, {1, 4, 5}}},
        {10, {{false, 5, 9, 7}, {true, 3, 9, 6}}, {{1, 2, 3}, {6, 5, 4}, {7, 8, 9}, {7, 10, 1}}},
        {10, {{false, 5, 9, 7}, {false, 3, 9, 6}}, {{1, 2, 3}, {9, 10, 1}, {5, 6, 7}, {5, 8, 9}}},
        {10, {{true, 5, 9, 7}}, {{5, 6, 7}, {9, 10, 1}, {4, 3, 2}, {4, 9, 8}}},
        {11, {{false, 3, 9, 6}}, {{5, 6, 7}, {10, 9, 8}, {2, 1, 10}, {4, 3, 2}}},
        {11, {{true, 3, 9, 6}}, {{1, 2, 3}, {6, 5, 4}, {9, 10, 1}, {7, 8, 9}}},
        {12, {}, {{1, 2, 3}, {8, 7, 6}, {10, 9, 8}, {5, 10, 1}}},
        {13, {{false, 4, 9, 7}, {false, 6, 9, 3}}, {{10, 9, 1}, {4, 3, 2}, {5, 6, 7}, {5, 8, 10}, {9, 1, 10}}},
        {13, {{false, 4, 9, 7}, {true, 6, 9, 3}}, {{10, 9, 1}, {7, 8, 9}, {3, 4, 5}, {3, 6, 7}, {3, 1, 10}}},
        {13, {{true, 4, 9, 7}}, {{7, 8, 10}, {5, 6, 7}, {1, 2, 3}, {5, 9, 1}, {9, 1, 10}}},
        {14, {}, {{10, 9, 1}, {5, 6, 7}, {5, 8, 9}, {3, 4, 5}, {3, 1, 10}}},
        {15, {{false, 6, 9, 3}}, {{1, 2, 6}, {3, 4, 5}, {8, 7, 6}, {10, 9, 8}, {2, 10, 1}}},
        {15, {{true, 6, 9, 3}}, {{10, 9, 1}, {3, 4, 5}, {6, 3, 2}, {8, 7, 6}, {9, 1, 10}}},
    };
    return rows;
}

// The case (4 .. 15) whose table row turns `tour` into the tour with the
// `expected` edges when run on the move t (t[1] .. t[10]); 0 for none.
int MatchingCase(const ArrayTour& tour, const std::array<int, 11>& t,
                 const std::set<std::pair<int, int>>& expected) {
    for (const Row& row : FiveOptRows()) {
        bool applies = true;
        for (const Condition& c : row.conditions)
            if (tour.Between(t[static_cast<std::size_t>(c.a)], t[static_cast<std::size_t>(c.b)],
                             t[static_cast<std::size_t>(c.c)]) != c.holds)
                applies = false;
        if (!applies)
            continue;
        ArrayTour copy = tour;
        bool ok = true;
        for (const auto& f : row.flips)
            ok = ok && copy.Flip(t[static_cast<std::size_t>(f[0])], t[static_cast<std::size_t>(f[1])],
                                 t[static_cast<std::size_t>(f[2])]);
        if (ok && copy.Edges() == expected)
            return row.move_case;
    }
    return 0;
}

// A random sequential 5-opt move on the tour `order` (positions from 0):
// t[1] .. t[10] with t2 = SUC(t1), the edges of the tour it makes, that tour
// walked from the depot the way the head runs, and the case of the move
// table whose flips produce it (0 when none of the cases 4 .. 15 does).
struct FiveOptMove {
    std::array<int, 11> t{};
    std::set<std::pair<int, int>> edges;
    std::vector<int> walk;
    int move_case = 0;
};

bool RandomFiveOptMove(const std::vector<int>& order, std::mt19937& rng, FiveOptMove* move) {
    const int n = static_cast<int>(order.size());
    ArrayTour tour{order, std::vector<int>(static_cast<std::size_t>(n) + 1)};
    for (int i = 0; i < n; ++i)
        tour.pos[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = i;
    // Five removed edges with ten distinct ends.
    std::vector<int> starts(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        starts[static_cast<std::size_t>(i)] = i;
    std::shuffle(starts.begin(), starts.end(), rng);
    std::vector<int> ends;
    std::set<std::pair<int, int>> removed;
    for (int s : starts) {
        if (ends.size() == 10)
            break;
        const int a = order[static_cast<std::size_t>(s)], b = order[static_cast<std::size_t>((s + 1) % n)];
        if (std::find(ends.begin(), ends.end(), a) != ends.end() ||
            std::find(ends.begin(), ends.end(), b) != ends.end())
            continue;
        ends.push_back(a);
        ends.push_back(b);
        removed.insert({std::min(a, b), std::max(a, b)});
    }
    if (ends.size() != 10)
        return false;
    // A random matching of the ends as the added edges.
    std::vector<int> shuffled = ends;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::set<std::pair<int, int>> expected = tour.Edges();
    for (const auto& e : removed)
        expected.erase(e);
    std::vector<int> added_partner(static_cast<std::size_t>(n) + 1, 0);
    for (std::size_t i = 0; i < 10; i += 2) {
        const int a = shuffled[i], b = shuffled[i + 1];
        const std::pair<int, int> e{std::min(a, b), std::max(a, b)};
        if (removed.count(e) != 0 || !expected.insert(e).second)
            return false;
        added_partner[static_cast<std::size_t>(a)] = b;
        added_partner[static_cast<std::size_t>(b)] = a;
    }
    // The new tour must be one cycle through all nodes.
    std::vector<std::vector<int>> adjacent(static_cast<std::size_t>(n) + 1);
    for (const auto& e : expected) {
        adjacent[static_cast<std::size_t>(e.first)].push_back(e.second);
        adjacent[static_cast<std::size_t>(e.second)].push_back(e.first);
    }
    std::vector<int> walk{order[0]};
    int prev = 0, at = order[0];
    // Leave the depot the way the head runs: to position 2 unless that edge
    // was removed.
    int next = order[1];
    if (removed.count({std::min(at, next), std::max(at, next)}) != 0)
        next = added_partner[static_cast<std::size_t>(at)];
    while (next != order[0] && static_cast<int>(walk.size()) <= n) {
        walk.push_back(next);
        prev = at;
        at = next;
        const auto& adj = adjacent[static_cast<std::size_t>(at)];
        next = adj[0] != prev ? adj[0] : adj[1];
    }
    if (static_cast<int>(walk.size()) != n)
        return false;
    // A sequential move: the removed and added edges alternate in one cycle.
    auto removed_partner = [&](int x) {
        const int p = tour.pos[static_cast<std::size_t>(x)];
        const int s = order[static_cast<std::size_t>((p + 1) % n)];
        return removed.count({std::min(x, s), std::max(x, s)}) != 0
                   ? s
                   : order[static_cast<std::size_t>((p + n - 1) % n)];
    };
    std::array<int, 11>& t = move->t;
    t[1] = ends[0];
    t[2] = removed_partner(t[1]);
    if (tour.Suc(t[1]) != t[2])
        std::swap(t[1], t[2]);
    for (std::size_t i = 3; i <= 10; i += 2) {
        t[i] = added_partner[static_cast<std::size_t>(t[i - 1])];
        t[i + 1] = removed_partner(t[i]);
    }
    if (added_partner[static_cast<std::size_t>(t[10])] != t[1])
        return false;
    move->edges = expected;
    move->walk = walk;
    move->move_case = MatchingCase(tour, t, expected);
    return true;
}

TEST_F(LoadSpanTest, FiveOptSpansFollowTheMoveTableCaseByCase) {
    std::mt19937 rng(17);
    const int n = 14;
    std::set<int> covered;
    for (int trial = 0; trial < 40000 && covered.size() < 12; ++trial) {
        MakeInstance(n, rng);
        const std::vector<int> order = RandomTour(n, rng);
        FiveOptMove move;
        if (!RandomFiveOptMove(order, rng, &move) || move.move_case == 0)
            continue;
        covered.insert(move.move_case);
        KlsNode* m[11];
        for (std::size_t i = 1; i <= 10; ++i)
            m[i] = NodeAt(move.t[i]);
        ASSERT_EQ(OnePDTSP_LoadSpan5Opt(m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10],
                                        move.move_case),
                  NaiveSpan(move.walk))
            << "case " << move.move_case << " trial " << trial;
    }
    EXPECT_EQ(covered.size(), 12u) << ::testing::PrintToString(covered);
}

// Make5OptMove on the engine's two-level list makes the same tours as the
// table above, so the spans describe the tours the search really makes.
TEST_F(LoadSpanTest, FiveOptTableAgreesWithMake5OptMove) {
    std::mt19937 rng(29);
    const int n = 14;
    std::set<int> covered;
    for (int trial = 0; trial < 40000 && covered.size() < 12; ++trial) {
        MakeInstance(n, rng);
        const std::vector<int> order = RandomTour(n, rng);
        FiveOptMove move;
        if (!RandomFiveOptMove(order, rng, &move) || move.move_case == 0)
            continue;
        covered.insert(move.move_case);
        Salesmen = 1;
        Precision = 100;
        WeightType = WeightTypeCode::EUC_2D;
        CostFn = [](KlsNode*, KlsNode*) { return 100; };
        MoveType = SubsequentMoveType = 5;
        MaxSwaps = n;
        Seed = 1;
        ASSERT_EQ(Run([] {
                      AllocateSearchStructures();
                      LoadTwoLevelList();
                  }),
                  "");
        KlsNode* m[11];
        for (std::size_t i = 1; i <= 10; ++i)
            m[i] = NodeAt(move.t[i]);
        ASSERT_EQ(Run([&] { Make5OptMove(m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10],
                                         move.move_case); }),
                  "");
        std::set<std::pair<int, int>> made;
        for (int i = 1; i <= n; ++i) {
            const int a = i, b = SUC(NodeAt(i))->Id;
            made.insert({std::min(a, b), std::max(a, b)});
        }
        ASSERT_EQ(made, move.edges) << "case " << move.move_case << " trial " << trial;
        FreeSearchStructures();
    }
    EXPECT_EQ(covered.size(), 12u) << ::testing::PrintToString(covered);
}

TEST_F(LoadSpanTest, DoubledInstanceFromAProblemFile) {
    // Six nodes of a 1-PDTSP file: every node follows its twin in the tour.
    ASSERT_EQ(Load("TYPE: 1-PDTSP\nDIMENSION: 6\nCAPACITY: 4\n" + Matrix(Uniform(6, 1)) +
                   "DEMAND_SECTION\n1 0\n2 3\n3 -2\n4 2\n5 -4\n6 1\nEOF\n"),
              "");
    OnePDTSP_AllocateTrees();
    const std::vector<int> order = {1, 4, 2, 6, 3, 5};
    SetTwinTour(order);
    OnePDTSP_BuildLoadTrees();
    for (std::size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(NodeAt(order[k])->LoadIndex, static_cast<int>(k) + 1);
        EXPECT_EQ(NodeAt(order[k] + 6)->LoadIndex, static_cast<int>(k) + 1);
        EXPECT_EQ(NodeAt(order[k] + 6)->PrefixLoad, NodeAt(order[k])->PrefixLoad);
    }
    // Removing the arcs 4 -> 2, 6 -> 3 and 5 -> 1 (edges to the next twin)
    // moves the stretch 3 5 in front of 2 6.
    auto twin = [](int id) { return NodeAt(id + 6); };
    EXPECT_EQ(OnePDTSP_LoadSpan3Opt(NodeAt(4), twin(2), NodeAt(6), twin(3), NodeAt(5), twin(1)),
              NaiveSpan({1, 4, 3, 5, 2, 6}));
    EXPECT_EQ(NaiveSpan(order), 6);  // prefix loads 0 2 5 6 4 0
}

}  // namespace
}  // namespace kls::variants_test
