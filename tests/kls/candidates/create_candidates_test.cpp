// CreateCandidates for every candidate-set type: candidate arrays, the lower
// bound against brute-force optima, and the stored matrix's transformation.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/processors.hpp"
#include "engine_fixture.hpp"
#include "kls/candidates/candidates.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/setup/distance.hpp"
#include "tests/src/common/affinity_guard.hpp"

namespace {

using namespace kls;
using kls_test::EngineTest;
using kls_test::Point;
using kls_test::RandomPoints;

struct Kind {
    int code;
    bool pure;
    const char* name;
};

const Kind kKinds[] = {{CandidateSetCode::ALPHA, false, "ALPHA"},
                       {CandidateSetCode::DELAUNAY, false, "DELAUNAY"},
                       {CandidateSetCode::DELAUNAY, true, "DELAUNAY PURE"},
                       {CandidateSetCode::POPMUSIC, false, "POPMUSIC"},
                       {CandidateSetCode::QUADRANT, false, "QUADRANT"}};

class CreateCandidatesTest : public EngineTest {
protected:
    static void ExpectUsableCandidates(int max_candidates, const char* name) {
        for (int i = 1; i <= Dimension; i++) {
            auto cands = Candidates(i);
            EXPECT_GE(cands.size(), 1u) << name << " node " << i;
            EXPECT_LE(static_cast<int>(cands.size()), max_candidates) << name << " node " << i;
            for (size_t e = 1; e < cands.size(); e++)
                EXPECT_LE(cands[e - 1].second, cands[e].second) << name << " node " << i;
        }
    }
};

TEST_F(CreateCandidatesTest, EveryTypeOnPointsBoundsTheOptimum) {
    for (const Kind& kind : kKinds) {
        for (std::uint64_t seed = 1; seed <= 3; seed++) {
            const int n = 8 + static_cast<int>(seed);
            UsePoints(RandomPoints(n, seed * 1000 + static_cast<std::uint64_t>(kind.code)));
            CandidateSetKind = kind.code;
            DelaunayPure = kind.pure;
            MaxCandidates = 5;
            const std::int64_t optimum = BruteForceOptimum(DistanceTable());
            CreateCandidates();
            ExpectUsableCandidates(5, kind.name);
            if (kind.code == CandidateSetCode::QUADRANT) {
                EXPECT_EQ(LowerBound, 0.0) << kind.name;
                continue;
            }
            // Only ALPHA's final 1-tree ranges over all pairs; the other types'
            // bounds are 1-trees over their sparse candidate graphs.
            const double ceiling = kind.code == CandidateSetCode::ALPHA ? 1.0 : 1.05;
            EXPECT_LE(LowerBound, ceiling * static_cast<double>(optimum)) << kind.name << " seed " << seed;
            EXPECT_GT(LowerBound, 0.8 * static_cast<double>(optimum)) << kind.name << " seed " << seed;
            // Every 1-tree parent is a node of the instance, and only the
            // root of the tree without the special node has none.
            int roots = 0;
            for (int i = 1; i <= n; i++)
                roots += Node(i)->Dad == nullptr ? 1 : 0;
            EXPECT_EQ(roots, 1) << kind.name;
        }
    }
}

TEST_F(CreateCandidatesTest, LargerPointSetsKeepTheirBoundBelowAGoodTour) {
    // With 200 points the bound must stay below a tour built greedily and
    // within a few per cent of it.
    for (const Kind& kind : kKinds) {
        if (kind.code == CandidateSetCode::QUADRANT)
            continue;
        UsePoints(RandomPoints(200, 55));
        CandidateSetKind = kind.code;
        DelaunayPure = kind.pure;
        MaxCandidates = 5;
        CreateCandidates();
        ExpectUsableCandidates(5, kind.name);
        InitialTourAlgorithm = kGreedyTour;
        std::int64_t greedy = GreedyTour();
        EXPECT_LT(LowerBound, static_cast<double>(greedy)) << kind.name;
        EXPECT_GT(LowerBound, 0.75 * static_cast<double>(greedy)) << kind.name;
    }
}

TEST_F(CreateCandidatesTest, ExplicitMatricesHoldTransformedCostsAfterwards) {
    for (int code : {CandidateSetCode::ALPHA, CandidateSetCode::POPMUSIC}) {
        const int n = 9;
        auto pts = RandomPoints(n, 40 + static_cast<std::uint64_t>(code), 500.0);
        std::vector<std::vector<int>> m(n, std::vector<int>(n, 0));
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                m[static_cast<size_t>(i)][static_cast<size_t>(j)] = static_cast<int>(
                    std::lround(std::hypot(pts[static_cast<size_t>(i)][0] - pts[static_cast<size_t>(j)][0],
                                           pts[static_cast<size_t>(i)][1] - pts[static_cast<size_t>(j)][1])));
        UseMatrix(m);
        auto d = DistanceTable();
        const std::int64_t optimum = BruteForceOptimum(d);
        CandidateSetKind = code;
        MaxCandidates = 4;
        CreateCandidates();
        ExpectUsableCandidates(4, code == CandidateSetCode::ALPHA ? "ALPHA" : "POPMUSIC");
        EXPECT_LE(LowerBound, static_cast<double>(optimum));
        EXPECT_GT(LowerBound, 0.8 * static_cast<double>(optimum));
        for (int i = 1; i <= n; i++)
            for (int j = 1; j <= n; j++)
                if (i != j) {
                    std::int64_t expected = d[static_cast<size_t>(i)][static_cast<size_t>(j)] * Precision +
                                            Node(i)->Pi + Node(j)->Pi;
                    EXPECT_EQ(CostFn(Node(i), Node(j)), expected);
                }
    }
}

TEST_F(CreateCandidatesTest, ThreeNodesListEachOtherWithZeroAlpha) {
    for (const Kind& kind : kKinds) {
        UsePoints({{0, 0, 0}, {3, 0, 0}, {0, 4, 0}});
        CandidateSetKind = kind.code;
        DelaunayPure = kind.pure;
        CreateCandidates();
        for (int i = 1; i <= 3; i++) {
            auto cands = Candidates(i);
            ASSERT_EQ(cands.size(), 2u) << kind.name;
            for (auto [to, alpha] : cands) {
                EXPECT_NE(to, i);
                if (kind.code != CandidateSetCode::QUADRANT) {
                    EXPECT_EQ(alpha, 0) << kind.name;
                }
            }
        }
        if (kind.code != CandidateSetCode::QUADRANT) {
            EXPECT_DOUBLE_EQ(LowerBound, 12000.0) << kind.name;
        }
    }
}

TEST_F(CreateCandidatesTest, ScaledMatrixOverflowIsAnEngineError) {
    UseMatrix({{0, 30000000, 1}, {30000000, 0, 1}, {1, 1, 0}});
    EXPECT_THROW(CreateCandidates(), KlsFatalError);
}

TEST_F(CreateCandidatesTest, SubgradientOffKeepsZeroPenalties) {
    UsePoints(RandomPoints(12, 4));
    Subgradient = 0;
    CreateCandidates();
    for (int i = 1; i <= 12; i++)
        EXPECT_EQ(Node(i)->Pi, 0);
    EXPECT_GT(LowerBound, 0.0);
    EXPECT_LE(LowerBound, static_cast<double>(BruteForceOptimum(DistanceTable())));
}

TEST_F(CreateCandidatesTest, TorusNeighboursUseThePlainScanAlsoAfterAMatrixIsStored) {
    // Points near opposite borders of the torus are neighbours; the KD-tree's
    // Euclidean pruning would miss them. Storing a cost matrix resets the
    // weight type, so the choice must follow the distance function.
    struct Case {
        int weight_type;
    };
    for (const Case& c : {Case{WeightTypeCode::TOR_2D}, Case{0}}) {
        const int n = 40, k = 4;
        UsePoints(RandomPoints(n, 33, 100.0));
        GridSize = 100.0;
        WeightType = c.weight_type;
        DistanceFn = Distance_TOR_2D;
        LowerBoundFn = nullptr;
        CandidateSetKind = CandidateSetCode::NEAREST_NEIGHBOR;
        MaxCandidates = k;
        CreateCandidates();
        for (int i = 1; i <= n; i++) {
            std::vector<std::pair<std::int64_t, int>> all;
            for (int j = 1; j <= n; j++)
                if (j != i)
                    all.push_back({DistanceFn(Node(i), Node(j)), j});
            std::sort(all.begin(), all.end());
            const std::int64_t kth = all[static_cast<size_t>(k - 1)].first;
            auto cands = Candidates(i);
            ASSERT_EQ(static_cast<int>(cands.size()), k) << "node " << i;
            for (auto [to, alpha] : cands) {
                EXPECT_EQ(alpha, 2) << "node " << i;
                EXPECT_LE(DistanceFn(Node(i), Node(to)), kth) << "node " << i << " to " << to;
            }
        }
    }
}

// Node 1 is free, the others lie on a cycle of fixed edges (two each): every
// edge out of node 1 is inadmissible, so whatever set is built, node 1 ends
// without candidates, and initialisation must stop there.
TEST_F(CreateCandidatesTest, ANodeWhoseEdgesAreAllInadmissibleEndsInitialisation) {
    struct Case {
        const char* name;
        int kind;
        bool unit_distances;  // no ascent: only tour and fixed edges are offered
        int max_candidates;
        const char* expected;
    };
    const Case cases[] = {
        {"quadrant set", CandidateSetCode::QUADRANT, false, 5, "Node 1 has no candidates"},
        {"tour edges only", CandidateSetCode::ALPHA, true, 5, "Node 1 has no candidates"},
        {"tour edges only, MAX_CANDIDATES 0", CandidateSetCode::ALPHA, true, 0,
         "MAX_CANDIDATES = 0: Node 1 has no candidates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = 6;
        UsePoints(RandomPoints(n, 12));
        CandidateSetKind = c.kind;
        MaxCandidates = c.max_candidates;
        if (c.unit_distances)
            DistanceFn = Distance_ONE;
        for (int i = 2; i <= n; i++) {
            Node(i)->FixedPartner1 = Node(i == n ? 2 : i + 1);
            Node(i)->FixedPartner2 = Node(i == 2 ? n : i - 1);
        }
        for (int i = 1; i <= n; i++)  // an input tour offers node 1 its two edges
            Node(i)->InputTourSuc = Node(i == n ? 1 : i + 1);
        std::string message;
        try {
            CreateCandidates();
        } catch (const KlsFatalError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.expected);
        EXPECT_EQ(CandidateCount(Node(1)->Candidates), 0);
        for (int i = 2; i <= n; i++)
            EXPECT_EQ(CandidateCount(Node(i)->Candidates), 2) << "node " << i;  // its fixed edges
    }
}

// The set-up's pools size themselves from the processors the process may
// use; on one processor or on all, every candidate set, penalty and bound
// comes out the same (2100 nodes: alpha candidates over two source ranges,
// POPMUSIC paths and quadrant searches on several threads).
TEST_F(CreateCandidatesTest, ResultsDoNotDependOnTheProcessorsAvailable) {
    struct Outcome {
        double lower_bound;
        std::vector<int> pi;
        std::vector<std::vector<std::pair<int, int>>> candidates;
        bool operator==(const Outcome&) const = default;
    };
    const auto build = [](const Kind& kind) {
        UsePoints(RandomPoints(2100, 77));
        CandidateSetKind = kind.code;
        InitialPeriod = 20;  // a short ascent: only its sameness counts
        PopmusicSolutions = 4;
        CreateCandidates();
        Outcome out{LowerBound, {}, {}};
        for (int i = 1; i <= Dimension; i++) {
            out.pi.push_back(Node(i)->Pi);
            out.candidates.push_back(Candidates(i));
        }
        return out;
    };
    if (trovane::setup_thread_count() < 2)
        GTEST_SKIP() << "one processor only: nothing to compare";
    for (const Kind& kind : {kKinds[0], kKinds[3], kKinds[4]}) {  // the kinds with pools
        SCOPED_TRACE(kind.name);
        const Outcome on_all = build(kind);
        Outcome on_one;
        {
            const trovane_test::AffinityGuard one(1);
            ASSERT_TRUE(one.restricted());
            ASSERT_EQ(trovane::setup_thread_count(), 1);
            on_one = build(kind);
        }
        EXPECT_TRUE(on_one == on_all);
    }
}

}  // namespace
