// Sets up a small KLS engine state directly (points or an explicit matrix,
// parameter defaults as the parameter and problem readers leave them), and
// brute-force references for the candidate and tour tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "kls/candidates/candidates.hpp"
#include "kls/setup/distance.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/candidates/initial_tour.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"

namespace kls_test {

using Point = std::array<double, 3>;

// Fixture that owns the engine's global state for one test: a test installs an instance with
// UsePoints or UseMatrix, both of which start from Defaults, then calls engine functions and
// checks results with the brute-force helpers below. TearDown clears the globals again, so no node
// array, heap or random state carries over to the next test.
class EngineTest : public ::testing::Test {
protected:
    // Undoes what Defaults set up. These are the same three calls Defaults makes first, so a test
    // that never installs an instance still leaves the engine empty.
    void TearDown() override {
        kls::ResetEngineState();
        kls::HeapFree();
        kls::ResetRandom();
    }

    // Rebuilds the engine from nothing for n nodes. Several values scale with n. For n = 3:
    // AscentCandidates = MaxCandidates = 2, Excess = 1/3 and InitialPeriod = 100. For n = 2100:
    // AscentCandidates = 50, MaxCandidates = 5 and InitialPeriod = 1050.
    static void Defaults(int n) {
        using namespace kls;
        ResetEngineState();
        HeapFree();
        ResetRandom();
        AscentCandidates = std::min(50, n - 1);
        CandidateSetKind = CandidateSetCode::ALPHA;
        DelaunayPure = 0;
        Excess = 1.0 / n;
        ExtraCandidates = 0;
        ExtraCandidateSetType = CandidateSetCode::QUADRANT;
        InitialPeriod = n < 200 ? 100 : n / 2;
        InitialStepSize = 1;
        InitialTourAlgorithm = kWalkTour;
        InitialTourFraction = 1.0;
        KickType = 0;
        Kicks = 1;
        MaxCandidates = std::min(5, n - 1);
        MaxCandidatesSymmetric = 0;
        MaxTrials = n;
        MergeTourFileCount = 0;
        Optimum = INT64_MIN;
        PopmusicInitialTour = 0;
        PopmusicMaxNeighbors = 5;
        PopmusicSampleSize = 10;
        PopmusicSolutions = 50;
        PopmusicTrials = 1;
        Precision = 100;
        Salesmen = 1;
        Subgradient = 1;
        SubproblemSize = 0;
        TraceLevel = 0;
        ProblemType = ProblemTypeCode::TSP;
        MtspObjective = -1;
        Seed = 1;
        CurrentTrial = 0;
        BetterCost = INT64_MAX;
        Dimension = DimensionSaved = BaseDimension = n;
        // Holds n + 1 value-initialised nodes, so every pointer field starts null. Nodes are
        // addressed by id 1..n, and slot 0 is never filled.
        NodeArray = new KlsNode[static_cast<size_t>(n) + 1]();
        NodeArraySize = n + 1;
        for (int i = 1; i <= n; i++) {
            KlsNode* node = &NodeArray[i];
            node->Id = node->FileId = i;
            node->Latest = 2147483647.0;
            // Links the nodes into the tour 1, 2, …, n with Pred as the reverse. For n = 3, node
            // 3's Suc and node 1's Pred close the cycle, so TourIds on an untouched instance
            // returns {1, 2, 3}.
            node->Suc = &NodeArray[i == n ? 1 : i + 1];
            node->Pred = &NodeArray[i == 1 ? n : i - 1];
        }
        HeadNode = &NodeArray[1];
        // The heap is sized for the n nodes just created, and HeapFree in TearDown or the next
        // Defaults releases it.
        HeapCreate(n);
    }

    // EXACT_2D / EXACT_3D points at the given scale.
    static void UsePoints(const std::vector<Point>& points, bool three_d = false, int scale = 1000) {
        using namespace kls;
        const int n = static_cast<int>(points.size());
        // Defaults runs first, so coordinates and functions from an earlier instance are replaced.
        // points[0] becomes node 1.
        Defaults(n);
        for (int i = 1; i <= n; i++) {
            NodeArray[i].X = points[static_cast<size_t>(i - 1)][0];
            NodeArray[i].Y = points[static_cast<size_t>(i - 1)][1];
            NodeArray[i].Z = points[static_cast<size_t>(i - 1)][2];
        }
        Scale = scale;
        // The flag selects the weight type, coordinate type, distance function and bound function
        // together. Z is copied in both cases and is 0 for 2-D RandomPoints.
        WeightType = three_d ? WeightTypeCode::EUC_3D : WeightTypeCode::EUC_2D;
        CoordType = three_d ? CoordTypeCode::THREED_COORDS : CoordTypeCode::TWOD_COORDS;
        DistanceFn = three_d ? Distance_EUC_3D : Distance_EUC_2D;
        LowerBoundFn = three_d ? Bound_EUC_3D : Bound_EUC_2D;
        PiCostFn = D_Function;
        CostFn = C_Function;
    }

    // EXPLICIT symmetric matrix (diagonal ignored).
    static void UseMatrix(const std::vector<std::vector<int>>& m) {
        using namespace kls;
        const int n = static_cast<int>(m.size());
        Defaults(n);
        // Only the strict lower triangle is stored: row i holds columns j < i, taken from
        // m[i-1][j-1]. The upper triangle and diagonal of m are never read, so an asymmetric m
        // silently uses its lower half.
        AllocateTriangleCostMatrix(n);
        for (int i = 2; i <= n; i++)
            for (int j = 1; j < i; j++)
                NodeArray[i].CostRow[j] = m[static_cast<size_t>(i - 1)][static_cast<size_t>(j - 1)];
        Scale = 1;
        WeightType = WeightTypeCode::EXPLICIT;
        CoordType = CoordTypeCode::NO_COORDS;
        DistanceFn = Distance_EXPLICIT;
        // A matrix has no coordinates, so no geometric bound function applies.
        LowerBoundFn = nullptr;
        PiCostFn = D_Matrix;
        CostFn = C_Matrix;
    }

    // Points into NodeArray, so it is invalid once the next Defaults or TearDown replaces the
    // array.
    static kls::KlsNode* Node(int id) { return &kls::NodeArray[id]; }

    // d(i, j) of the problem for ids 1..n (before any matrix scaling).
    static std::vector<std::vector<std::int64_t>> DistanceTable() {
        // Builds an (n+1)×(n+1) table indexed by node id. Row 0, column 0 and the diagonal stay 0.
        // Each entry comes from whatever DistanceFn is installed at call time, so tests take it
        // before CreateCandidates transforms a stored matrix.
        const int n = kls::Dimension;
        std::vector<std::vector<std::int64_t>> d(static_cast<size_t>(n) + 1,
                                                 std::vector<std::int64_t>(static_cast<size_t>(n) + 1, 0));
        for (int i = 1; i <= n; i++)
            for (int j = 1; j <= n; j++)
                if (i != j)
                    d[static_cast<size_t>(i)][static_cast<size_t>(j)] = kls::DistanceFn(Node(i), Node(j));
        return d;
    }

    // Optimal tour length by dynamic programming over subsets (n <= 12).
    static std::int64_t BruteForceOptimum(const std::vector<std::vector<std::int64_t>>& d) {
        // Uses subset dynamic programming. best[mask][k] is the shortest path that starts at node
        // 1, visits exactly the nodes in mask and ends at node k + 2. The table has 2^(n-1) × n
        // entries: n = 12 gives 2048 × 12. For n = 3, full = 4 and masks 1..3 are filled. The
        // result is the minimum of best[3][k] + d[k+2][1].
        const int n = static_cast<int>(d.size()) - 1;
        const int full = 1 << (n - 1);
        // The value is a quarter of the maximum, so adding one distance to an unreached entry
        // cannot overflow before the minimum discards it.
        const std::int64_t inf = INT64_MAX / 4;
        std::vector<std::vector<std::int64_t>> best(static_cast<size_t>(full),
                                                    std::vector<std::int64_t>(static_cast<size_t>(n), inf));
        // Node 1 is the start; bit k stands for node k + 2.
        for (int k = 0; k < n - 1; k++)
            best[static_cast<size_t>(1 << k)][static_cast<size_t>(k)] = d[1][static_cast<size_t>(k + 2)];
        for (int mask = 1; mask < full; mask++)
            for (int k = 0; k < n - 1; k++) {
                std::int64_t here = best[static_cast<size_t>(mask)][static_cast<size_t>(k)];
                // Skips states that are unreached or whose end node is not in the mask. Masks grow
                // only upward, so each state is final by the time it is read.
                if (here >= inf || !(mask & (1 << k)))
                    continue;
                for (int j = 0; j < n - 1; j++)
                    if (!(mask & (1 << j))) {
                        std::int64_t& next = best[static_cast<size_t>(mask | (1 << j))][static_cast<size_t>(j)];
                        next = std::min(next, here + d[static_cast<size_t>(k + 2)][static_cast<size_t>(j + 2)]);
                    }
            }
        std::int64_t result = inf;
        for (int k = 0; k < n - 1; k++)
            result = std::min(result, best[static_cast<size_t>(full - 1)][static_cast<size_t>(k)] +
                                          d[static_cast<size_t>(k + 2)][1]);
        return result;
    }

    // The node ids around the Pred/Suc list from HeadNode; empty when the
    // links do not form one cycle through every node in both directions.
    static std::vector<int> TourIds() {
        // Walks Dimension steps from HeadNode. It rejects a null node, a repeated id, or a Suc
        // whose Pred does not point back. After the walk it must stand on HeadNode again, so a
        // shorter cycle or a tail both give an empty vector.
        std::vector<int> ids;
        std::vector<char> seen(static_cast<size_t>(kls::Dimension) + 1, 0);
        kls::KlsNode* n = kls::HeadNode;
        for (int i = 0; i < kls::Dimension; i++) {
            if (n == nullptr || seen[static_cast<size_t>(n->Id)] || n->Suc == nullptr || n->Suc->Pred != n)
                return {};
            seen[static_cast<size_t>(n->Id)] = 1;
            ids.push_back(n->Id);
            n = n->Suc;
        }
        if (n != kls::HeadNode)
            return {};
        return ids;
    }

    static std::int64_t TourDistance(const std::vector<int>& ids,
                                     const std::vector<std::vector<std::int64_t>>& d) {
        // Counts the closing edge from the last id back to the first. An empty list gives 0,
        // because the loop body never runs.
        std::int64_t sum = 0;
        for (size_t i = 0; i < ids.size(); i++)
            sum += d[static_cast<size_t>(ids[i])][static_cast<size_t>(ids[(i + 1) % ids.size()])];
        return sum;
    }

    // Candidate (to id, alpha) pairs of a node.
    static std::vector<std::pair<int, int>> Candidates(int id) {
        std::vector<std::pair<int, int>> out;
        // The candidate array ends with an entry whose To is null. A node with no array at all
        // yields an empty vector.
        if (kls::KlsCandidate* c = Node(id)->Candidates)
            for (; c->To != nullptr; c++)
                out.emplace_back(c->To->Id, c->Alpha);
        return out;
    }

    static std::set<std::pair<int, int>> CandidateEdges() {
        // Stores each edge as (smaller id, larger id), so an edge listed by both ends counts once.
        // Alphas are dropped.
        std::set<std::pair<int, int>> edges;
        for (int i = 1; i <= kls::Dimension; i++)
            for (auto [to, alpha] : Candidates(i))
                edges.insert({std::min(i, to), std::max(i, to)});
        return edges;
    }

    // Constructed with each fixture object and destroyed after TearDown has run, so it spans every
    // engine call a test makes.
    kls::FatalErrorFrame frame_;
};

// Deterministic pseudo-random points in [0, size)^2 (or ^3).
inline std::vector<Point> RandomPoints(int n, std::uint64_t seed, double size = 1000.0,
                                       bool three_d = false) {
    std::vector<Point> points;
    // The multiply-and-add mixes the seed. Seed 0 still starts from state 1 rather than 0, and the
    // same seed always gives the same points.
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ULL + 1;
    auto next = [&s] {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        // Three shift-xor steps advance the state. The scrambled product keeps its top 53 bits and
        // is scaled into [0, 1).
        return static_cast<double>((s * 0x2545F4914F6CDD1DULL) >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < n; i++) {
        // Draws x, then y, then z when three_d is set. 3-D sets therefore share only their first
        // point's x and y with the 2-D set of the same seed.
        double x = next() * size, y = next() * size, z = three_d ? next() * size : 0.0;
        points.push_back({x, y, z});
    }
    return points;
}

}  // namespace kls_test
