// KD-tree construction and the k-nearest search restricted to a quadrant.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

#include "kls/setup/distance.hpp"
#include "kls/candidates/kd_tree.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls {

std::vector<KlsNode*> KDTree;
std::vector<KDNeighbor> KDResult;
int KDResultCount = 0;
std::int64_t KDRadius = INT_MAX;

namespace {

struct KDBox {
    double Min[3];
    double Max[3];
};

std::vector<KDBox> KDBounds;  // by node Id: box of a median's range without it
int KDBucketSize = 1;

bool ThreeD() { return CoordType == CoordTypeCode::THREED_COORDS; }
int Axes() { return ThreeD() ? 3 : 2; }

double Coord(const KlsNode* n, int axis) { return axis == 0 ? n->X : axis == 1 ? n->Y : n->Z; }
void SetCoord(KlsNode* n, int axis, double value) {
    (axis == 0 ? n->X : axis == 1 ? n->Y : n->Z) = value;
}

KDBox EmptyBox() {
    KDBox box;
    for (int a = 0; a < 3; a++) {
        box.Min[a] = std::numeric_limits<double>::max();
        box.Max[a] = -std::numeric_limits<double>::max();
    }
    return box;
}

void Extend(KDBox& box, const KlsNode* n) {
    for (int a = 0; a < 3; a++) {
        box.Min[a] = std::min(box.Min[a], Coord(n, a));
        box.Max[a] = std::max(box.Max[a], Coord(n, a));
    }
}

// Median-of-three quickselect: position k of lo..hi gets its order statistic
// along `axis`, smaller or equal values before it, larger or equal after.
void Select(int lo, int hi, int k, int axis) {
    auto c = [axis](int i) { return Coord(KDTree[static_cast<size_t>(i)], axis); };
    auto swap = [](int i, int j) { std::swap(KDTree[static_cast<size_t>(i)], KDTree[static_cast<size_t>(j)]); };
    while (hi > lo) {
        int m = (lo + hi) / 2;
        if (c(m) < c(lo))
            swap(m, lo);
        if (c(hi) < c(lo))
            swap(hi, lo);
        if (c(hi) < c(m))
            swap(hi, m);
        double pivot = c(m);
        int i = lo, j = hi;
        while (i <= j) {
            while (c(i) < pivot)
                i++;
            while (c(j) > pivot)
                j--;
            if (i <= j) {
                swap(i, j);
                i++;
                j--;
            }
        }
        if (k <= j)
            hi = j;
        else if (k >= i)
            lo = i;
        else
            break;
    }
}

// Which side of the centre quadrant q asks for on `axis`: +1 (>=), -1 (<=).
int QuadrantSign(int q, int axis) {
    if (axis == 2)
        return q <= 4 ? 1 : -1;
    int planar = q > 4 ? q - 4 : q;
    if (axis == 0)
        return planar == 1 || planar == 4 ? 1 : -1;
    return planar == 1 || planar == 2 ? 1 : -1;
}

bool InQuadrant(const KlsNode* p, int q, const KlsNode* c, int axes) {
    if (q == 0)
        return true;
    for (int a = 0; a < axes; a++) {
        if (QuadrantSign(q, a) > 0 ? Coord(p, a) < Coord(c, a) : Coord(p, a) > Coord(c, a))
            return false;
    }
    return true;
}

bool BoxInQuadrant(const KlsNode* root, int q, const KlsNode* c, int axes) {
    if (q == 0)
        return true;
    const KDBox& box = KDBounds[static_cast<size_t>(root->Id)];
    for (int a = 0; a < axes; a++) {
        if (QuadrantSign(q, a) > 0 ? box.Max[a] < Coord(c, a) : box.Min[a] > Coord(c, a))
            return false;
    }
    return true;
}

bool InBuffer(const KlsNode* t) {
    for (int i = 0; i < KDResultCount; i++)
        if (KDResult[static_cast<size_t>(i)].Node == t)
            return true;
    return false;
}

void Keep(KlsNode* t, std::int64_t d, int k) {
    int j = KDResultCount;
    while (j > 0 && KDResult[static_cast<size_t>(j - 1)].Distance > d) {
        if (j < k)
            KDResult[static_cast<size_t>(j)] = KDResult[static_cast<size_t>(j - 1)];
        j--;
    }
    if (j >= k)
        return;
    KDResult[static_cast<size_t>(j)] = KDNeighbor{t, d};
    if (KDResultCount < k)
        KDResultCount++;
    if (KDResultCount == k)
        KDRadius = KDResult[static_cast<size_t>(k - 1)].Distance;
}

}  // namespace

void KDTreePartition(int lo, int hi) {
    while (hi - lo >= KDBucketSize) {
        KDBox box = EmptyBox();
        for (int i = lo; i <= hi; i++)
            Extend(box, KDTree[static_cast<size_t>(i)]);
        double ext[3];
        for (int a = 0; a < 3; a++)
            ext[a] = box.Max[a] - box.Min[a];
        int axis = ext[0] > ext[1] ? 0 : 1;
        if (ThreeD() && ext[2] >= ext[axis])
            axis = 2;
        int mid = (lo + hi) / 2;
        Select(lo, hi, mid, axis);
        KDTree[static_cast<size_t>(mid)]->Axis = static_cast<char>(axis);
        KDTreePartition(lo, mid - 1);
        lo = mid + 1;
    }
}

void KDTreeBounds(int lo, int hi) {
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        KDBox box = EmptyBox();
        for (int i = lo; i <= hi; i++)
            if (i != mid)
                Extend(box, KDTree[static_cast<size_t>(i)]);
        KDBounds[static_cast<size_t>(KDTree[static_cast<size_t>(mid)]->Id)] = box;
        KDTreeBounds(lo, mid - 1);
        lo = mid + 1;
    }
}

void MakeKDTree(int bucket_size) {
    KDBucketSize = std::max(bucket_size, 1);
    KDTree.clear();
    KlsNode* n = HeadNode;
    do {
        KDTree.push_back(n);
        n->Axis = 0;
    } while ((n = n->Suc) != HeadNode);
    KDTreePartition(0, static_cast<int>(KDTree.size()) - 1);
    KDBounds.assign(static_cast<size_t>(Dimension) + 1, EmptyBox());
    KDTreeBounds(0, static_cast<int>(KDTree.size()) - 1);
}

void FreeKDTree() {
    KDTree.clear();
    KDTree.shrink_to_fit();
    KDBounds.clear();
    KDBounds.shrink_to_fit();
    KDResult.clear();
    KDResult.shrink_to_fit();
    KDResultCount = 0;
}

void KDResetSearch(int k) {
    KDResult.assign(static_cast<size_t>(std::max(k, 0)) + 1, KDNeighbor{nullptr, 0});
    KDResultCount = 0;
    KDRadius = INT_MAX;
}

bool InQuadrant2D(const KlsNode* point, int q, const KlsNode* centre) {
    return InQuadrant(point, q, centre, 2);
}
bool InQuadrant3D(const KlsNode* point, int q, const KlsNode* centre) {
    return InQuadrant(point, q, centre, 3);
}
bool BoxInQuadrant2D(const KlsNode* root, int q, const KlsNode* centre) {
    return BoxInQuadrant(root, q, centre, 2);
}
bool BoxInQuadrant3D(const KlsNode* root, int q, const KlsNode* centre) {
    return BoxInQuadrant(root, q, centre, 3);
}

bool BoxSideTest(int q, int side, int axis, double offset) {
    if (q == 0)
        return true;
    if (QuadrantSign(q, axis) > 0)
        return side == 1 || offset >= 0;
    return side == 0 || offset <= 0;
}

namespace {

// The splitting plane's point for the far-side test: a copy of the query
// node with no penalty, made once per query, its coordinates reset for each
// test (a fresh copy per test read the whole node record each time).
struct PlanePoint {
    KlsNode point;
    bool made = false;

    KlsNode* At(const KlsNode* node, int axis, double value) {
        if (!made) {
            point = *node;
            point.Pi = 0;
            made = true;
        }
        point.X = node->X;
        point.Y = node->Y;
        point.Z = node->Z;
        SetCoord(&point, axis, value);
        return &point;
    }
};

void NearestSearch(KlsNode* node, int q, int lo, int hi, int k, PlanePoint& plane) {
    if (k == 0 || node->FixedPartner2 != nullptr || lo > hi)
        return;
    const int axes = Axes();
    const int mid = (lo + hi) / 2;
    KlsNode* t = KDTree[static_cast<size_t>(mid)];
    if (t != node && t->FixedPartner2 == nullptr && IsAdmissibleCandidate(node, t) &&
        InQuadrant(t, q, node, axes) && !InBuffer(t) && !IsCandidate(node, t)) {
        bool skip = LowerBoundFn != nullptr &&
                    static_cast<std::int64_t>(LowerBoundFn(node, t)) - node->Pi - t->Pi > KDRadius;
        if (!skip) {
            std::int64_t d = static_cast<std::int64_t>(DistanceFn(node, t)) * Precision;
            if (d <= KDRadius)
                Keep(t, d, k);
        }
    }
    if (lo >= hi || !BoxInQuadrant(t, q, node, axes))
        return;
    const int axis = t->Axis;
    const double offset = Coord(t, axis) - Coord(node, axis);
    const int near_side = offset >= 0 ? 0 : 1;
    auto search_side = [&](int side) {
        if (side == 0)
            NearestSearch(node, q, lo, mid - 1, k, plane);
        else
            NearestSearch(node, q, mid + 1, hi, k, plane);
    };
    if (BoxSideTest(q, near_side, axis, offset))
        search_side(near_side);
    const int far_side = 1 - near_side;
    if (!BoxSideTest(q, far_side, axis, offset))
        return;
    // The far side is worth a look only when the splitting plane is in reach.
    KlsNode* point = plane.At(node, axis, Coord(t, axis));
    if (LowerBoundFn != nullptr &&
        static_cast<std::int64_t>(LowerBoundFn(node, point)) - node->Pi > KDRadius)
        return;
    // A distance read from the stored matrix knows no point off the nodes.
    if (DistanceFn != Distance_EXPLICIT &&
        static_cast<std::int64_t>(DistanceFn(node, point)) * Precision > KDRadius)
        return;
    search_side(far_side);
}

}  // namespace

void KDTreeNearestSearch(KlsNode* node, int q, int lo, int hi, int k) {
    PlanePoint plane;
    NearestSearch(node, q, lo, hi, k, plane);
}

}  // namespace kls
