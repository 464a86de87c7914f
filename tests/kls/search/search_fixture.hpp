// A small KLS engine instance set up directly, without the readers: points in
// the plane, Euclidean costs in Precision units, nearest-neighbour candidate
// lists and the search storage, for the tests of the search core.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"

namespace kls_search_test {

using kls::KlsNode;

struct Point {
    double x, y;
};

inline std::vector<Point>& Points() {
    static std::vector<Point> points;
    return points;
}

// Integer distance of two nodes (scaled and rounded), without penalties.
inline int Distance(const KlsNode* a, const KlsNode* b) {
    const Point& p = Points()[a->Id];
    const Point& q = Points()[b->Id];
    return static_cast<int>(std::lround(std::hypot(p.x - q.x, p.y - q.y)));
}

// The search cost: distance times Precision plus both penalties.
inline int TestCost(kls::KlsNode* a, kls::KlsNode* b) {
    return Distance(a, b) * kls::Precision + a->Pi + b->Pi;
}

class SearchInstance : public ::testing::Test {
protected:
    kls::FatalErrorFrame frame_;

    void TearDown() override {
        kls::FreeSearchStructures();
        kls::ResetEngineState();
    }

    // n nodes at the given points (index 1..n; index 0 unused), tour 1..n,
    // each node with its `candidates` nearest others as candidates.
    void Build(const std::vector<Point>& points, int candidates, int move_type = 5) {
        using namespace kls;
        const int n = static_cast<int>(points.size()) - 1;
        Points() = points;
        FreeSearchStructures();
        ResetEngineState();
        Dimension = DimensionSaved = BaseDimension = n;
        NodeArray = new KlsNode[n + 1]();
        NodeArraySize = n + 1;
        for (int i = 1; i <= n; ++i) {
            NodeArray[i].Id = i;
            NodeArray[i].Suc = &NodeArray[i % n + 1];
            NodeArray[i].Pred = &NodeArray[(i + n - 2) % n + 1];
        }
        HeadNode = &NodeArray[1];
        ProblemType = ProblemTypeCode::TSP;
        WeightType = WeightTypeCode::EUC_2D;
        Salesmen = 1;
        Precision = 100;
        CostFn = TestCost;
        LowerBoundFn = nullptr;
        PenaltyFn = nullptr;
        MoveType = SubsequentMoveType = move_type;
        MaxSwaps = n;
        MaxBreadth = INT_MAX;
        GainCriterion = 1;
        RestrictedSearch = 0;
        SubsequentPatching = 1;
        PatchingC = PatchingA = 0;
        NonsequentialMoveType = move_type;
        Gain23Enabled = 0;
        Backtracking = 0;
        CurrentTrial = 1;
        TimeLimit = TotalTimeLimit = DBL_MAX;
        StartTime = CpuSeconds();
        Seed = 1;
        AllocateSearchStructures();
        ResetGain23();
        for (int i = 1; i <= n; ++i) {
            std::vector<KlsNode*> others;
            for (int j = 1; j <= n; ++j)
                if (j != i)
                    others.push_back(&NodeArray[j]);
            std::stable_sort(others.begin(), others.end(), [&](KlsNode* a, KlsNode* b) {
                return Distance(&NodeArray[i], a) < Distance(&NodeArray[i], b);
            });
            const int m = std::min<int>(candidates, static_cast<int>(others.size()));
            NodeArray[i].Candidates = new KlsCandidate[m + 1]();
            for (int c = 0; c < m; ++c)
                NodeArray[i].Candidates[c] = {others[c], TestCost(&NodeArray[i], others[c]), c};
        }
    }

    // Relinks the plain tour in the given order of ids (HeadNode = first).
    static void SetTour(const std::vector<int>& ids) {
        using namespace kls;
        const int n = static_cast<int>(ids.size());
        for (int i = 0; i < n; ++i) {
            KlsNode* a = &NodeArray[ids[i]];
            KlsNode* b = &NodeArray[ids[(i + 1) % n]];
            a->Suc = b;
            b->Pred = a;
        }
        HeadNode = &NodeArray[ids[0]];
    }

    // The tour read along Suc from HeadNode; empty when it is not one cycle
    // through every node.
    static std::vector<int> PlainTour() {
        using namespace kls;
        std::vector<int> ids;
        std::vector<bool> seen(Dimension + 1, false);
        KlsNode* t = HeadNode;
        do {
            if (t == nullptr || seen[t->Id] || static_cast<int>(ids.size()) >= Dimension)
                return {};
            seen[t->Id] = true;
            ids.push_back(t->Id);
            if (t->Suc == nullptr || t->Suc->Pred != t)
                return {};
            t = t->Suc;
        } while (t != HeadNode);
        if (static_cast<int>(ids.size()) != Dimension)
            return {};
        return ids;
    }

    static std::int64_t TourLength(const std::vector<int>& ids) {
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < ids.size(); ++i)
            sum += Distance(&kls::NodeArray[ids[i]], &kls::NodeArray[ids[(i + 1) % ids.size()]]);
        return sum;
    }
};

inline std::vector<Point> RandomPoints(int n, std::uint32_t seed, double side = 1000.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, side);
    std::vector<Point> points(n + 1, Point{0, 0});
    for (int i = 1; i <= n; ++i)
        points[i] = {std::floor(u(rng)), std::floor(u(rng))};
    return points;
}

}  // namespace kls_search_test
