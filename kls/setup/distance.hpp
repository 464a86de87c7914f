// Distance and cost functions of the engine: the distance of every
// EDGE_WEIGHT_TYPE, their cheap lower bounds, the cost pairs over a stored
// matrix or through the cost cache, and the cost-matrix layout. The problem
// reader installs them in the function slots of kls/setup/state.hpp; the
// candidate, tour and search code reaches them only through those slots.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>

#include "kls/setup/state.hpp"

namespace kls {

// Saturating conversion of a 64-bit cost to the engine's 32-bit costs.
inline int SaturateToInt(long long value) {
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Cost pairs: C_* is the search cost (node penalties included), D_* the
// transformed cost d * Precision + Pi(a) + Pi(b).
int C_Matrix(KlsNode* a, KlsNode* b);
int D_Matrix(KlsNode* a, KlsNode* b);
int C_Function(KlsNode* a, KlsNode* b);
int D_Function(KlsNode* a, KlsNode* b);

// Distances by EDGE_WEIGHT_TYPE (EXACT_2D / EXACT_3D use the EUC functions).
int Distance_EXPLICIT(KlsNode* a, KlsNode* b);
int Distance_EUC_2D(KlsNode* a, KlsNode* b);
int Distance_EUC_3D(KlsNode* a, KlsNode* b);
int Distance_MAX_2D(KlsNode* a, KlsNode* b);
int Distance_MAX_3D(KlsNode* a, KlsNode* b);
int Distance_MAN_2D(KlsNode* a, KlsNode* b);
int Distance_MAN_3D(KlsNode* a, KlsNode* b);
int Distance_CEIL_2D(KlsNode* a, KlsNode* b);
int Distance_CEIL_3D(KlsNode* a, KlsNode* b);
int Distance_FLOOR_2D(KlsNode* a, KlsNode* b);
int Distance_FLOOR_3D(KlsNode* a, KlsNode* b);
int Distance_GEO(KlsNode* a, KlsNode* b);
int Distance_GEOM(KlsNode* a, KlsNode* b);
int Distance_GEO_MEEUS(KlsNode* a, KlsNode* b);
int Distance_GEOM_MEEUS(KlsNode* a, KlsNode* b);
int Distance_ATT(KlsNode* a, KlsNode* b);
int Distance_TOR_2D(KlsNode* a, KlsNode* b);
int Distance_TOR_3D(KlsNode* a, KlsNode* b);
int Distance_XRAY1(KlsNode* a, KlsNode* b);
int Distance_XRAY2(KlsNode* a, KlsNode* b);
int Distance_SPECIAL(KlsNode* a, KlsNode* b);
// Every listed edge costs 1 / a pair absent from a weighted edge list.
int Distance_ONE(KlsNode* a, KlsNode* b);
int Distance_MISSING(KlsNode* a, KlsNode* b);
// Doubled asymmetric instance through BaseDistanceFn / the stored rows.
int Distance_Asymmetric(KlsNode* a, KlsNode* b);
int Matrix_Asymmetric(KlsNode* a, KlsNode* b);
// Precedence wrapper of SOP and M1-PDTSP: a negative distance is LargeCost.
int Distance_Precedence(KlsNode* a, KlsNode* b);
// Ellipsoid distance of two points given in radians.
double MeeusDistance(double lat1, double lon1, double lat2, double lon2);

// Truncation of a distance to the engine's int32, saturating outside its
// range (the system's problems stay within it); NaN is 0.
inline int TruncateToInt(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT_MAX;
    if (value <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(value);
}

inline int Nint(double value) { return TruncateToInt(value + 0.5); }

// The distance term of Bound_EUC_2D / Bound_EUC_3D from coordinate gaps:
// the largest scaled gap, rounded. Shared with the passes that keep the
// coordinates in compact arrays, so both compute the same value.
// Nint never decreases, so it commutes with max: one rounding instead of
// one per axis, except where a gap is NaN.
inline int EuclideanBoundTerm(double scale, double dx, double dy) {
    const double gx = scale * std::fabs(dx), gy = scale * std::fabs(dy);
    if (std::isnan(gx) || std::isnan(gy))
        return std::max(Nint(gx), Nint(gy));
    return Nint(std::max(gx, gy));
}
inline int EuclideanBoundTerm(double scale, double dx, double dy, double dz) {
    const double gx = scale * std::fabs(dx), gy = scale * std::fabs(dy), gz = scale * std::fabs(dz);
    if (std::isnan(gx) || std::isnan(gy) || std::isnan(gz))
        return std::max({Nint(gx), Nint(gy), Nint(gz)});
    return Nint(std::max({gx, gy, gz}));
}

// Penalties plus bound times Precision, in 64 bits; a fixed edge adds no
// bound.
inline int BoundWithPenalties(const KlsNode* a, const KlsNode* b, long long bound, int precision) {
    long long value = static_cast<long long>(a->Pi) + b->Pi;
    if (b != a->FixedPartner1 && b != a->FixedPartner2)
        value += bound * precision;
    return SaturateToInt(value);
}
inline int BoundWithPenalties(const KlsNode* a, const KlsNode* b, long long bound) {
    return BoundWithPenalties(a, b, bound, Precision);
}

// Bodies of C_Matrix and Bound_EUC_2D, inline so that the searches, which
// ask for them on every closing edge, can skip the call through the slot.
inline int MatrixCost(const KlsNode* a, const KlsNode* b) {
    if (a == b)
        return 0;
    return a->Id < b->Id ? b->CostRow[a->Id] : a->CostRow[b->Id];
}
// With Scale and Precision given, for callers that keep them at hand.
inline int EuclideanBound2D(const KlsNode* a, const KlsNode* b, double scale, int precision) {
    return BoundWithPenalties(a, b, EuclideanBoundTerm(scale, a->X - b->X, a->Y - b->Y), precision);
}
inline int EuclideanBound2D(const KlsNode* a, const KlsNode* b) {
    return EuclideanBound2D(a, b, static_cast<double>(Scale), Precision);
}

// Lower bounds of D_Function from coordinates.
int Bound_EUC_2D(KlsNode* a, KlsNode* b);
int Bound_EUC_3D(KlsNode* a, KlsNode* b);
int Bound_CEIL_2D(KlsNode* a, KlsNode* b);
int Bound_CEIL_3D(KlsNode* a, KlsNode* b);
int Bound_FLOOR_2D(KlsNode* a, KlsNode* b);
int Bound_FLOOR_3D(KlsNode* a, KlsNode* b);
int Bound_ATT(KlsNode* a, KlsNode* b);
int Bound_GEO(KlsNode* a, KlsNode* b);
int Bound_GEOM(KlsNode* a, KlsNode* b);
int Bound_GEO_MEEUS(KlsNode* a, KlsNode* b);
int Bound_GEOM_MEEUS(KlsNode* a, KlsNode* b);

// Cost-matrix layout. Symmetric: the strict lower triangle over `n` nodes;
// node i's CostRow[j] (j < i) is the cost of (i, j). Full: n rows of n
// entries; node i's CostRow[j] (j = 1..n) is the cost of (i, j). Both
// allocate CostMatrix (zero-filled) and set CostRow of nodes 1..n; a
// failing allocation is an engine error.
void AllocateTriangleCostMatrix(int n);
void AllocateFullCostMatrix(int n);

}  // namespace kls
