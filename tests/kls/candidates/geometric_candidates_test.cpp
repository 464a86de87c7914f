// Delaunay, quadrant, nearest-neighbour and POPMUSIC candidate sets against
// brute-force constructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "engine_fixture.hpp"
#include "kls/candidates/geometric_candidates.hpp"
#include "kls/search/search.hpp"

namespace {

using namespace kls;
using kls_test::EngineTest;
using kls_test::Point;
using kls_test::RandomPoints;
using EdgeSet = std::set<std::pair<int, int>>;

// Delaunay edges by the empty-circumcircle test over all triangles.
EdgeSet BruteDelaunay(const std::vector<Point>& p) {
    // Runs in O(n^4). For each triple it computes the circumcentre (ux, uy) and squared radius. If
    // no other point lies strictly inside that circle, all three sides are edges. Ids in the
    // result are 1-based, matching node ids.
    const int n = static_cast<int>(p.size());
    EdgeSet edges;
    for (int a = 0; a < n; a++)
        for (int b = a + 1; b < n; b++)
            for (int c = b + 1; c < n; c++) {
                const double ax = p[a][0], ay = p[a][1], bx = p[b][0], by = p[b][1], cx = p[c][0], cy = p[c][1];
                double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
                // A near-zero determinant means the triple is collinear and has no circumcircle.
                // Fully collinear inputs therefore produce no edges here, so the collinear cases
                // below list their expected edges by hand.
                if (std::fabs(d) < 1e-9)
                    continue;
                double ux = ((ax * ax + ay * ay) * (by - cy) + (bx * bx + by * by) * (cy - ay) +
                             (cx * cx + cy * cy) * (ay - by)) / d;
                double uy = ((ax * ax + ay * ay) * (cx - bx) + (bx * bx + by * by) * (ax - cx) +
                             (cx * cx + cy * cy) * (bx - ax)) / d;
                double r2 = (ax - ux) * (ax - ux) + (ay - uy) * (ay - uy);
                bool empty = true;
                for (int q = 0; q < n && empty; q++)
                    if (q != a && q != b && q != c &&
                        (p[q][0] - ux) * (p[q][0] - ux) + (p[q][1] - uy) * (p[q][1] - uy) < r2 * (1 - 1e-12))
                        empty = false;
                if (empty) {
                    edges.insert({a + 1, b + 1});
                    edges.insert({a + 1, c + 1});
                    edges.insert({b + 1, c + 1});
                }
            }
    return edges;
}

class GeometricTest : public EngineTest {
protected:
    // Uses whatever DistanceFn the current test installed, and takes node ids.
    static std::int64_t D(int a, int b) { return DistanceFn(Node(a), Node(b)); }
};

TEST_F(GeometricTest, DelaunayEdgesAreExactlyTheEmptyCircleEdges) {
    for (std::uint64_t seed = 1; seed <= 4; seed++) {
        // Uses n = 25, 40, 55 and 70. MaxCandidates = n - 1 keeps any Delaunay edge from being
        // trimmed away.
        const int n = 10 + 15 * static_cast<int>(seed);
        auto points = RandomPoints(n, seed * 101);
        UsePoints(points);
        MaxCandidates = n - 1;
        CandidateSetKind = CandidateSetCode::DELAUNAY;
        CreateDelaunayCandidateSet();
        EdgeSet expected = BruteDelaunay(points);
        // A triangulation of n points with h hull vertices has 3n - 3 - h edges, which is at least
        // 2n - 3.
        EXPECT_GE(static_cast<int>(expected.size()), 2 * n - 3);
        EXPECT_EQ(CandidateEdges(), expected) << "seed " << seed;
        for (int i = 1; i <= n; i++)
            for (auto [to, alpha] : Candidates(i))
                EXPECT_EQ(alpha, 1);
    }
}

TEST_F(GeometricTest, DelaunayHandlesCollinearAndCoincidentPoints) {
    struct Case {
        std::vector<Point> points;
        EdgeSet expected;
    };
    const std::vector<Case> cases = {
        // On a line: the path along it.
        {{{0, 0, 0}, {3, 3, 0}, {1, 1, 0}, {2, 2, 0}, {5, 5, 0}}, {{1, 3}, {3, 4}, {2, 4}, {2, 5}}},
        // A vertical line.
        {{{7, 4, 0}, {7, 1, 0}, {7, 2, 0}}, {{2, 3}, {1, 3}}},
    };
    for (const Case& c : cases) {
        UsePoints(c.points);
        MaxCandidates = 4;
        CandidateSetKind = CandidateSetCode::DELAUNAY;
        ExtraCandidates = 2;  // no completion: only the triangulation counts
        CreateDelaunayCandidateSet();
        EXPECT_EQ(CandidateEdges(), c.expected);
    }
    // Two coincident points both get candidates (a square with a double corner).
    UsePoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {10, 10, 0}});
    MaxCandidates = 4;
    CandidateSetKind = CandidateSetCode::DELAUNAY;
    CreateDelaunayCandidateSet();
    for (int i = 1; i <= 5; i++)
        EXPECT_GE(Candidates(i).size(), 2u) << "node " << i;
}

TEST_F(GeometricTest, GeographicSetsReachAcrossTheDateLine) {
    // Two cities beside the 180-degree meridian on either side of it, with
    // a wall of points along longitude 0 between them in the plane.
    std::vector<Point> points = {{0.0, 179.9, 0}, {0.5, -179.9, 0}};
    // Points 3..10 have x from -40 to 30 and y alternating between +(20 + i) and -(20 + i). In the
    // plane, the two cities are 359.8 apart in y.
    for (int i = 0; i < 8; i++)
        points.push_back({-40.0 + 10 * i, (i % 2 ? 1.0 : -1.0) * (20.0 + i), 0});
    for (int kind : {CandidateSetCode::DELAUNAY, CandidateSetCode::QUADRANT}) {
        UsePoints(points);
        WeightType = WeightTypeCode::GEOM;
        DistanceFn = Distance_GEOM;
        LowerBoundFn = Bound_GEOM;
        Scale = 1;
        CandidateSetKind = kind;
        MaxCandidates = 4;
        if (kind == CandidateSetCode::DELAUNAY)
            CreateDelaunayCandidateSet();
        else
            CreateQuadrantCandidateSet(4);
        EXPECT_TRUE(CandidateEdges().count({1, 2})) << "kind " << kind;
        // The build must leave the nodes' Y coordinates exactly as given.
        EXPECT_DOUBLE_EQ(Node(1)->Y, 179.9);
        EXPECT_DOUBLE_EQ(Node(2)->Y, -179.9);
    }
}

TEST_F(GeometricTest, QuadrantNeighboursSpreadOverQuadrantsThenFillUp) {
    for (bool three_d : {false, true}) {
        const int n = 60;
        const int k = three_d ? 10 : 5;
        UsePoints(RandomPoints(n, three_d ? 9 : 4, 1000.0, three_d), three_d);
        CandidateSetKind = CandidateSetCode::QUADRANT;
        MaxCandidates = k;
        // With k = 5 in 2-D, each of 4 quadrants gives one node with alpha 1 and one nearest
        // leftover fills with alpha 2. In 3-D, k = 10 gives one per octant and two fillers.
        CreateQuadrantCandidateSet(k);
        const int quadrants = three_d ? 8 : 4;
        for (int i = 1; i <= n; i++) {
            KlsNode* c = Node(i);
            // Quadrants 1..4 are (x ≥, y ≥), (x ≤, y ≥), (x ≤, y ≤), (x ≥, y ≤). In 3-D, 1..4 also
            // need z ≥ and 5..8 repeat them with z ≤. A point on a boundary qualifies for several
            // quadrants, but the chosen set lets only the earliest one take it.
            auto in_quadrant = [&](int j, int q) {
                KlsNode* p = Node(j);
                int planar = q > 4 ? q - 4 : q;
                bool x = planar == 1 || planar == 4 ? p->X >= c->X : p->X <= c->X;
                bool y = planar == 1 || planar == 2 ? p->Y >= c->Y : p->Y <= c->Y;
                bool z = !three_d || (q <= 4 ? p->Z >= c->Z : p->Z <= c->Z);
                return x && y && z;
            };
            std::set<std::pair<int, int>> expected;
            std::set<int> chosen;
            for (int q = 1; q <= quadrants; q++) {
                // Sorting (distance, id) pairs breaks distance ties by the lower id.
                std::vector<std::pair<std::int64_t, int>> in;
                for (int j = 1; j <= n; j++)
                    if (j != i && !chosen.count(j) && in_quadrant(j, q))
                        in.push_back({D(i, j), j});
                std::sort(in.begin(), in.end());
                for (int t = 0; t < k / quadrants && t < static_cast<int>(in.size()); t++) {
                    chosen.insert(in[static_cast<size_t>(t)].second);
                    expected.insert({in[static_cast<size_t>(t)].second, 1});
                }
            }
            std::vector<std::pair<std::int64_t, int>> rest;
            for (int j = 1; j <= n; j++)
                if (j != i && !chosen.count(j))
                    rest.push_back({D(i, j), j});
            std::sort(rest.begin(), rest.end());
            // Assumes enough unchosen nodes remain. With n = 60 and k ≤ 10 there always are.
            for (int t = 0; static_cast<int>(chosen.size()) < k; t++) {
                chosen.insert(rest[static_cast<size_t>(t)].second);
                expected.insert({rest[static_cast<size_t>(t)].second, 2});
            }
            auto got = Candidates(i);
            // The set holds (id, alpha) pairs rather than edges, so both the neighbour and its
            // alpha must match.
            EdgeSet got_set(got.begin(), got.end());
            EXPECT_EQ(got_set, expected) << "node " << i;
        }
    }
}

TEST_F(GeometricTest, NearestNeighboursByTreeAndByScanAgreeWithBruteForce) {
    for (bool kd_tree : {true, false}) {
        const int n = 50, k = 6;
        UsePoints(RandomPoints(n, 21));
        // The tree build gives its candidates alpha 1 and the plain scan gives alpha 2. Both must
        // pick the same k nearest ids.
        if (kd_tree)
            CreateNearestNeighborCandidateSet(k);
        else
            CreateNNCandidateSet(k);
        for (int i = 1; i <= n; i++) {
            std::vector<std::pair<std::int64_t, int>> all;
            for (int j = 1; j <= n; j++)
                if (j != i)
                    all.push_back({D(i, j), j});
            std::sort(all.begin(), all.end());
            std::set<int> expected;
            // The expected set takes the first k ids by (distance, id), which breaks ties at the
            // k-th distance by the lower id.
            for (int t = 0; t < k; t++)
                expected.insert(all[static_cast<size_t>(t)].second);
            std::set<int> got;
            for (auto [to, alpha] : Candidates(i)) {
                got.insert(to);
                EXPECT_EQ(alpha, kd_tree ? 1 : 2);
            }
            EXPECT_EQ(got, expected) << "node " << i;
        }
    }
}

TEST_F(GeometricTest, PopmusicPathOptimisationKeepsEndsAndIsTwoOptimal) {
    for (std::uint64_t seed = 1; seed <= 5; seed++) {
        // Uses paths of 6 to 10 nodes in id order. The optimiser is called with n - 1 and the path
        // array, and must reorder in place.
        const int n = 5 + static_cast<int>(seed);
        UsePoints(RandomPoints(n, seed * 13));
        std::vector<KlsNode*> path;
        for (int i = 1; i <= n; i++)
            path.push_back(Node(i));
        auto cost = [&](const std::vector<KlsNode*>& p) {
            std::int64_t sum = 0;
            for (size_t i = 0; i + 1 < p.size(); i++)
                sum += D(p[i]->Id, p[i + 1]->Id);
            return sum;
        };
        const std::int64_t before = cost(path);
        POPMUSIC_OptimizePath(n - 1, path.data());
        EXPECT_EQ(path.front(), Node(1));
        EXPECT_EQ(path.back(), Node(n));
        std::set<int> ids;
        for (KlsNode* x : path)
            ids.insert(x->Id);
        EXPECT_EQ(static_cast<int>(ids.size()), n);
        const std::int64_t after = cost(path);
        EXPECT_LE(after, before);
        // No 2-opt move (reversal of an inner stretch) improves the path.
        for (int i = 1; i < n - 1; i++)
            for (int j = i + 1; j < n - 1; j++) {
                auto q = path;
                std::reverse(q.begin() + i, q.begin() + j + 1);
                EXPECT_GE(cost(q), after);
            }
    }
}

TEST_F(GeometricTest, PopmusicCandidatesHoldWholeTours) {
    const int n = 120;
    UsePoints(RandomPoints(n, 77));
    CandidateSetKind = CandidateSetCode::POPMUSIC;
    PopmusicSolutions = 1;
    // Candidates are built with an argument of 0 here and 5 below. The second build must cap each
    // node at 5 candidates.
    PopmusicSampleSize = 4;  // forces the recursive partitioning
    MaxCandidates = 8;
    CreatePOPMUSICCandidateSet(0);
    // One optimised tour: every node has exactly its two tour neighbours, and
    // those edges form one cycle through all nodes.
    std::vector<int> order = {1};
    std::vector<char> seen(n + 1, 0);
    seen[1] = 1;
    // Follows the candidate graph from node 1. At the first step both neighbours are unseen and
    // cands[0] is taken. After that, exactly one neighbour may be unseen, and ASSERT_FALSE catches
    // a neighbour that closes the cycle early.
    for (int step = 1; step < n; step++) {
        auto cands = Candidates(order.back());
        ASSERT_EQ(cands.size(), 2u) << "node " << order.back();
        int next = !seen[static_cast<size_t>(cands[0].first)] ? cands[0].first : cands[1].first;
        ASSERT_FALSE(seen[static_cast<size_t>(next)]);
        seen[static_cast<size_t>(next)] = 1;
        order.push_back(next);
    }
    // After n - 1 steps every node is seen, and the last one must link back to node 1 to close a
    // single cycle.
    auto last = Candidates(order.back());
    EXPECT_TRUE(last[0].first == 1 || last[1].first == 1);

    // Many solutions, trimmed to MAX_CANDIDATES, sorted by alpha then cost.
    UsePoints(RandomPoints(n, 78));
    CandidateSetKind = CandidateSetCode::POPMUSIC;
    PopmusicSolutions = 10;
    CreatePOPMUSICCandidateSet(5);
    for (int i = 1; i <= n; i++) {
        auto cands = Candidates(i);
        // With 10 solutions each node keeps at least its two neighbours from one tour.
        EXPECT_GE(cands.size(), 2u);
        EXPECT_LE(cands.size(), 5u);
    }
}

}  // namespace

// Candidate lists of whole POPMUSIC builds, checksummed and compared with
// values recorded from the engine before its speed work: the plain and 3-D
// Euclidean routes (whose paths may be optimised side by side) and a build
// with double-bridge trials (which draw random numbers and run one by one).
TEST_F(GeometricTest, PopmusicCandidatesMatchRecordedValues) {
    // Each case builds 700 points with 4 solutions, at most 8 candidates and an argument of 6,
    // then hashes the result. It covers 2-D and 3-D with one trial, and 2-D with three trials.
    struct Case {
        bool three_d;
        int trials;
        std::uint64_t checksum;
    };
    const Case cases[] = {
        {false, 1, 0xec85ad914a718ed4ULL},
        {true, 1, 0x84d3adb12fc46648ULL},
        {false, 3, 0xa5c20f5d23855077ULL},
    };
    for (const Case& c : cases) {
        UsePoints(RandomPoints(700, 91, 1000.0, c.three_d), c.three_d);
        CandidateSetKind = CandidateSetCode::POPMUSIC;
        PopmusicSolutions = 4;
        PopmusicTrials = c.trials;
        MaxCandidates = 8;
        CreatePOPMUSICCandidateSet(6);
        // Folds every candidate's To id, Cost and Alpha into the running value, in node and list
        // order, by xor then multiply. Any change in which candidates appear, their order, cost or
        // alpha changes the sum.
        std::uint64_t sum = 0xcbf29ce484222325ULL;
        auto add = [&](std::int64_t x) { sum = (sum ^ static_cast<std::uint64_t>(x)) * 0x100000001b3ULL; };
        for (int i = 1; i <= kls::Dimension; i++)
            for (KlsCandidate* e = Node(i)->Candidates; e != nullptr && e->To != nullptr; e++) {
                add(e->To->Id);
                add(e->Cost);
                add(e->Alpha);
            }
        // On mismatch, prints the computed sum in hex so it can be compared with the listed value.
        EXPECT_EQ(sum, c.checksum) << "three_d " << c.three_d << " trials " << c.trials << std::hex << " got 0x" << sum;
    }
}
