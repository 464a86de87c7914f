/*
 * Tests the distance and cost functions on nodes built in memory, without reading a problem file.
 * MakeNodes sets up a node array indexed by id and linked into a ring, with Scale 1 and Precision
 * 100. Each test then sets coordinates, penalties, cost matrices or the cost cache through globals
 * and calls the functions directly. Cases cover rounding in each coordinate metric, agreement with
 * the exact metric, geographic input, penalty-adjusted costs near the 32-bit limit, the cost cache
 * and the asymmetric wrappers.
 */
#include <climits>
#include <string>
#include <vector>

#include "kls/setup/distance.hpp"
#include "metric/exact_distance.hpp"
#include "setup_fixture.hpp"

namespace kls::testing {
namespace {

// Distance functions on hand-made nodes: a small node array without reading
// a file.
class DistanceTest : public EngineSetupTest {
protected:
    void MakeNodes(int n) {
        // Slot 0 is unused, so NodeAt(i) indexes by node id.
        NodeArray = new KlsNode[static_cast<std::size_t>(n) + 1]();
        NodeArraySize = n + 1;
        Dimension = DimensionSaved = BaseDimension = n;
        for (int i = 1; i <= n; ++i) {
            NodeAt(i)->Id = i;
            NodeAt(i)->Suc = NodeAt(i % n + 1);
            NodeAt(i)->Pred = NodeAt(i == 1 ? n : i - 1);
        }
        HeadNode = NodeAt(1);
        Scale = 1;
        Precision = 100;
    }
    static KlsNode* At(int i, double x, double y, double z = 0) {
        KlsNode* node = NodeAt(i);
        node->X = x;
        node->Y = y;
        node->Z = z;
        return node;
    }
};

TEST_F(DistanceTest, CoordinateDistances) {
    MakeNodes(2);
    struct Case {
        const char* name;
        DistanceFunction fn;
        int scale;
        double a[3];
        double b[3];
        int expected;
    };
    // EUC_2D scales 5 by 1000; 2.5 rounds up to 3; MAX_2D takes 3.06 x 10 = 30.6 to 31; MAN_2D
    // takes 4.6 to 5; CEIL and FLOOR of the square root of 2 give 2 and 1; TOR_2D wraps on
    // GridSize, so 10 and 999990 are 20 apart.
    const std::vector<Case> cases = {
        {"EUC_2D", Distance_EUC_2D, 1000, {0, 0, 0}, {3, 4, 0}, 5000},
        {"EUC_2D half up", Distance_EUC_2D, 1, {0, 0, 0}, {2.5, 0, 0}, 3},
        {"EUC_3D", Distance_EUC_3D, 1, {0, 0, 0}, {1, 2, 2}, 3},
        {"MAX_2D", Distance_MAX_2D, 10, {0, 0, 0}, {1.24, -3.06, 0}, 31},
        {"MAX_3D", Distance_MAX_3D, 1, {0, 0, 0}, {1, 2, -7}, 7},
        {"MAN_2D", Distance_MAN_2D, 1, {0, 0, 0}, {1.2, -3.4, 0}, 5},
        {"MAN_3D", Distance_MAN_3D, 1, {0, 0, 0}, {1, 1, 1}, 3},
        {"CEIL_2D", Distance_CEIL_2D, 1, {0, 0, 0}, {1, 1, 0}, 2},
        {"FLOOR_2D", Distance_FLOOR_2D, 1, {0, 0, 0}, {1, 1, 0}, 1},
        {"CEIL_3D", Distance_CEIL_3D, 1, {0, 0, 0}, {1, 1, 1}, 2},
        {"FLOOR_3D", Distance_FLOOR_3D, 1, {0, 0, 0}, {1, 1, 1}, 1},
        {"ATT", Distance_ATT, 1, {0, 0, 0}, {10, 0, 0}, 4},
        {"TOR_2D", Distance_TOR_2D, 1, {10, 0, 0}, {1000000 - 10, 0, 0}, 20},
        {"SPECIAL", Distance_SPECIAL, 1000, {5, 0, 0}, {999995, 0, 0}, 10},
        {"XRAY1", Distance_XRAY1, 1, {350, 0, 0}, {10, 0.1, 0}, 2000},
        {"GEO_MEEUS same", Distance_GEO_MEEUS, 1, {10.3, 20.1, 0}, {10.3, 20.1, 0}, 0},
        {"GEOM_MEEUS same", Distance_GEOM_MEEUS, 1, {10.3, 20.1, 0}, {10.3, 20.1, 0}, 0},
    };
    for (const Case& c : cases) {
        Scale = c.scale;
        GridSize = 1000000.0;
        KlsNode* a = At(1, c.a[0], c.a[1], c.a[2]);
        KlsNode* b = At(2, c.b[0], c.b[1], c.b[2]);
        // Each case runs in both argument orders, so every metric listed must be symmetric.
        EXPECT_EQ(c.fn(a, b), c.expected) << c.name;
        EXPECT_EQ(c.fn(b, a), c.expected) << c.name;
    }
}

TEST_F(DistanceTest, ExactDistancesAgreeWithTheSystemMetric) {
    MakeNodes(2);
    Scale = 1000;
    const double points[][4] = {{0.1, 0.2, 123456.789, 0.001}, {-5, 7.25, 3.125, -0.5}, {1e6, 0, 0, 1e6}};
    for (const auto& p : points) {
        KlsNode* a = At(1, p[0], p[1], p[2]);
        // Point b reuses the same values in rotated order, and the engine at Scale 1000 must equal
        // the exact metric for the same coordinates.
        KlsNode* b = At(2, p[2], p[3], p[0]);
        EXPECT_EQ(Distance_EUC_2D(a, b), trovane::exact_2d_distance(p[0], p[1], p[2], p[3], 1000));
        EXPECT_EQ(Distance_EUC_3D(a, b), trovane::exact_3d_distance(p[0], p[1], p[2], p[2], p[3], p[0], 1000));
    }
}

TEST_F(DistanceTest, GeographicDistancesReadDegreesAndMinutes) {
    MakeNodes(3);
    // 10.30 is 10 degrees 30 minutes: the same point as 10.5 decimal degrees.
    KlsNode* a = At(1, 10.30, 20.0);
    KlsNode* b = At(2, 11.30, 20.0);
    KlsNode* c = At(3, 10.5, 20.0);
    const int geo = Distance_GEO(a, b);
    EXPECT_EQ(geo, 112);  // one degree of latitude, plus the rounding 1
    // c and NodeAt(3) are one node, so zero separation still gives 1.
    EXPECT_EQ(Distance_GEOM(c, NodeAt(3)), 1);
    // Lower bounds stay below the distances they bound.
    EXPECT_LE(Bound_GEO(a, b), geo * Precision);
    EXPECT_LE(Bound_GEO_MEEUS(a, b), Distance_GEO_MEEUS(a, b) * Precision);
}

TEST_F(DistanceTest, CostFunctionsAddPenaltiesAndHonourFixedEdges) {
    MakeNodes(3);
    Scale = 1;
    DistanceFn = Distance_EUC_2D;
    PiCostFn = D_Function;
    KlsNode* a = At(1, 0, 0);
    KlsNode* b = At(2, 3, 4);
    At(3, 6, 8);
    a->Pi = 7;
    b->Pi = -2;
    // Distance times Precision plus both penalties: 5 x 100 + 7 - 2 = 505.
    EXPECT_EQ(D_Function(a, b), 5 * 100 + 7 - 2);
    a->FixedPartner1 = b;
    b->FixedPartner1 = a;
    EXPECT_EQ(D_Function(a, b), 5);  // only the two penalties
    EXPECT_EQ(Bound_EUC_2D(a, b), 5);

    AllocateTriangleCostMatrix(3);
    // A cost lives in the higher id's CostRow at the lower id, so C_Matrix(1, 2) reads
    // NodeAt(2)->CostRow[1].
    NodeAt(2)->CostRow[1] = 11;
    NodeAt(3)->CostRow[1] = 12;
    NodeAt(3)->CostRow[2] = 13;
    EXPECT_EQ(C_Matrix(a, b), 11);
    EXPECT_EQ(C_Matrix(NodeAt(2), NodeAt(3)), 13);
    // D_Matrix adds the penalties to the stored cost without Precision: 11 + 7 - 2 = 16.
    EXPECT_EQ(D_Matrix(a, b), 16);
    EXPECT_EQ(Distance_EXPLICIT(NodeAt(3), NodeAt(1)), 12);
    EXPECT_EQ(Distance_EXPLICIT(a, a), 0);
}

// The workspace keeps every scaled cost at or below 1717986919 so that the
// two node penalties (each within +-214748364) still fit in 32 bits: the sum
// must come out exact at that edge, and never wrap beyond it.
TEST_F(DistanceTest, TransformedCostsAreExactAtTheLargestSafeCost) {
    struct Case {
        int distance;
        int precision;
        int pi_a, pi_b;
        int expected;
    };
    // At Precision 1, 1717986919 + 2 x 214748364 is exactly INT_MAX and 1717986919 - 2 x 214748364
    // is 1288490191; at Precision 100, 1717986900 + 429496728 gives 2147483628.
    const std::vector<Case> cases = {
        {1717986919, 1, 214748364, 214748364, INT_MAX},
        {1717986919, 1, -214748364, -214748364, 1288490191},
        {17179869, 100, 214748364, 214748364, 2147483628},
        {17179869, 100, -214748364, 214748364, 1717986900},
        {1717986919, 2, 0, 0, INT_MAX},  // beyond the safe range: saturates, no wrap
    };
    MakeNodes(2);
    DistanceFn = Distance_EXPLICIT;
    AllocateTriangleCostMatrix(2);
    for (const Case& c : cases) {
        NodeAt(2)->CostRow[1] = c.distance;
        NodeAt(1)->Pi = c.pi_a;
        NodeAt(2)->Pi = c.pi_b;
        Precision = c.precision;
        EXPECT_EQ(D_Function(NodeAt(1), NodeAt(2)), c.expected) << c.distance << " x " << c.precision;
        EXPECT_EQ(D_Function(NodeAt(2), NodeAt(1)), c.expected) << c.distance << " x " << c.precision;
        // Since D_Matrix skips Precision, it agrees with D_Function only when Precision is 1.
        if (c.precision == 1) {
            EXPECT_EQ(D_Matrix(NodeAt(1), NodeAt(2)), c.expected) << c.distance;
        }
    }
}

TEST_F(DistanceTest, CostCacheAnswersBothDirectionsAndReplacesStaleSlots) {
    MakeNodes(4);
    Scale = 1;
    DistanceFn = Distance_EUC_2D;
    PiCostFn = D_Function;
    for (int i = 1; i <= 4; ++i)
        At(i, i * 10.0, 0);
    // Eight slots (at least twice the dimension): slot (257 i + j) mod 8,
    // so (1, 4) and (2, 3) share slot 5.
    std::vector<int> keys(8, 0), values(8, 0);
    CostCacheKeys = keys.data();
    CostCacheValues = values.data();
    CostCacheMask = 7;
    // Adjacent nodes are 10 units apart, so 10 x Precision 100 = 1000.
    EXPECT_EQ(C_Function(NodeAt(1), NodeAt(2)), 1000);
    EXPECT_EQ(C_Function(NodeAt(2), NodeAt(1)), 1000);
    // (4, 1) is stored under the lower id, key 1 in slot 5; (3, 2) then overwrites that slot with
    // key 2, and (1, 4) finds key 2, recomputes 3000 and takes the slot back.
    EXPECT_EQ(C_Function(NodeAt(4), NodeAt(1)), 3000);
    EXPECT_EQ(keys[5], 1);
    EXPECT_EQ(C_Function(NodeAt(3), NodeAt(2)), 1000);
    EXPECT_EQ(keys[5], 2);
    EXPECT_EQ(C_Function(NodeAt(1), NodeAt(4)), 3000);
    EXPECT_EQ(keys[5], 1);
    // Candidate entries answer before the cache.
    KlsCandidate list[2] = {{NodeAt(3), 42, 0}, {nullptr, 0, 0}};
    NodeAt(1)->Candidates = list;
    // Found in node 1's list even though node 1 is the second argument.
    EXPECT_EQ(C_Function(NodeAt(3), NodeAt(1)), 42);
    NodeAt(1)->Candidates = nullptr;
    // The cache and the candidate list point into locals, so the globals are cleared before the
    // test returns.
    CostCacheKeys = CostCacheValues = nullptr;
    CostCacheMask = 0;
}

TEST_F(DistanceTest, AsymmetricWrappers) {
    MakeNodes(4);
    DimensionSaved = 2;
    LargeCost = 999;
    AllocateFullCostMatrix(2);
    NodeAt(1)->CostRow[2] = 5;
    NodeAt(2)->CostRow[1] = 9;
    // With DimensionSaved 2, nodes 3 and 4 map back to 1 and 2. A pair of one low and one high
    // node reads the low node's CostRow at the high node's mapped id, in either order. A node
    // paired with its own image costs 0, and two low or two high nodes cost LargeCost.
    EXPECT_EQ(Matrix_Asymmetric(NodeAt(1), NodeAt(4)), 5);
    EXPECT_EQ(Matrix_Asymmetric(NodeAt(4), NodeAt(1)), 5);
    EXPECT_EQ(Matrix_Asymmetric(NodeAt(2), NodeAt(3)), 9);
    EXPECT_EQ(Matrix_Asymmetric(NodeAt(1), NodeAt(3)), 0);
    EXPECT_EQ(Matrix_Asymmetric(NodeAt(1), NodeAt(2)), 999);
    EXPECT_EQ(Matrix_Asymmetric(NodeAt(3), NodeAt(4)), 999);
    BaseDistanceFn = [](KlsNode* a, KlsNode* b) { return a->Id * 10 + b->Id; };
    // The base function gets the same mapping: (4, 1) becomes base(1, 2) = 12.
    EXPECT_EQ(Distance_Asymmetric(NodeAt(4), NodeAt(1)), 12);
    BaseDistanceFn = [](KlsNode*, KlsNode*) { return -1; };
    // A negative base distance comes back as LargeCost.
    EXPECT_EQ(Distance_Precedence(NodeAt(1), NodeAt(2)), 999);
}

}  // namespace
}  // namespace kls::testing
