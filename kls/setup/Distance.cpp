// Distance, lower-bound and cost functions of the engine.
#include "kls/setup/distance.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "metric/exact_distance.hpp"

namespace kls {

namespace {

// True when b is one of a's two fixed partners; D_Function uses this to give such a pair a base
// distance of zero, so only the two penalties remain.
bool FixedPartners(const KlsNode* a, const KlsNode* b) {
    return b == a->FixedPartner1 || b == a->FixedPartner2;
}

// Scaling happens before any rounding, so every Nint, ceil or floor below rounds the scaled value,
// not the raw coordinate difference.
double Scaled(double d) { return static_cast<double>(Scale) * d; }

// Geographic conversions: DDD.MM to radians with a given pi, decimal
// degrees to radians.
double DdmmToRadians(double c, double pi) {
    // The digits after the point are read as minutes: 12.30 gives deg 12 and 5 * 0.30 / 3 = 0.5,
    // so 12.5 degrees before the pi / 180 step.
    const double deg = std::trunc(c);
    return pi * (deg + 5.0 * (c - deg) / 3.0) / 180.0;
}
// Same minutes rule without the radian step; the GEO and GEO_MEEUS lower bounds compare latitudes
// in these degrees.
double DdmmToDegrees(double c) {
    const double deg = std::trunc(c);
    return deg + 5.0 * (c - deg) / 3.0;
}

// Shortest separation on an axis that wraps at `side`: a difference of 9 on a side of 10 gives
// min(9, 1) = 1. The sign is dropped first, so either node order gives the same value.
double TorusDelta(double d, double side) {
    d = std::fabs(d);
    return std::min(d, side - d);
}

}  // namespace

// --- Stored matrix ---------------------------------------------------------

void AllocateTriangleCostMatrix(int n) {
    // One leading spare entry keeps every row pointer inside the block, so
    // row i starts at (i-1)(i-2)/2 and is indexed from 1.
    const std::size_t entries = static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1) / 2 + 1;
    // Any earlier matrix is freed, so a second call replaces the block; every node's CostRow is
    // reassigned below.
    delete[] CostMatrix;
    // The trailing () value-initializes the block, so every entry reads 0 until filled.
    CostMatrix = new (std::nothrow) int[entries]();
    if (CostMatrix == nullptr)
        FatalError("Out of memory: cost matrix of %d nodes", n);
    for (int i = 1; i <= n; ++i) {
        // Row i uses offsets start+1 .. start+i-1: for i = 2 start is 0 (offset 1), for i = 3
        // start is 1 (offsets 2 and 3). The i > 1 guard keeps i - 2 from wrapping for row 1, and
        // with n = 4 row 4 ends at offset 3 + 3 = 6, the last of the 4*3/2 + 1 = 7 entries.
        const std::size_t start = static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(i > 1 ? i - 2 : 0) / 2;
        NodeAt(i)->CostRow = CostMatrix + start;
    }
}

void AllocateFullCostMatrix(int n) {
    // Row i starts at (i-1)*n and is indexed 1..n, so row n ends at offset (n-1)*n + n = n*n; the
    // extra entry covers that last index.
    const std::size_t entries = static_cast<std::size_t>(n) * static_cast<std::size_t>(n) + 1;
    delete[] CostMatrix;
    CostMatrix = new (std::nothrow) int[entries]();
    if (CostMatrix == nullptr)
        FatalError("Out of memory: cost matrix of %d nodes", n);
    for (int i = 1; i <= n; ++i)
        NodeAt(i)->CostRow = CostMatrix + static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n);
}

int C_Matrix(KlsNode* a, KlsNode* b) { return MatrixCost(a, b); }

int D_Matrix(KlsNode* a, KlsNode* b) {
    // The sum is formed in long long so cost plus both penalties cannot overflow int before
    // SaturateToInt clamps it.
    return SaturateToInt(static_cast<long long>(C_Matrix(a, b)) + a->Pi + b->Pi);
}

int D_Function(KlsNode* a, KlsNode* b) {
    // Fixed partner pairs contribute no distance; other pairs take the raw distance times
    // Precision, computed in 64 bits.
    long long value = FixedPartners(a, b) ? 0 : static_cast<long long>(DistanceFn(a, b)) * Precision;
    value += static_cast<long long>(a->Pi) + b->Pi;
    return SaturateToInt(value);
}

int C_Function(KlsNode* a, KlsNode* b) {
    // With a stored matrix the cost comes straight from PiCostFn and none of the lookups below
    // run.
    if (CostMatrix != nullptr)
        return PiCostFn(a, b);
    // When neighbour costs are marked valid, an edge to a's current successor or predecessor
    // reuses the cost stored on a.
    if (NeighborCostsValid) {
        if (b == a->Suc)
            return a->SucCost;
        if (b == a->Pred)
            return a->PredCost;
    }
    // Walks a candidate array up to its terminating entry with To == nullptr; an absent array
    // counts as no match.
    auto find = [](const KlsCandidate* list, const KlsNode* to, int* cost) {
        if (list == nullptr)
            return false;
        for (; list->To != nullptr; ++list)
            if (list->To == to) {
                *cost = list->Cost;
                return true;
            }
        return false;
    };
    int cost = 0;
    // The edge is looked up from both ends, normal candidates before backbone ones, and the first
    // match's cost is returned.
    if (find(a->Candidates, b, &cost) || find(b->Candidates, a, &cost) ||
        find(a->BackboneCandidates, b, &cost) || find(b->BackboneCandidates, a, &cost))
        return cost;
    // Without a cache every remaining pair is computed on each call.
    if (CostCacheKeys == nullptr)
        return PiCostFn(a, b);
    // A slot keeps only the smaller id: two pairs with that id share a slot
    // only when their larger ids differ by a multiple of the table size,
    // which a table of more than Dimension slots rules out.
    if (CostCacheMask < Dimension)
        FatalError("Assertion failed: the cost cache has more than Dimension slots");
    // Ordering the ids makes (a, b) and (b, a) land in the same slot.
    const int i = std::min(a->Id, b->Id);
    const int j = std::max(a->Id, b->Id);
    // Example with a mask of 1023: ids 3 and 10 give 257 * 3 + 10 = 781, so slot 781; the mask
    // keeps the slot inside the table.
    const std::uint32_t slot =
        (257u * static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(j)) &
        static_cast<std::uint32_t>(CostCacheMask);
    // A hit needs only the stored smaller id to match; on a miss the slot is overwritten with the
    // new pair's value.
    if (CostCacheKeys[slot] == i)
        return CostCacheValues[slot];
    CostCacheKeys[slot] = i;
    return CostCacheValues[slot] = PiCostFn(a, b);
}

// --- Distances ---------------------------------------------------------------

int Distance_EXPLICIT(KlsNode* a, KlsNode* b) {
    // Equal nodes must be answered here because the triangle stores no diagonal entry to read.
    if (a == b)
        return 0;  // the triangle holds no diagonal
    // The row of the larger id holds the smaller id's column: nodes 2 and 5 read row 5 at index 2.
    return a->Id < b->Id ? b->CostRow[a->Id] : a->CostRow[b->Id];
}

int Distance_EUC_2D(KlsNode* a, KlsNode* b) {
    return SaturateToInt(trovane::exact_2d_distance(a->X, a->Y, b->X, b->Y, Scale));
}

int Distance_EUC_3D(KlsNode* a, KlsNode* b) {
    return SaturateToInt(trovane::exact_3d_distance(a->X, a->Y, a->Z, b->X, b->Y, b->Z, Scale));
}

int Distance_MAX_2D(KlsNode* a, KlsNode* b) {
    // Each axis is scaled and rounded on its own, and the larger rounded value is returned.
    return std::max(Nint(Scaled(std::fabs(a->X - b->X))), Nint(Scaled(std::fabs(a->Y - b->Y))));
}

int Distance_MAX_3D(KlsNode* a, KlsNode* b) {
    // Reuses the 2D result and adds the rounded Z difference to the maximum.
    return std::max(Distance_MAX_2D(a, b), Nint(Scaled(std::fabs(a->Z - b->Z))));
}

int Distance_MAN_2D(KlsNode* a, KlsNode* b) {
    // The absolute axis differences are summed first and rounded once after scaling.
    return Nint(Scaled(std::fabs(a->X - b->X) + std::fabs(a->Y - b->Y)));
}

int Distance_MAN_3D(KlsNode* a, KlsNode* b) {
    return Nint(Scaled(std::fabs(a->X - b->X) + std::fabs(a->Y - b->Y) + std::fabs(a->Z - b->Z)));
}

namespace {
double Euclid2(const KlsNode* a, const KlsNode* b) {
    const double dx = a->X - b->X, dy = a->Y - b->Y;
    return std::sqrt(dx * dx + dy * dy);
}
double Euclid3(const KlsNode* a, const KlsNode* b) {
    const double dx = a->X - b->X, dy = a->Y - b->Y, dz = a->Z - b->Z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
}  // namespace

// Scaled Euclidean length rounded up (CEIL) or down (FLOOR) and then truncated to int.
int Distance_CEIL_2D(KlsNode* a, KlsNode* b) { return TruncateToInt(std::ceil(Scaled(Euclid2(a, b)))); }
int Distance_CEIL_3D(KlsNode* a, KlsNode* b) { return TruncateToInt(std::ceil(Scaled(Euclid3(a, b)))); }
int Distance_FLOOR_2D(KlsNode* a, KlsNode* b) { return TruncateToInt(std::floor(Scaled(Euclid2(a, b)))); }
int Distance_FLOOR_3D(KlsNode* a, KlsNode* b) { return TruncateToInt(std::floor(Scaled(Euclid3(a, b)))); }

int Distance_ATT(KlsNode* a, KlsNode* b) {
    const double dx = a->X - b->X, dy = a->Y - b->Y;
    // The squared length is divided by 10 before the root, then scaled and always rounded up.
    return TruncateToInt(std::ceil(Scaled(std::sqrt((dx * dx + dy * dy) / 10.0))));
}

int Distance_GEO(KlsNode* a, KlsNode* b) {
    // This shortened pi is used in the coordinate conversion, so results differ slightly from a
    // conversion with M_PI.
    constexpr double kPi = 3.141592;
    const double lat_a = DdmmToRadians(a->X, kPi), lon_a = DdmmToRadians(a->Y, kPi);
    const double lat_b = DdmmToRadians(b->X, kPi), lon_b = DdmmToRadians(b->Y, kPi);
    // With q1, q2 and q3 the expression inside acos expands to sin(lat_a)sin(lat_b) +
    // cos(lat_a)cos(lat_b)cos(lon_a - lon_b), the cosine of the central angle.
    const double q1 = std::cos(lon_a - lon_b);
    const double q2 = std::cos(lat_a - lat_b);
    const double q3 = std::cos(lat_a + lat_b);
    // The 1.0 is added before the product with Scale and the truncation, so the result is the
    // truncated value of (6378.388 * angle + 1.0) * Scale.
    return TruncateToInt((6378.388 * std::acos(0.5 * ((1.0 + q1) * q2 - (1.0 - q1) * q3)) + 1.0) *
                         Scale);
}

int Distance_GEOM(KlsNode* a, KlsNode* b) {
    // Coordinates here are decimal degrees converted with M_PI, not the DDD.MM form that
    // Distance_GEO reads.
    const double lat1 = a->X / 180.0 * M_PI, lat2 = b->X / 180.0 * M_PI;
    const double dlon = (a->Y - b->Y) / 180.0 * M_PI;
    const double s = std::sin(dlon / 2), c = std::cos(dlon / 2);
    const double t1 = std::cos(lat2) * std::sin(dlon);
    const double t2 = std::sin(lat1 + lat2) * s * s - std::sin(lat1 - lat2) * c * c;
    // y and x expand to the sine and cosine of the central angle, so atan2(y, x) yields the angle
    // without calling acos.
    const double y = std::sqrt(t1 * t1 + t2 * t2);
    const double x = std::cos(lat1 - lat2) * c * c - std::cos(lat1 + lat2) * s * s;
    return TruncateToInt((6378388.0 * std::atan2(y, x) + 1.0) * Scale);
}

double MeeusDistance(double lat1, double lon1, double lat2, double lon2) {
    constexpr double f = 0.0033528131778969143;
    auto sin2 = [](double v) {
        const double s = std::sin(v);
        return s * s;
    };
    const double G = sin2((lat1 - lat2) / 2);
    const double L = sin2((lon1 - lon2) / 2);
    const double F = sin2((lat1 + lat2) / 2);
    const double S = G * (1 - L) + L * (1 - F);
    const double C = (1 - L) * (1 - G) + L * F;
    // For coincident points S is 0, so w is 0 and R = sqrt(S * C) / w would be 0 / 0; both callers
    // return 0 before reaching this.
    const double w = std::atan(std::sqrt(S / C));
    const double R = std::sqrt(S * C) / w;
    // D already carries Scale, so the result is returned unrounded and the callers only apply
    // Nint.
    const double D = 2 * w * 6378.137 * Scale;
    const double H1 = (3 * R - 1) / (2 * C);
    const double H2 = (3 * R + 1) / (2 * S);
    return D * (1 + f * H1 * F * (1 - G) - f * H2 * (1 - F) * G);
}

int Distance_GEO_MEEUS(KlsNode* a, KlsNode* b) {
    // Equal coordinates return 0 before MeeusDistance, whose w would be 0 and divide R by zero.
    if (a->X == b->X && a->Y == b->Y)
        return 0;
    return Nint(MeeusDistance(DdmmToRadians(a->X, M_PI), DdmmToRadians(a->Y, M_PI),
                              DdmmToRadians(b->X, M_PI), DdmmToRadians(b->Y, M_PI)));
}

int Distance_GEOM_MEEUS(KlsNode* a, KlsNode* b) {
    if (a->X == b->X && a->Y == b->Y)
        return 0;
    constexpr double r = M_PI / 180.0;
    // Decimal degrees here, and the result is 1000 times what the same angle gives in
    // Distance_GEO_MEEUS.
    return Nint(1000.0 * MeeusDistance(a->X * r, a->Y * r, b->X * r, b->Y * r));
}

int Distance_TOR_2D(KlsNode* a, KlsNode* b) {
    // Each axis difference wraps at GridSize before the Euclidean length is taken and rounded.
    const double tx = TorusDelta(a->X - b->X, GridSize), ty = TorusDelta(a->Y - b->Y, GridSize);
    return Nint(Scaled(std::sqrt(tx * tx + ty * ty)));
}

int Distance_TOR_3D(KlsNode* a, KlsNode* b) {
    const double tx = TorusDelta(a->X - b->X, GridSize), ty = TorusDelta(a->Y - b->Y, GridSize),
                 tz = TorusDelta(a->Z - b->Z, GridSize);
    return Nint(Scaled(std::sqrt(tx * tx + ty * ty + tz * tz)));
}

namespace {
double XrayDx(const KlsNode* a, const KlsNode* b) {
    const double dx = std::fabs(a->X - b->X);
    // X wraps at 360: a difference of 350 gives min(350, 10) = 10.
    return std::min(dx, std::fabs(dx - 360.0));
}
// Scale * 100 is an integer product, taken in 64 bits.
double XrayFactor() { return static_cast<double>(static_cast<long long>(Scale) * 100); }
}  // namespace

int Distance_XRAY1(KlsNode* a, KlsNode* b) {
    // The largest axis difference, with X wrapped, is multiplied by Scale * 100 and rounded.
    const double d = std::max({XrayDx(a, b), std::fabs(a->Y - b->Y), std::fabs(a->Z - b->Z)});
    return Nint(XrayFactor() * d);
}

int Distance_XRAY2(KlsNode* a, KlsNode* b) {
    // Each axis is divided by its own factor before the maximum, so the dominant axis can differ
    // from Distance_XRAY1.
    const double d = std::max({XrayDx(a, b) / 1.25, std::fabs(a->Y - b->Y) / 1.5,
                               std::fabs(a->Z - b->Z) / 1.15});
    return Nint(XrayFactor() * d);
}

int Distance_SPECIAL(KlsNode* a, KlsNode* b) {
    // The wrap side is fixed at 1000000 and no Scale is applied, unlike Distance_TOR_2D.
    const double tx = TorusDelta(a->X - b->X, 1000000.0), ty = TorusDelta(a->Y - b->Y, 1000000.0);
    return Nint(std::sqrt(tx * tx + ty * ty));
}

int Distance_ONE(KlsNode*, KlsNode*) { return 1; }
int Distance_MISSING(KlsNode*, KlsNode*) { return 10000000; }

namespace {
// Splits a pair of the doubled instance into its first-half node and the
// original that the second-half node copies; false when both lie in the
// same half.
bool SplitHalves(KlsNode* a, KlsNode* b, KlsNode** first, int* original_id) {
    // Ids 1..n form the first half and n+1..2n their copies; with n = 5 the pair (2, 8) gives
    // first = node 2 and original_id 3.
    const int n = DimensionSaved;
    const bool a_low = a->Id <= n, b_low = b->Id <= n;
    if (a_low == b_low)
        return false;
    *first = a_low ? a : b;
    *original_id = (a_low ? b : a)->Id - n;
    return true;
}
}  // namespace

int Distance_Asymmetric(KlsNode* a, KlsNode* b) {
    KlsNode* first = nullptr;
    int original = 0;
    if (!SplitHalves(a, b, &first, &original))
        return LargeCost;
    // A node and its own copy, such as 2 and 7 with n = 5, cost 0 so that the two stay joined.
    if (first->Id == original)
        return 0;
    // Otherwise the cost is the base distance from the first-half node to the node that its
    // partner copies.
    return BaseDistanceFn(first, NodeAt(original));
}

int Matrix_Asymmetric(KlsNode* a, KlsNode* b) {
    KlsNode* first = nullptr;
    int original = 0;
    if (!SplitHalves(a, b, &first, &original))
        return LargeCost;
    if (first->Id == original)
        return 0;
    // Reads the first-half node's full matrix row, so the direction taken depends on which node
    // lies in the first half.
    return first->CostRow[original];
}

int Distance_Precedence(KlsNode* a, KlsNode* b) {
    const int d = BaseDistanceFn(a, b);
    // A negative base distance becomes LargeCost; every other value passes through unchanged.
    return d < 0 ? LargeCost : d;
}

// --- Lower bounds ------------------------------------------------------------

int Bound_EUC_2D(KlsNode* a, KlsNode* b) { return EuclideanBound2D(a, b); }

int Bound_EUC_3D(KlsNode* a, KlsNode* b) {
    return BoundWithPenalties(a, b, EuclideanBoundTerm(static_cast<double>(Scale), a->X - b->X, a->Y - b->Y,
                                                  a->Z - b->Z));
}

int Bound_CEIL_2D(KlsNode* a, KlsNode* b) {
    // A single axis difference is never longer than the Euclidean length, and ceil keeps that
    // order, so the larger per-axis term never exceeds the ceiled scaled length of
    // Distance_CEIL_2D.
    return BoundWithPenalties(a, b, std::max(TruncateToInt(std::ceil(Scaled(std::fabs(a->X - b->X)))),
                                        TruncateToInt(std::ceil(Scaled(std::fabs(a->Y - b->Y))))));
}

int Bound_CEIL_3D(KlsNode* a, KlsNode* b) {
    // The same per-axis maximum, extended to the Z axis.
    return BoundWithPenalties(a, b, std::max({TruncateToInt(std::ceil(Scaled(std::fabs(a->X - b->X)))),
                                         TruncateToInt(std::ceil(Scaled(std::fabs(a->Y - b->Y)))),
                                         TruncateToInt(std::ceil(Scaled(std::fabs(a->Z - b->Z))))}));
}

int Bound_FLOOR_2D(KlsNode* a, KlsNode* b) {
    // Floor form of the per-axis bound, matching the rounding of Distance_FLOOR_2D.
    return BoundWithPenalties(a, b, std::max(TruncateToInt(std::floor(Scaled(std::fabs(a->X - b->X)))),
                                        TruncateToInt(std::floor(Scaled(std::fabs(a->Y - b->Y))))));
}

int Bound_FLOOR_3D(KlsNode* a, KlsNode* b) {
    return BoundWithPenalties(a, b, std::max({TruncateToInt(std::floor(Scaled(std::fabs(a->X - b->X)))),
                                         TruncateToInt(std::floor(Scaled(std::fabs(a->Y - b->Y)))),
                                         TruncateToInt(std::floor(Scaled(std::fabs(a->Z - b->Z))))}));
}

int Bound_ATT(KlsNode* a, KlsNode* b) {
    // Per-axis term in the form of Distance_ATT, with its division by 10 folded into one factor
    // and rounded up like that distance.
    return BoundWithPenalties(a, b, std::max(TruncateToInt(std::ceil(std::fabs(a->X - b->X) * 0.31622 * Scale)),
                                        TruncateToInt(std::ceil(std::fabs(a->Y - b->Y) * 0.31622 * Scale))));
}

int Bound_GEO(KlsNode* a, KlsNode* b) {
    // Only the latitude difference counts, converted from DDD.MM with the same minutes rule as
    // Distance_GEO.
    const double dlat = std::fabs(DdmmToDegrees(a->X) - DdmmToDegrees(b->X));
    // The + 1.0 and the Scale factor match those that Distance_GEO applies before truncating.
    return BoundWithPenalties(a, b, TruncateToInt((dlat * 111.32384840942224 + 1.0) * Scale));
}

int Bound_GEOM(KlsNode* a, KlsNode* b) {
    // Decimal-degree latitude difference, as Distance_GEOM reads it, with the same + 1.0 before
    // Scale.
    return BoundWithPenalties(a, b, TruncateToInt((std::fabs(a->X - b->X) * 111323.87156969607 + 1.0) * Scale));
}

int Bound_GEO_MEEUS(KlsNode* a, KlsNode* b) {
    const double dlat = std::fabs(DdmmToDegrees(a->X) - DdmmToDegrees(b->X));
    // dlat is never negative, so adding 0.5 before truncation rounds to nearest, like the Nint in
    // Distance_GEO_MEEUS.
    return BoundWithPenalties(
        a, b, TruncateToInt(dlat * (Scale * 6378.388 * M_PI / 180.0) * 0.9966471868221031 + 0.5));
}

int Bound_GEOM_MEEUS(KlsNode* a, KlsNode* b) {
    // Decimal-degree form of the same latitude-only bound; the 0.5 again rounds to nearest.
    return BoundWithPenalties(a, b, TruncateToInt(Scale * 6378388.0 * M_PI / 180.0 * std::fabs(a->X - b->X) *
                                                 0.9966471868221031 +
                                             0.5));
}

}  // namespace kls
