// KD-tree construction and the k-nearest search restricted to a quadrant.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "common/processors.hpp"
#include "kls/candidates/compact_bound.hpp"
#include "kls/candidates/kd_tree.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/distance.hpp"
#include "kls/setup/state.hpp"
#include "metric/exact_distance.hpp"

namespace kls {

namespace {

// One tree position: the node, a copy of its coordinates and penalty, and,
// when it is the median of a range, the split axis and the box of the range
// without it. Searches read only these records, in tree order, so a subtree
// lies in one stretch of memory instead of scattered node records.
struct KDEntry {
    double C[3];
    KlsNode* Node;
    int Pi;
    int Axis;
    double Min[3];
    double Max[3];
};

std::vector<KDEntry> Tree;
int KDBucketSize = 1;
bool Compact = false;

// The tree under construction: the partition moves these smaller records.
struct KDPoint {
    double C[3];
    KlsNode* Node;
    int Pi;
};

// Ranges of at least this many positions have their halves built on two
// threads, down to SplitDepth levels, so that at most 2^SplitDepth threads,
// no more than the set-up may run, build at once: the halves are disjoint,
// so the tree is the same as built on one thread.
constexpr int kParallelRange = 1 << 16;
int SplitDepth = 0;

bool ThreeD() { return CoordType == CoordTypeCode::THREED_COORDS; }
int Axes() { return ThreeD() ? 3 : 2; }

void EmptyBox(KDEntry& e) {
    for (int a = 0; a < 3; a++) {
        e.Min[a] = std::numeric_limits<double>::max();
        e.Max[a] = -std::numeric_limits<double>::max();
    }
}

void Extend(KDEntry& box, const double* c) {
    for (int a = 0; a < 3; a++) {
        box.Min[a] = std::min(box.Min[a], c[a]);
        box.Max[a] = std::max(box.Max[a], c[a]);
    }
}

// Median-of-three quickselect: position k of lo..hi gets its order statistic
// along `axis`, smaller or equal values before it, larger or equal after.
void Select(std::vector<KDPoint>& points, int lo, int hi, int k, int axis) {
    auto c = [&points, axis](int i) { return points[static_cast<size_t>(i)].C[axis]; };
    auto swap = [&points](int i, int j) { std::swap(points[static_cast<size_t>(i)], points[static_cast<size_t>(j)]); };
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

// Runs left() on another thread and right() on this one when the range is
// large and shallow enough, else (or when no thread can be started) both
// here, left first.
template <typename Left, typename Right>
void Both(int size, int depth, Left left, Right right) {
    if (size >= kParallelRange && depth < SplitDepth) {
        std::jthread other;
        try {
            other = std::jthread(left);
        } catch (const std::system_error&) {
            left();
        }
        right();
    } else {
        left();
        right();
    }
}

void Partition(std::vector<KDPoint>& points, std::vector<int>& axes, int lo, int hi, int depth) {
    if (hi - lo < KDBucketSize)
        return;
    KDEntry box;
    EmptyBox(box);
    for (int i = lo; i <= hi; i++)
        Extend(box, points[static_cast<size_t>(i)].C);
    double ext[3];
    for (int a = 0; a < 3; a++)
        ext[a] = box.Max[a] - box.Min[a];
    int axis = ext[0] > ext[1] ? 0 : 1;
    if (ThreeD() && ext[2] >= ext[axis])
        axis = 2;
    const int mid = (lo + hi) / 2;
    Select(points, lo, hi, mid, axis);
    axes[static_cast<size_t>(mid)] = axis;
    Both(
        hi - lo + 1, depth, [&points, &axes, lo, mid, depth] { Partition(points, axes, lo, mid - 1, depth + 1); },
        [&points, &axes, mid, hi, depth] { Partition(points, axes, mid + 1, hi, depth + 1); });
}

void Bounds(int lo, int hi, int depth) {
    if (lo > hi)
        return;
    const int mid = (lo + hi) / 2;
    KDEntry& median = Tree[static_cast<size_t>(mid)];
    EmptyBox(median);
    for (int i = lo; i <= hi; i++)
        if (i != mid)
            Extend(median, Tree[static_cast<size_t>(i)].C);
    Both(
        hi - lo + 1, depth, [lo, mid, depth] { Bounds(lo, mid - 1, depth + 1); },
        [mid, hi, depth] { Bounds(mid + 1, hi, depth + 1); });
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

bool InQuadrant(const double* p, int q, const double* c, int axes) {
    if (q == 0)
        return true;
    for (int a = 0; a < axes; a++) {
        if (QuadrantSign(q, a) > 0 ? p[a] < c[a] : p[a] > c[a])
            return false;
    }
    return true;
}

bool BoxInQuadrant(const KDEntry& root, int q, const double* c, int axes) {
    if (q == 0)
        return true;
    for (int a = 0; a < axes; a++) {
        if (QuadrantSign(q, a) > 0 ? root.Max[a] < c[a] : root.Min[a] > c[a])
            return false;
    }
    return true;
}

bool InBuffer(const KDSearch& s, const KlsNode* t) {
    for (int i = 0; i < s.Count; i++)
        if (s.Result[static_cast<size_t>(i)].Node == t)
            return true;
    return false;
}

bool IsPending(const KDSearch& s, const KlsNode* t) {
    return std::find(s.Pending.begin(), s.Pending.end(), t) != s.Pending.end();
}

void Keep(KDSearch& s, KlsNode* t, std::int64_t d, int k) {
    int j = s.Count;
    while (j > 0 && s.Result[static_cast<size_t>(j - 1)].Distance > d) {
        if (j < k)
            s.Result[static_cast<size_t>(j)] = s.Result[static_cast<size_t>(j - 1)];
        j--;
    }
    if (j >= k)
        return;
    s.Result[static_cast<size_t>(j)] = KDNeighbor{t, d};
    if (s.Count < k)
        s.Count++;
    if (s.Count == k)
        s.Radius = s.Result[static_cast<size_t>(k - 1)].Distance;
}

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
        (axis == 0 ? point.X : axis == 1 ? point.Y : point.Z) = value;
        return &point;
    }
};

struct Query {
    KlsNode* Node;
    double C[3];
    int Pi;
    int Q;
    int K;
    KDSearch* Search;
    PlanePoint* Plane;  // the general search's plane point
};

// Bound_EUC_2D / Bound_EUC_3D of the query node and a point, penalties
// included, from coordinates (no edge is fixed when this is used).
template <int Axes>
[[gnu::always_inline]] inline int CompactBound(const Query& qr, const double* p, int pi) {
    const double scale = static_cast<double>(Scale);
    const int term = Axes == 3 ? EuclideanBoundTerm(scale, qr.C[0] - p[0], qr.C[1] - p[1], qr.C[2] - p[2])
                               : EuclideanBoundTerm(scale, qr.C[0] - p[0], qr.C[1] - p[1]);
    return ClampToInt32(static_cast<std::int64_t>(qr.Pi) + pi + static_cast<std::int64_t>(term) * Precision);
}

// Distance_EUC_2D / Distance_EUC_3D of the query node and a point.
template <int Axes>
[[gnu::always_inline]] inline int CompactDistance(const Query& qr, const double* p) {
    return ClampToInt32(Axes == 3 ? trovane::exact_3d_distance(qr.C[0], qr.C[1], qr.C[2], p[0], p[1], p[2], Scale)
                                  : trovane::exact_2d_distance(qr.C[0], qr.C[1], p[0], p[1], Scale));
}

template <int Axes>
[[gnu::always_inline]] inline void CompactVisit(const Query& qr, const KDEntry& e) {
    KDSearch& s = *qr.Search;
    if (e.Node == qr.Node || !InQuadrant(e.C, qr.Q, qr.C, Axes))
        return;
    if (static_cast<std::int64_t>(CompactBound<Axes>(qr, e.C, e.Pi)) - qr.Pi - e.Pi > s.Radius)
        return;
    const std::int64_t d = static_cast<std::int64_t>(CompactDistance<Axes>(qr, e.C)) * Precision;
    if (d <= s.Radius && !InBuffer(s, e.Node) && !IsCandidate(qr.Node, e.Node) && !IsPending(s, e.Node))
        Keep(s, e.Node, d, qr.K);
}

template <int Axes>
bool CompactFarSideInReach(const Query& qr, int axis, double value) {
    double p[3] = {qr.C[0], qr.C[1], qr.C[2]};
    p[axis] = value;
    const KDSearch& s = *qr.Search;
    if (static_cast<std::int64_t>(CompactBound<Axes>(qr, p, 0)) - qr.Pi > s.Radius)
        return false;
    return static_cast<std::int64_t>(CompactDistance<Axes>(qr, p)) * Precision <= s.Radius;
}

void GeneralVisit(const Query& qr, const KDEntry& e) {
    KDSearch& s = *qr.Search;
    KlsNode* node = qr.Node;
    KlsNode* t = e.Node;
    if (t != node && t->FixedPartner2 == nullptr && IsAdmissibleCandidate(node, t) &&
        InQuadrant(e.C, qr.Q, qr.C, Axes()) && !InBuffer(s, t) && !IsCandidate(node, t) && !IsPending(s, t)) {
        bool skip = LowerBoundFn != nullptr &&
                    static_cast<std::int64_t>(LowerBoundFn(node, t)) - node->Pi - t->Pi > s.Radius;
        if (!skip) {
            std::int64_t d = static_cast<std::int64_t>(DistanceFn(node, t)) * Precision;
            if (d <= s.Radius)
                Keep(s, t, d, qr.K);
        }
    }
}

bool GeneralFarSideInReach(const Query& qr, int axis, double value) {
    KlsNode* node = qr.Node;
    KlsNode* point = qr.Plane->At(node, axis, value);
    const KDSearch& s = *qr.Search;
    if (LowerBoundFn != nullptr && static_cast<std::int64_t>(LowerBoundFn(node, point)) - node->Pi > s.Radius)
        return false;
    // A distance read from the stored matrix knows no point off the nodes.
    return DistanceFn == Distance_EXPLICIT ||
           static_cast<std::int64_t>(DistanceFn(node, point)) * Precision <= s.Radius;
}

// Axes 0 selects the general search (node records and the engine's
// functions), 2 or 3 the compact one.
template <int Axes>
void NearestSearch(const Query& qr, int lo, int hi) {
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const KDEntry& e = Tree[static_cast<size_t>(mid)];
        if constexpr (Axes == 0)
            GeneralVisit(qr, e);
        else
            CompactVisit<Axes>(qr, e);
        if (lo >= hi || !BoxInQuadrant(e, qr.Q, qr.C, Axes == 0 ? kls::Axes() : Axes))
            return;
        const int axis = e.Axis;
        const double offset = e.C[axis] - qr.C[axis];
        const int near_side = offset >= 0 ? 0 : 1;
        if (BoxSideTest(qr.Q, near_side, axis, offset)) {
            if (near_side == 0)
                NearestSearch<Axes>(qr, lo, mid - 1);
            else
                NearestSearch<Axes>(qr, mid + 1, hi);
        }
        const int far_side = 1 - near_side;
        if (!BoxSideTest(qr.Q, far_side, axis, offset))
            return;
        // The far side is worth a look only when the splitting plane is in reach.
        bool in_reach = false;
        if constexpr (Axes == 0)
            in_reach = GeneralFarSideInReach(qr, axis, e.C[axis]);
        else
            in_reach = CompactFarSideInReach<Axes>(qr, axis, e.C[axis]);
        if (!in_reach)
            return;
        if (far_side == 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
}

}  // namespace

void KDSearch::Reset(int k) {
    Result.assign(static_cast<size_t>(std::max(k, 0)) + 1, KDNeighbor{nullptr, 0});
    Count = 0;
    Radius = INT_MAX;
}

void MakeKDTree(int bucket_size) {
    KDBucketSize = std::max(bucket_size, 1);
    std::vector<KDPoint> points;
    KlsNode* n = HeadNode;
    do {
        points.push_back(KDPoint{{n->X, n->Y, n->Z}, n, n->Pi});
    } while ((n = n->Suc) != HeadNode);
    const int size = static_cast<int>(points.size());
    std::vector<int> axes(points.size(), 0);
    SplitDepth = 0;
    if (size >= kParallelRange)
        SplitDepth = std::bit_width(static_cast<unsigned>(trovane::setup_thread_count())) - 1;
    Partition(points, axes, 0, size - 1, 0);
    Tree.assign(points.size(), KDEntry{});
    for (size_t i = 0; i < points.size(); i++) {
        KDEntry& e = Tree[i];
        const KDPoint& p = points[i];
        e.C[0] = p.C[0];
        e.C[1] = p.C[1];
        e.C[2] = p.C[2];
        e.Node = p.Node;
        e.Pi = p.Pi;
        e.Axis = axes[i];
    }
    points.clear();
    points.shrink_to_fit();
    Bounds(0, size - 1, 0);
    Compact = ((!ThreeD() && LowerBoundFn == Bound_EUC_2D && DistanceFn == Distance_EUC_2D) ||
               (ThreeD() && LowerBoundFn == Bound_EUC_3D && DistanceFn == Distance_EUC_3D)) &&
              CompactBoundApplies();
}

void FreeKDTree() {
    Tree.clear();
    Tree.shrink_to_fit();
}

int KDTreeSize() { return static_cast<int>(Tree.size()); }

KlsNode* KDTreeNode(int position) { return Tree[static_cast<size_t>(position)].Node; }

bool KDTreeSearchIsCompact() { return Compact; }

void KDTreeNearestSearch(KDSearch& search, KlsNode* node, int q, int k) {
    if (k == 0 || node->FixedPartner2 != nullptr)
        return;
    PlanePoint plane;
    const Query qr{node, {node->X, node->Y, node->Z}, node->Pi, q, k, &search, &plane};
    const int last = static_cast<int>(Tree.size()) - 1;
    if (!Compact)
        NearestSearch<0>(qr, 0, last);
    else if (ThreeD())
        NearestSearch<3>(qr, 0, last);
    else
        NearestSearch<2>(qr, 0, last);
}

void KDTreeInChunks(int chunk_size, const std::function<void(int, int, int)>& plan,
                    const std::function<void(int, int, int)>& apply) {
    const int size = KDTreeSize();
    chunk_size = std::max(chunk_size, 1);
    const int chunks = (size + chunk_size - 1) / chunk_size;
    const int threads = plan ? trovane::setup_thread_count() : 0;
    auto first_of = [chunk_size](int c) { return c * chunk_size; };
    auto last_of = [chunk_size, size](int c) { return std::min(size, (c + 1) * chunk_size); };
    // Plans chunk c on `threads` threads, each over its own stretch.
    auto plan_chunk = [&](int c, std::vector<std::exception_ptr>& errors) {
        std::vector<std::jthread> workers;
        const int first = first_of(c), count = last_of(c) - first;
        for (int t = 0; t < threads; t++) {
            const int a = first + static_cast<int>(static_cast<std::int64_t>(count) * t / threads);
            const int b = first + static_cast<int>(static_cast<std::int64_t>(count) * (t + 1) / threads);
            if (a >= b)
                continue;
            auto stretch = [&plan, &errors, t, c, a, b] {
                try {
                    plan(c % 2, a, b);
                } catch (...) {
                    errors[static_cast<size_t>(t)] = std::current_exception();
                }
            };
            try {
                workers.emplace_back(stretch);
            } catch (const std::system_error&) {
                stretch();  // no thread to be had: plan the stretch here
            }
        }
        return workers;
    };
    auto rethrow = [](const std::vector<std::exception_ptr>& errors) {
        for (const std::exception_ptr& e : errors)
            if (e)
                std::rethrow_exception(e);
    };
    std::vector<std::exception_ptr> errors(static_cast<size_t>(threads));
    if (threads > 0 && chunks > 0) {
        plan_chunk(0, errors).clear();
        rethrow(errors);
    }
    for (int c = 0; c < chunks; c++) {
        std::vector<std::exception_ptr> next_errors(static_cast<size_t>(threads));
        {
            // The next chunk is planned while this one is applied; the
            // workers join when `next` goes, also when apply throws.
            std::vector<std::jthread> next;
            if (threads > 0 && c + 1 < chunks)
                next = plan_chunk(c + 1, next_errors);
            apply(c % 2, first_of(c), last_of(c));
        }
        rethrow(next_errors);
    }
}

void PrefetchAppendReads(const KlsNode* to) {
    __builtin_prefetch(to);
    __builtin_prefetch(&to->X);
    __builtin_prefetch(&to->SubproblemId);
    __builtin_prefetch(&to->InitialTourSuc);
    __builtin_prefetch(&to->SubproblemTourSuc);
}

bool InQuadrant2D(const KlsNode* point, int q, const KlsNode* centre) {
    const double p[3] = {point->X, point->Y, point->Z}, c[3] = {centre->X, centre->Y, centre->Z};
    return InQuadrant(p, q, c, 2);
}
bool InQuadrant3D(const KlsNode* point, int q, const KlsNode* centre) {
    const double p[3] = {point->X, point->Y, point->Z}, c[3] = {centre->X, centre->Y, centre->Z};
    return InQuadrant(p, q, c, 3);
}

bool BoxSideTest(int q, int side, int axis, double offset) {
    if (q == 0)
        return true;
    if (QuadrantSign(q, axis) > 0)
        return side == 1 || offset >= 0;
    return side == 0 || offset <= 0;
}

}  // namespace kls
