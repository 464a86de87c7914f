// Minimum 1-trees, alpha-nearness and the subgradient lower bound against
// brute-force references on small instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.hpp"
#include "kls/candidates/candidates.hpp"
#include "kls/search/search.hpp"

namespace {

using namespace kls;
using kls_test::EngineTest;
using kls_test::Point;
using kls_test::RandomPoints;

using Table = std::vector<std::vector<std::int64_t>>;

// Transformed costs PiCostFn(i, j) under the current penalties.
Table TransformedCosts() {
    const int n = Dimension;
    // The table is indexed by node id from 1, so row and column 0 are unused; the diagonal stays 0
    // and none of the references below read it.
    Table c(static_cast<size_t>(n) + 1, std::vector<std::int64_t>(static_cast<size_t>(n) + 1, 0));
    for (int i = 1; i <= n; i++)
        for (int j = 1; j <= n; j++)
            if (i != j)
                c[static_cast<size_t>(i)][static_cast<size_t>(j)] = PiCostFn(&NodeArray[i], &NodeArray[j]);
    return c;
}

// Minimum spanning tree cost over `nodes`, optionally forced to hold (fa, fb).
std::int64_t MstCost(const Table& c, const std::vector<int>& nodes, int fa = 0, int fb = 0) {
    // Kruskal's method over every pair of the given nodes: edges are taken by increasing cost and
    // kept when they join two components. A forced edge (fa, fb) is joined and paid for first;
    // when Kruskal meets it later both ends share a root, so it is not paid twice. Example: nodes
    // {1, 2, 3} with c12 = 5, c13 = 2, c23 = 3 cost 2 + 3 = 5 unforced and 5 + 2 = 7 when forced
    // to hold (1, 2).
    std::vector<std::pair<std::int64_t, std::pair<int, int>>> edges;
    for (size_t i = 0; i < nodes.size(); i++)
        for (size_t j = i + 1; j < nodes.size(); j++)
            edges.push_back({c[static_cast<size_t>(nodes[i])][static_cast<size_t>(nodes[j])], {nodes[i], nodes[j]}});
    std::sort(edges.begin(), edges.end());
    // parent is sized to the whole table, so any node id can be used directly as an index.
    std::vector<int> parent(c.size());
    for (size_t i = 0; i < parent.size(); i++)
        parent[i] = static_cast<int>(i);
    // Path halving: each step points x at its grandparent before moving on, which shortens later
    // lookups.
    auto find = [&](int x) {
        while (parent[static_cast<size_t>(x)] != x)
            x = parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
        return x;
    };
    std::int64_t cost = 0;
    if (fa != 0) {
        parent[static_cast<size_t>(find(fa))] = find(fb);
        cost += c[static_cast<size_t>(fa)][static_cast<size_t>(fb)];
    }
    for (auto& [w, e] : edges) {
        int a = find(e.first), b = find(e.second);
        if (a != b) {
            parent[static_cast<size_t>(a)] = b;
            cost += w;
        }
    }
    return cost;
}

// Ids 1..n in increasing order with skip left out; used for the spanning tree that excludes the
// special node.
std::vector<int> AllBut(int n, int skip) {
    std::vector<int> nodes;
    for (int i = 1; i <= n; i++)
        if (i != skip)
            nodes.push_back(i);
    return nodes;
}

// Alpha of (i, j) for the 1-tree with special node s: growth of the cheapest
// 1-tree (spanning tree on the others plus s's two cheapest edges) forced to
// hold the edge.
std::int64_t BruteAlpha(const Table& c, int s, int i, int j) {
    const int n = static_cast<int>(c.size()) - 1;
    // An edge at the special node: the 1-tree holds s's two cheapest edges, so forcing (s, other)
    // displaces the second cheapest. Example: costs from s sorted {3, 5, 9}: the edge of cost 9
    // gets alpha 9 - 5 = 4, and the edges of cost 3 and 5 get 0 through the clamp.
    if (i == s || j == s) {
        int other = i == s ? j : i;
        std::vector<std::int64_t> from_s;
        for (int k = 1; k <= n; k++)
            if (k != s)
                from_s.push_back(c[static_cast<size_t>(s)][static_cast<size_t>(k)]);
        std::sort(from_s.begin(), from_s.end());
        return std::max<std::int64_t>(0, c[static_cast<size_t>(s)][static_cast<size_t>(other)] - from_s[1]);
    }
    // Any other edge leaves s's two edges as they are, so alpha is how much the spanning tree on
    // the other nodes grows when it must hold (i, j); the difference is 0 for an edge that some
    // minimum tree already holds.
    std::vector<int> rest = AllBut(n, s);
    return MstCost(c, rest, i, j) - MstCost(c, rest);
}

void SetRandomPenalties(std::uint64_t seed) {
    // Each penalty is the truncated first coordinate of a seeded random point set minus 1000, so
    // one seed always yields the same penalties.
    auto points = RandomPoints(Dimension, seed, 2000.0);
    for (int i = 1; i <= Dimension; i++)
        NodeArray[i].Pi = static_cast<int>(points[static_cast<size_t>(i - 1)][0]) - 1000;
}

// Every node lists every other node, with cost PiCostFn under zero penalties.
void CompleteCandidateGraph() {
    // Each entry gets alpha INT_MAX, and its cost is read under the penalties the nodes hold at
    // the time, which is why the first test clears Pi before calling this.
    for (int i = 1; i <= Dimension; i++)
        for (int j = 1; j <= Dimension; j++)
            if (i != j)
                AppendCandidate(&NodeArray[i], &NodeArray[j], PiCostFn(&NodeArray[i], &NodeArray[j]), INT_MAX);
}

class LowerBoundTest : public EngineTest {};

TEST_F(LowerBoundTest, OneTreeMatchesBruteForceAndBoundsTheOptimum) {
    for (int n : {4, 5, 7, 9, 11}) {
        for (std::uint64_t seed = 1; seed <= 3; seed++) {
            // The seed depends on n as well, so each size gets its own point sets.
            UsePoints(RandomPoints(n, seed * 31 + static_cast<std::uint64_t>(n)));
            SetRandomPenalties(seed);
            Table c = TransformedCosts();
            std::int64_t pi_sum = 0;
            for (int i = 1; i <= n; i++)
                pi_sum += NodeArray[i].Pi;
            // The first 1-tree is built with argument 0 before any candidates exist; the special
            // node is read from HeadNode after the call.
            std::int64_t w = Minimum1TreeCost(0);
            const int s = HeadNode->Id;
            std::vector<std::int64_t> from_s;
            for (int k = 1; k <= n; k++)
                if (k != s)
                    from_s.push_back(c[static_cast<size_t>(s)][static_cast<size_t>(k)]);
            std::sort(from_s.begin(), from_s.end());
            // Reference value: spanning tree of the other nodes plus s's two cheapest transformed
            // edges, minus twice the penalty sum.
            EXPECT_EQ(w, MstCost(c, AllBut(n, s)) + from_s[0] + from_s[1] - 2 * pi_sum)
                << "n=" << n << " seed=" << seed;

            // A 1-tree on n nodes has n edges, so its degrees sum to 2n whatever its shape;
            // DegreeExcess counts degree minus 2, and Norm must equal the sum of its squares.
            std::int64_t degree_sum = 0, norm = 0;
            for (int i = 1; i <= n; i++) {
                degree_sum += NodeArray[i].DegreeExcess + 2;
                norm += static_cast<std::int64_t>(NodeArray[i].DegreeExcess) * NodeArray[i].DegreeExcess;
            }
            EXPECT_EQ(degree_sum, 2 * n);
            EXPECT_EQ(norm, Norm);

            // The same 1-tree over a complete candidate graph.
            for (int i = 1; i <= n; i++)
                NodeArray[i].Pi = 0;
            // Penalties are cleared before the candidates are built so that their stored costs
            // carry none; the same seed then restores exactly the same penalties, and argument 1
            // must reproduce w.
            CompleteCandidateGraph();
            SetRandomPenalties(seed);
            EXPECT_EQ(Minimum1TreeCost(1), w);

            // A lower bound on every tour, whatever the penalties.
            auto d = DistanceTable();
            // The optimum is multiplied by Precision to compare it on w's scale.
            EXPECT_LE(w, BruteForceOptimum(d) * Precision);
        }
    }
}

TEST_F(LowerBoundTest, ExactAlphaValuesMatchForcedOneTrees) {
    struct Case {
        bool explicit_matrix;
        std::uint64_t seed;
    };
    for (const Case& k : {Case{false, 3}, Case{false, 8}, Case{true, 5}}) {
        const int n = 8;
        // Each rounded distance gets (i + j) % 3 added; the term is symmetric in i and j, so the
        // matrix stays symmetric while costs stop being plain distances. Example: i = 1, j = 4
        // adds 2.
        if (k.explicit_matrix) {
            auto pts = RandomPoints(n, k.seed, 100.0);
            std::vector<std::vector<int>> m(n, std::vector<int>(n, 0));
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++)
                    m[static_cast<size_t>(i)][static_cast<size_t>(j)] =
                        static_cast<int>(std::lround(std::hypot(pts[static_cast<size_t>(i)][0] - pts[static_cast<size_t>(j)][0],
                                                                pts[static_cast<size_t>(i)][1] - pts[static_cast<size_t>(j)][1]))) +
                        (i + j) % 3;
            UseMatrix(m);
        } else {
            UsePoints(RandomPoints(n, k.seed));
        }
        // The penalty seed is offset by 100 so it differs from the layout seed.
        SetRandomPenalties(k.seed + 100);
        Table c = TransformedCosts();
        Minimum1TreeCost(0);
        const int s = HeadNode->Id;
        // Room for n - 1 entries and no alpha limit list every edge at every node, so each alpha
        // can be checked against BruteAlpha.
        GenerateAlphaCandidates(n - 1, INT_MAX, 0);
        for (int i = 1; i <= n; i++) {
            auto cands = Candidates(i);
            ASSERT_EQ(static_cast<int>(cands.size()), n - 1);
            for (size_t e = 0; e < cands.size(); e++) {
                EXPECT_EQ(cands[e].second, BruteAlpha(c, s, i, cands[e].first))
                    << "edge " << i << "-" << cands[e].first;
                // Each list must be ordered by nondecreasing alpha.
                if (e > 0) {
                    EXPECT_LE(cands[e - 1].second, cands[e].second);
                }
            }
        }
    }
}

TEST_F(LowerBoundTest, ShortAlphaListsKeepTheBestEntriesUnderTheLimit) {
    const int n = 30;
    for (std::int32_t max_alpha : {INT_MAX, 40000}) {
        UsePoints(RandomPoints(n, 12));
        SetRandomPenalties(4);
        Table c = TransformedCosts();
        Minimum1TreeCost(0);
        const int s = HeadNode->Id;
        GenerateAlphaCandidates(4, max_alpha, 0);
        for (int i = 1; i <= n; i++) {
            std::vector<std::pair<std::int64_t, std::int64_t>> all;
            for (int j = 1; j <= n; j++)
                if (j != i) {
                    // Reference list: every edge with alpha within the limit, sorted by alpha and
                    // then by cost and cut to the first 4; comparing (alpha, cost) pairs in order
                    // also pins how ties in alpha are broken.
                    std::int64_t a = BruteAlpha(c, s, i, j);
                    if (a <= max_alpha)
                        all.push_back({a, c[static_cast<size_t>(i)][static_cast<size_t>(j)]});
                }
            std::sort(all.begin(), all.end());
            all.resize(std::min<size_t>(all.size(), 4));
            std::vector<std::pair<std::int64_t, std::int64_t>> got;
            for (KlsCandidate* e = Node(i)->Candidates; e->To != nullptr; e++)
                got.push_back({e->Alpha, e->Cost});
            EXPECT_EQ(got, all) << "node " << i << " limit " << max_alpha;
        }
    }
}

TEST_F(LowerBoundTest, PathBottlenecksGiveTheSameAlphaValues) {
    // Clustered, chain-like and random layouts give trees with long chains
    // of single children as well as branching nodes.
    std::vector<std::vector<Point>> layouts;
    layouts.push_back(RandomPoints(12, 17));
    std::vector<Point> spiral;
    // A spiral with an angle step of 0.7 radians and a radius growing by 9 per point.
    for (int i = 0; i < 12; i++)
        spiral.push_back({std::cos(i * 0.7) * (10 + 9 * i), std::sin(i * 0.7) * (10 + 9 * i), 0});
    layouts.push_back(spiral);
    std::vector<Point> comb;
    // Three rows of four points 10 apart, rows 37 apart, with offsets of 0.3 and 0.1 that break
    // ties; point 5 lands at (10.3, 37.1).
    for (int i = 0; i < 12; i++)
        comb.push_back({(i % 4) * 10.0 + (i / 4) * 0.3, (i / 4) * 37.0 + (i % 4) * 0.1, 0});
    layouts.push_back(comb);
    for (const auto& points : layouts) {
        UsePoints(points);
        const int n = Dimension;
        // Here alpha values come from OrderCandidateSets over the complete candidate lists instead
        // of GenerateAlphaCandidates, and must still equal BruteAlpha for every edge.
        CandidateSetKind = CandidateSetCode::POPMUSIC;
        CompleteCandidateGraph();
        Table c = TransformedCosts();
        Minimum1TreeCost(0);
        const int s = HeadNode->Id;
        OrderCandidateSets(n - 1, INT_MAX, 0);
        for (int i = 1; i <= n; i++) {
            auto cands = Candidates(i);
            ASSERT_EQ(static_cast<int>(cands.size()), n - 1);
            for (auto [to, alpha] : cands)
                EXPECT_EQ(alpha, BruteAlpha(c, s, i, to)) << "edge " << i << "-" << to;
        }
    }
}

TEST_F(LowerBoundTest, AscentBoundsTheOptimumAndIsTightOnConvexPolygons) {
    for (std::uint64_t seed = 1; seed <= 6; seed++) {
        // n runs through 6..10: seed 1 gives 7, seed 4 gives 10, seed 5 gives 6.
        const int n = 6 + static_cast<int>(seed % 5);
        UsePoints(RandomPoints(n, seed * 7));
        const std::int64_t optimum = BruteForceOptimum(DistanceTable());
        std::int64_t w = Ascent();
        EXPECT_LE(w, optimum * Precision) << "seed " << seed;
        // The bound may not exceed the optimum and must come within 80% of it.
        EXPECT_GT(w, optimum * Precision * 8 / 10) << "seed " << seed;
    }
    // A regular polygon: the first 1-tree is already the optimal tour.
    std::vector<Point> polygon;
    for (int i = 0; i < 9; i++)
        polygon.push_back({100 * std::cos(i * 2 * M_PI / 9), 100 * std::sin(i * 2 * M_PI / 9), 0});
    UsePoints(polygon);
    const std::int64_t optimum = BruteForceOptimum(DistanceTable());
    // A zero Norm means every node has degree 2, so the final 1-tree is itself a tour; its cost
    // meets the optimum and TourIds reads it as an optimal tour.
    EXPECT_EQ(Ascent(), optimum * Precision);
    EXPECT_EQ(Norm, 0);
    auto ids = TourIds();
    ASSERT_EQ(ids.size(), 9u);
    EXPECT_EQ(TourDistance(ids, DistanceTable()), optimum);
}

TEST_F(LowerBoundTest, InputTourEdgesBypassTheAlphaLimit) {
    // With max alpha 0 only 1-tree edges pass the alpha test; the input
    // tour's edges (here the poor tour 1, 2, ..., n) are kept all the same,
    // with alpha 0 and their exact cost, on the exact and the bounded path.
    for (bool explicit_matrix : {false, true}) {
        const int n = 12;
        auto pts = RandomPoints(n, 41);
        if (explicit_matrix) {
            std::vector<std::vector<int>> m(n, std::vector<int>(n, 0));
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++)
                    m[static_cast<size_t>(i)][static_cast<size_t>(j)] = static_cast<int>(
                        std::lround(std::hypot(pts[static_cast<size_t>(i)][0] - pts[static_cast<size_t>(j)][0],
                                               pts[static_cast<size_t>(i)][1] - pts[static_cast<size_t>(j)][1])));
            UseMatrix(m);
        } else {
            UsePoints(pts);
        }
        // Each node's InputTourSuc is the next id, with n wrapping to 1.
        for (int i = 1; i <= n; i++)
            Node(i)->InputTourSuc = Node(i == n ? 1 : i + 1);
        Minimum1TreeCost(0);
        // Max alpha 0 with room for n - 1 entries: every entry kept, input tour edges included,
        // must show alpha 0.
        GenerateAlphaCandidates(n - 1, 0, 0);
        for (int i = 1; i <= n; i++) {
            // Neighbours on the input ring with wraparound: node 1's pred is n and node n's succ
            // is 1.
            const int succ = i == n ? 1 : i + 1, pred = i == 1 ? n : i - 1;
            bool has_succ = false, has_pred = false;
            for (KlsCandidate* e = Node(i)->Candidates; e->To != nullptr; e++) {
                EXPECT_EQ(e->Alpha, 0) << "node " << i;
                if (e->To->Id == succ || e->To->Id == pred) {
                    EXPECT_EQ(e->Cost, PiCostFn(Node(i), e->To)) << "node " << i;
                    (e->To->Id == succ ? has_succ : has_pred) = true;
                }
            }
            EXPECT_TRUE(has_succ && has_pred) << "node " << i << (explicit_matrix ? " matrix" : " points");
        }
        // Input tour links are cleared once checked.
        for (int i = 1; i <= n; i++)
            Node(i)->InputTourSuc = nullptr;
    }
}


TEST_F(LowerBoundTest, AlphaCandidatesOfAThousandsNodeInstanceArePinned) {
    // Large enough for the pair loop to split its source nodes into ranges,
    // over coordinates (cost bound first) and over a stored matrix (exact
    // costs); the values were recorded from the single-pass loop.
    struct Case {
        bool matrix;
        std::uint64_t expected;
    };
    // Each expected value is a recorded hash of the full candidate output, one over coordinates
    // and one over the matrix.
    for (const Case& c : {Case{false, 0x6fd20745c25b2babULL}, Case{true, 0x2b0baaddf72b7e9bULL}}) {
        const int n = 2500;
        const auto points = RandomPoints(n, 77);
        if (c.matrix) {
            std::vector<std::vector<int>> m(n, std::vector<int>(n, 0));
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++)
                    m[static_cast<size_t>(i)][static_cast<size_t>(j)] =
                        static_cast<int>(std::lround(std::hypot(points[static_cast<size_t>(i)][0] - points[static_cast<size_t>(j)][0],
                                                                points[static_cast<size_t>(i)][1] - points[static_cast<size_t>(j)][1]))) +
                        (i + j) % 3;
            UseMatrix(m);
        } else {
            UsePoints(points);
        }
        SetRandomPenalties(9);
        Minimum1TreeCost(0);
        // Up to 6 entries per node and no alpha limit.
        GenerateAlphaCandidates(6, INT_MAX, 1);
        // The hash folds each value in by xor and then multiply, so a change in any value or in
        // the order of entries changes the result.
        std::uint64_t sum = 0xcbf29ce484222325ULL;
        const auto add = [&sum](std::int64_t x) {
            sum = (sum ^ static_cast<std::uint64_t>(x)) * 0x100000001b3ULL;
        };
        for (int i = 1; i <= Dimension; i++) {
            // Beta and MarkNode are folded in too, so the per-node values left after generation
            // are pinned with the lists; a null MarkNode counts as 0.
            add(Node(i)->Beta);
            add(Node(i)->MarkNode != nullptr ? Node(i)->MarkNode->Id : 0);
            for (KlsCandidate* e = Node(i)->Candidates; e->To != nullptr; e++) {
                add(e->To->Id);
                add(e->Cost);
                add(e->Alpha);
            }
        }
        EXPECT_EQ(sum, c.expected) << (c.matrix ? "matrix" : "points");
    }
}

// Two triangles with no candidate edge between them: the sparse 1-tree
// cannot reach the second, and costing it as reached would make the bound
// meaningless. Both spanning-tree paths (compact, and with a fixed edge the
// node-record one) report it.
TEST_F(LowerBoundTest, SparseOneTreeRefusesNodesTheCandidatesDoNotReach) {
    for (const bool with_fixed_edge : {false, true}) {
        SCOPED_TRACE(with_fixed_edge ? "fixed edge" : "no fixed edge");
        // Two triangles, the second 100 units to the right of the first.
        UsePoints({{0, 0, 0}, {10, 0, 0}, {5, 8, 0}, {100, 0, 0}, {110, 0, 0}, {105, 8, 0}});
        // Candidates link only nodes of the same triangle, so nothing joins nodes 1..3 to nodes
        // 4..6.
        for (const auto& [first, last] : {std::pair{1, 3}, std::pair{4, 6}})
            for (int i = first; i <= last; i++)
                for (int j = first; j <= last; j++)
                    if (i != j)
                        AppendCandidate(Node(i), Node(j), PiCostFn(Node(i), Node(j)), 1);
        if (with_fixed_edge) {
            // Fixed partners are set on both ends of edge 1-2, inside the first triangle.
            Node(1)->FixedPartner1 = Node(2);
            Node(2)->FixedPartner1 = Node(1);
        }
        // message stays empty if nothing is thrown, which fails the check below.
        std::string message;
        try {
            Minimum1TreeCost(1);
        } catch (const KlsFatalError& e) {
            message = e.what();
        }
        const std::string tail = " is not reached by the candidate graph";
        // Any node of the second triangle is accepted as the one reported.
        EXPECT_TRUE(message == "Minimum 1-tree: node 4" + tail || message == "Minimum 1-tree: node 5" + tail ||
                    message == "Minimum 1-tree: node 6" + tail)
            << message;
    }
}

}  // namespace
