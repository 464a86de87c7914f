// POPMUSIC candidate set: the union of the edges of many tours, each built by
// recursive partitioning of a random node order around samples and improved
// by 3-opt on paths with fixed ends.
#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "common/processors.hpp"
#include "kls/candidates/candidates.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/setup/distance.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/candidates/geometric_candidates.hpp"
#include "kls/candidates/initial_tour.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"
#include "metric/exact_distance.hpp"

namespace kls {
namespace {

constexpr std::int64_t kNoEdge = INT_MAX;

std::int64_t PopDistance(KlsNode* a, KlsNode* b) {
    if (PiCostFn == D_Function) {
        // D_Function without its penalties is the distance times Precision
        // (0 for a fixed edge) unless the sum saturated: divide only then.
        const bool fixed = b == a->FixedPartner1 || b == a->FixedPartner2;
        const std::int64_t distance = fixed ? 0 : DistanceFn(a, b);
        const std::int64_t value = distance * Precision + a->Pi + b->Pi;
        if (value >= INT_MIN && value <= INT_MAX)
            return distance;
        return (static_cast<std::int64_t>(SaturateToInt(value)) - a->Pi - b->Pi) / Precision;
    }
    return (static_cast<std::int64_t>(PiCostFn(a, b)) - a->Pi - b->Pi) / Precision;
}

// False when a lower bound shows that (a, b) cannot be shorter than `best`.
bool MayBeCloser(KlsNode* a, KlsNode* b, std::int64_t best) {
    if (LowerBoundFn == nullptr)
        return true;
    return (static_cast<std::int64_t>(LowerBoundFn(a, b)) - a->Pi - b->Pi) / Precision < best;
}

// Index (first..last) of the node nearest to `from`, first found on ties.
int Nearest(KlsNode* from, KlsNode* const* nodes, int first, int last) {
    int best_index = first;
    std::int64_t best = INT64_MAX;
    for (int i = first; i <= last; i++) {
        if (!MayBeCloser(from, nodes[i], best))
            continue;
        std::int64_t d = PopDistance(from, nodes[i]);
        if (d < best) {
            best = d;
            best_index = i;
        }
    }
    return best_index;
}

// Coordinates and penalties of every node record, by position in NodeArray:
// the Euclidean passes read them without touching the large records.
struct CompactPoints {
    std::vector<double> x, y, z;
    std::vector<std::int64_t> pi;

    // False when some node of the tour list lies outside NodeArray.
    bool Build() {
        const size_t size = static_cast<size_t>(NodeArraySize);
        x.assign(size, 0.0);
        y.assign(size, 0.0);
        z.assign(size, 0.0);
        pi.assign(size, 0);
        KlsNode* n = HeadNode;
        do {
            if (n < NodeArray || n >= NodeArray + NodeArraySize)
                return false;
            const size_t i = Slot(n);
            x[i] = n->X;
            y[i] = n->Y;
            z[i] = n->Z;
            pi[i] = n->Pi;
        } while ((n = n->Suc) != HeadNode);
        return true;
    }
    static size_t Slot(const KlsNode* n) { return static_cast<size_t>(n - NodeArray); }
};

// Nearest for a plain Euclidean problem (no fixed edges, EUC_2D or EUC_3D
// distances, the matching bound or none): the same bound and distance values
// computed inline from the compact arrays.
template <bool ThreeD, bool Bounded>
int NearestEuclidean(const CompactPoints& points, KlsNode* from, KlsNode* const* nodes, int first, int last) {
    const double scale = static_cast<double>(Scale);
    const std::int64_t scale_int = Scale;
    const std::int64_t precision = Precision;
    const double* px = points.x.data();
    const double* py = points.y.data();
    const double* pz = points.z.data();
    const std::int64_t* ppi = points.pi.data();
    const size_t a = CompactPoints::Slot(from);
    const double fx = px[a], fy = py[a], fz = pz[a];
    const std::int64_t pa = ppi[a];
    int best_index = first;
    std::int64_t best = INT64_MAX;
    for (int i = first; i <= last; i++) {
        const size_t b = CompactPoints::Slot(nodes[i]);
        const std::int64_t pb = ppi[b];
        if constexpr (Bounded) {
            const int term = ThreeD ? EuclideanBoundTerm(scale, fx - px[b], fy - py[b], fz - pz[b])
                                    : EuclideanBoundTerm(scale, fx - px[b], fy - py[b]);
            // Unless the penalised bound saturates, removing the penalties
            // again leaves the term times Precision: no division needed.
            const std::int64_t raw = pa + pb + static_cast<std::int64_t>(term) * precision;
            const std::int64_t unpenalised =
                raw >= INT_MIN && raw <= INT_MAX
                    ? term
                    : (static_cast<std::int64_t>(ClampToInt32(raw)) - pa - pb) / precision;
            if (!(unpenalised < best))
                continue;
        }
        const std::int64_t distance =
            ClampToInt32(ThreeD ? trovane::exact_3d_distance(fx, fy, fz, px[b], py[b], pz[b], scale_int)
                                : trovane::exact_2d_distance(fx, fy, px[b], py[b], scale_int));
        const std::int64_t value = distance * precision + pa + pb;
        const std::int64_t d = value >= INT_MIN && value <= INT_MAX
                                   ? distance
                                   : (static_cast<std::int64_t>(ClampToInt32(value)) - pa - pb) / precision;
        if (d < best) {
            best = d;
            best_index = i;
        }
    }
    return best_index;
}

using NearestFn = int (*)(const CompactPoints& points, KlsNode* from, KlsNode* const* nodes, int first, int last);

// The inline Nearest for the problem, or null where only the general one
// computes the right values; `plain` tells that no edge is fixed or excluded.
NearestFn ChooseNearest(bool plain) {
    if (!plain || PiCostFn != D_Function)
        return nullptr;
    if (DistanceFn == Distance_EUC_2D) {
        if (LowerBoundFn == Bound_EUC_2D)
            return NearestEuclidean<false, true>;
        if (LowerBoundFn == nullptr)
            return NearestEuclidean<false, false>;
    }
    if (DistanceFn == Distance_EUC_3D) {
        if (LowerBoundFn == Bound_EUC_3D)
            return NearestEuclidean<true, true>;
        if (LowerBoundFn == nullptr)
            return NearestEuclidean<true, false>;
    }
    return nullptr;
}

// Scratch arrays of the path optimiser, kept across paths: a solution
// optimises thousands of short paths, and none of them needs to allocate.
struct PathWorkspace {
    // m x m pair costs, kNoEdge when not admissible: 32 bits when every cost
    // fits, so that a path of a hundred nodes keeps its table in the L1 cache.
    std::vector<std::int32_t> dist32;
    std::vector<std::int64_t> dist64;
    std::vector<int> neighbors;           // `width` nearest per node, row-major
    std::vector<int> neighbor_count;      // entries used in each row of `neighbors`
    std::vector<std::int64_t> keys;       // distances of the row being filled
    std::vector<int> tour, pos, succ, pred;
    std::vector<int> best_tour;
    std::vector<int> link_a, link_b, order;  // Apply's relinked cycle
    std::vector<std::uint32_t> seen;         // Apply's visit marks, by stamp
    std::uint32_t stamp = 0;
    std::vector<char> queued;
    std::vector<int> queue;
    std::vector<int> cuts;
    std::vector<double> x, y, z;
    std::vector<std::int64_t> pi;
    std::vector<KlsNode*> original;
};

// Local search on one path with fixed ends, treated as a cycle whose closing
// edge (first end, last end) costs 0 and is never removed. `Cost` is the
// element type of the distance table; every sum is taken in 64 bits.
template <typename Cost>
class PathOptimizer {
public:
    PathOptimizer(int n, KlsNode** path, PathWorkspace& ws, const CompactPoints* points)
        : n_(n), m_(n + 1), path_(path), ws_(ws), tour_(ws.tour), points_(points) {}

    // Fills the distance table and the neighbour lists; false (and nothing
    // else done) when a cost does not fit in `Cost`.
    bool Prepare() {
        std::vector<Cost>& table = Table();
        table.assign(static_cast<size_t>(m_) * m_, 0);
        dist_ = table.data();
        // Without fixed or common edges on the path and without a variant's
        // exclusions every pair of distinct nodes is admissible and removable.
        plain_ = MergeTourFileCount < 2 && Salesmen == 1 &&
                 (ProblemType == ProblemTypeCode::TSP || ProblemType == ProblemTypeCode::HCP ||
                  ProblemType == ProblemTypeCode::HPP);
        for (int i = 0; i < m_ && plain_; i++)
            plain_ = path_[i]->FixedPartner1 == nullptr && path_[i]->FixedPartner2 == nullptr;
        if (plain_ && PiCostFn == D_Function &&
            (DistanceFn == Distance_EUC_2D || DistanceFn == Distance_EUC_3D))
            FillEuclideanDistances();
        else
            for (int i = 0; i < m_; i++)
                for (int j = i + 1; j < m_; j++) {
                    const bool admissible =
                        plain_ ? path_[i] != path_[j] : IsAdmissibleCandidate(path_[i], path_[j]) != 0;
                    Store(i, j, admissible ? PopDistance(path_[i], path_[j]) : kNoEdge);
                }
        if (!fits_)
            return false;
        Store(0, n_, 0);
        FindNeighbors();
        tour_.resize(static_cast<size_t>(m_));
        for (std::vector<int>* v : {&ws_.pos, &ws_.succ, &ws_.pred})
            v->resize(static_cast<size_t>(m_));
        pos_ = ws_.pos.data();
        succ_ = ws_.succ.data();
        pred_ = ws_.pred.data();
        for (int i = 0; i < m_; i++) {
            tour_[static_cast<size_t>(i)] = pos_[i] = i;
            succ_[i] = i + 1 == m_ ? 0 : i + 1;
            pred_[i] = i == 0 ? m_ - 1 : i - 1;
        }
        return true;
    }

    void Run() {
        if (PopmusicTrials == 0)
            PopmusicTrials = m_;
        LocalSearch();
        std::vector<int>& best_tour = ws_.best_tour;
        best_tour = tour_;
        std::int64_t best_cost = CycleCost();
        for (int trial = 2; trial <= PopmusicTrials && m_ >= 6; trial++) {
            if (!DoubleBridge())
                break;
            LocalSearch();
            std::int64_t cost = CycleCost();
            if (cost < best_cost) {
                best_cost = cost;
                best_tour = tour_;
            } else {
                SetTour(best_tour);
            }
        }
        SetTour(best_tour);
        WriteBack();
    }

private:
    // The pair loop of plain Euclidean paths: PopDistance computed as
    // Distance_EUC_2D / Distance_EUC_3D and D_Function do, from coordinates
    // copied out of the node records.
    void FillEuclideanDistances() {
        const bool three_d = DistanceFn == Distance_EUC_3D;
        std::vector<double>&x = ws_.x, &y = ws_.y, &z = ws_.z;
        std::vector<std::int64_t>& pi = ws_.pi;
        x.resize(static_cast<size_t>(m_));
        y.resize(x.size());
        z.resize(x.size());
        pi.resize(x.size());
        for (size_t i = 0; i < x.size(); i++) {
            if (points_ != nullptr) {
                const size_t slot = CompactPoints::Slot(path_[i]);
                x[i] = points_->x[slot];
                y[i] = points_->y[slot];
                z[i] = points_->z[slot];
                pi[i] = points_->pi[slot];
            } else {
                x[i] = path_[i]->X;
                y[i] = path_[i]->Y;
                z[i] = path_[i]->Z;
                pi[i] = path_[i]->Pi;
            }
        }
        const std::int64_t scale = Scale;
        for (int i = 0; i < m_; i++) {
            const size_t a = static_cast<size_t>(i);
            for (int j = i + 1; j < m_; j++) {
                const size_t b = static_cast<size_t>(j);
                std::int64_t d = kNoEdge;
                if (path_[i] != path_[j]) {
                    const std::int64_t distance = ClampToInt32(
                        three_d ? trovane::exact_3d_distance(x[a], y[a], z[a], x[b], y[b], z[b], scale)
                                : trovane::exact_2d_distance(x[a], y[a], x[b], y[b], scale));
                    const std::int64_t value = distance * Precision + pi[a] + pi[b];
                    d = value >= INT_MIN && value <= INT_MAX
                            ? distance
                            : (static_cast<std::int64_t>(ClampToInt32(value)) - pi[a] - pi[b]) / Precision;
                }
                Store(i, j, d);
            }
        }
    }

    std::vector<Cost>& Table() {
        if constexpr (sizeof(Cost) == sizeof(std::int64_t))
            return ws_.dist64;
        else
            return ws_.dist32;
    }

    void Store(int i, int j, std::int64_t d) {
        if (d < std::numeric_limits<Cost>::min() || d > std::numeric_limits<Cost>::max())
            fits_ = false;
        dist_[Index(i, j)] = dist_[Index(j, i)] = static_cast<Cost>(d);
    }

    // The `width` nearest of each node in order of distance, ties in index
    // order, by insertion into a short list. The scan starts after the node
    // itself: on paths that follow a tour the nearest come first, so few
    // later nodes get into the list; the (distance, index) order of the list
    // makes the result independent of the scan order.
    void FindNeighbors() {
        width_ = std::max(std::min(PopmusicMaxNeighbors, m_ - 1), 0);
        const int width = width_;
        ws_.neighbors.resize(static_cast<size_t>(m_) * static_cast<size_t>(width));
        ws_.neighbor_count.resize(static_cast<size_t>(m_));
        ws_.keys.resize(static_cast<size_t>(width));
        neighbors_ = ws_.neighbors.data();
        neighbor_count_ = ws_.neighbor_count.data();
        std::int64_t* keys = ws_.keys.data();
        for (int i = 0; i < m_; i++) {
            int* list = neighbors_ + static_cast<size_t>(i) * static_cast<size_t>(width);
            int size = 0;
            // A full list takes only a node before its last entry.
            std::int64_t limit = width == 0 ? INT64_MIN : INT64_MAX;
            int limit_index = -1;
            const Cost* row = dist_ + Index(i, 0);
            const int closing = i == 0 ? n_ : i == n_ ? 0 : -1;
            int j = i;
            for (int step = 1; step < m_; step++) {
                if (++j == m_)
                    j = 0;
                const std::int64_t d = row[j];
                if (d > limit || (d == limit && j > limit_index) || d == kNoEdge || j == closing)
                    continue;
                int at = size;
                while (at > 0 && (keys[at - 1] > d || (keys[at - 1] == d && list[at - 1] > j)))
                    at--;
                if (size < width)
                    size++;
                for (int k = size - 1; k > at; k--) {
                    list[k] = list[k - 1];
                    keys[k] = keys[k - 1];
                }
                list[at] = j;
                keys[at] = d;
                if (size == width) {
                    limit = keys[width - 1];
                    limit_index = list[width - 1];
                }
            }
            neighbor_count_[i] = size;
        }
    }

    std::span<const int> Neighbors(int i) const {
        return {neighbors_ + static_cast<size_t>(i) * static_cast<size_t>(width_),
                static_cast<size_t>(neighbor_count_[i])};
    }

    size_t Index(int i, int j) const { return static_cast<size_t>(i) * m_ + j; }
    std::int64_t D(int i, int j) const { return dist_[Index(i, j)]; }
    bool IsClosing(int i, int j) const { return (i == 0 && j == n_) || (i == n_ && j == 0); }
    bool Removable(int i, int j) const {
        return !IsClosing(i, j) && (plain_ || !FixedOrCommon(path_[i], path_[j]));
    }
    int Succ(int i) const { return succ_[i]; }
    int Pred(int i) const { return pred_[i]; }
    int Step(int i, bool forward) const { return forward ? Succ(i) : Pred(i); }
    // Steps from a to b in the given direction.
    int Distance(int a, int b, bool forward) const {
        const int pa = pos_[a], pb = pos_[b];
        const int steps = forward ? pb - pa : pa - pb;
        return steps < 0 ? steps + m_ : steps;
    }

    void SetTour(const std::vector<int>& order) {
        if (&order != &tour_)
            tour_ = order;
        for (int i = 0; i < m_; i++)
            pos_[tour_[static_cast<size_t>(i)]] = i;
        int prev = tour_[static_cast<size_t>(m_ - 1)];
        for (int i = 0; i < m_; i++) {
            const int cur = tour_[static_cast<size_t>(i)];
            succ_[prev] = cur;
            pred_[cur] = prev;
            prev = cur;
        }
    }

    std::int64_t CycleCost() const {
        std::int64_t cost = 0;
        for (int i = 0; i < m_; i++)
            cost += D(tour_[static_cast<size_t>(i)], tour_[static_cast<size_t>(i + 1 == m_ ? 0 : i + 1)]);
        return cost;
    }

    // Replaces the removed edges by the added ones; false (and no change)
    // when the result would not be one cycle.
    bool Apply(const int (*removed)[2], const int (*added)[2], int count) {
        std::vector<int>& a = ws_.link_a;
        std::vector<int>& b = ws_.link_b;
        a.assign(pred_, pred_ + m_);
        b.assign(succ_, succ_ + m_);
        auto unlink = [&](int x, int y) {
            if (a[static_cast<size_t>(x)] == y)
                a[static_cast<size_t>(x)] = -1;
            else if (b[static_cast<size_t>(x)] == y)
                b[static_cast<size_t>(x)] = -1;
        };
        auto link = [&](int x, int y) {
            if (a[static_cast<size_t>(x)] == -1)
                a[static_cast<size_t>(x)] = y;
            else
                b[static_cast<size_t>(x)] = y;
        };
        for (int e = 0; e < count; e++) {
            unlink(removed[e][0], removed[e][1]);
            unlink(removed[e][1], removed[e][0]);
        }
        for (int e = 0; e < count; e++) {
            link(added[e][0], added[e][1]);
            link(added[e][1], added[e][0]);
        }
        // One walk of m steps from node 0 must come back to it without
        // meeting a node twice.
        std::vector<std::uint32_t>& seen = ws_.seen;
        if (seen.size() < static_cast<size_t>(m_) || ++ws_.stamp == 0) {
            seen.assign(std::max(seen.size(), static_cast<size_t>(m_)), 0);
            ws_.stamp = 1;
        }
        const std::uint32_t stamp = ws_.stamp;
        std::vector<int>& order = ws_.order;
        order.resize(static_cast<size_t>(m_));
        int prev = -1, cur = 0;
        for (int steps = 0; steps < m_; steps++) {
            if (seen[static_cast<size_t>(cur)] == stamp)
                return false;
            seen[static_cast<size_t>(cur)] = stamp;
            order[static_cast<size_t>(steps)] = cur;
            int next = a[static_cast<size_t>(cur)] != prev ? a[static_cast<size_t>(cur)]
                                                           : b[static_cast<size_t>(cur)];
            if (next < 0)
                return false;
            prev = cur;
            cur = next;
        }
        if (cur != 0)
            return false;
        tour_.swap(order);
        SetTour(tour_);
        return true;
    }

    // First improving 2-opt or 3-opt move from t1; applied when found.
    bool Improve(int t1, int (&touched)[6], int& touched_count) {
        for (int side = 0; side < 2; side++) {
            const bool fwd = side == 0;
            const int t2 = Step(t1, fwd);
            if (!Removable(t1, t2))
                continue;
            const std::int64_t g1 = D(t1, t2);
            for (int t3 : Neighbors(t1)) {
                if (D(t1, t3) >= g1)
                    break;
                if (t3 == t2)
                    continue;
                for (int variant = 0; variant < 2; variant++) {
                    // variant 0: t4 follows t3 as t2 follows t1; 1: the other neighbour.
                    const int t4 = Step(t3, variant == 0 ? fwd : !fwd);
                    if (t4 == t1 || t4 == t2 || !Removable(t3, t4))
                        continue;
                    const std::int64_t g2 = g1 - D(t1, t3) + D(t3, t4);
                    // The tour changes only when a move is applied, and then
                    // the search returns: the span to test t5 against is fixed.
                    const int span = variant == 0 ? Distance(t2, t3, fwd) : Distance(t3, t1, fwd);
                    if (variant == 0 && g2 - D(t4, t2) > 0) {
                        const int removed[2][2] = {{t1, t2}, {t3, t4}};
                        const int added[2][2] = {{t1, t3}, {t4, t2}};
                        if (Apply(removed, added, 2)) {
                            touched[0] = t1;
                            touched[1] = t2;
                            touched[2] = t3;
                            touched[3] = t4;
                            touched_count = 4;
                            return true;
                        }
                    }
                    for (int t5 : Neighbors(t4)) {
                        const std::int64_t g3 = g2 - D(t4, t5);
                        if (g3 <= 0)
                            break;
                        if (t5 == t3 || t5 == t4)
                            continue;
                        int choices[2];
                        int count = 0;
                        if (variant == 0) {
                            // Path t2..t3, t1..t4: t6 is t5's next node towards t4.
                            if (Distance(t2, t5, fwd) <= span) {
                                if (t5 != t3)
                                    choices[count++] = Step(t5, fwd);
                            } else {
                                choices[count++] = Step(t5, !fwd);
                            }
                        } else {
                            // t5 must lie on the cycle t3..t1 closed by (t1, t3).
                            if (Distance(t3, t5, fwd) > span)
                                continue;
                            if (t5 != t1)
                                choices[count++] = Step(t5, fwd);
                            if (t5 != t3)
                                choices[count++] = Step(t5, !fwd);
                        }
                        for (int c = 0; c < count; c++) {
                            const int t6 = choices[c];
                            if (t6 == t4 || t6 == t2 || !Removable(t5, t6))
                                continue;
                            if (g3 + D(t5, t6) - D(t6, t2) <= 0)
                                continue;
                            const int removed[3][2] = {{t1, t2}, {t3, t4}, {t5, t6}};
                            const int added[3][2] = {{t1, t3}, {t4, t5}, {t6, t2}};
                            if (Apply(removed, added, 3)) {
                                touched[0] = t1;
                                touched[1] = t2;
                                touched[2] = t3;
                                touched[3] = t4;
                                touched[4] = t5;
                                touched[5] = t6;
                                touched_count = 6;
                                return true;
                            }
                        }
                    }
                }
            }
        }
        return false;
    }

    void LocalSearch() {
        std::vector<char>& queued = ws_.queued;
        std::vector<int>& queue = ws_.queue;
        queued.assign(static_cast<size_t>(m_), 1);
        queue.assign(tour_.begin(), tour_.end());
        int touched[6];
        int touched_count = 0;
        for (size_t head = 0; head < queue.size(); head++) {
            const int t1 = queue[head];
            queued[static_cast<size_t>(t1)] = 0;
            if (!Improve(t1, touched, touched_count))
                continue;
            for (int k = 0; k < touched_count; k++) {
                const int t = touched[k];
                if (!queued[static_cast<size_t>(t)]) {
                    queued[static_cast<size_t>(t)] = 1;
                    queue.push_back(t);
                }
            }
            if (head > static_cast<size_t>(4 * m_)) {
                // Keep the queue short on long runs.
                queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head) + 1);
                head = static_cast<size_t>(-1);
            }
        }
    }

    // Random double bridge over four distinct removable edges; false when
    // the path has too few of them.
    bool DoubleBridge() {
        std::vector<int>& cuts = ws_.cuts;
        cuts.clear();
        for (int attempts = 0; attempts < 16 * m_ && cuts.size() < 4; attempts++) {
            int p = static_cast<int>(NextRandom() % static_cast<uint32_t>(m_));
            int a = tour_[static_cast<size_t>(p)], b = tour_[static_cast<size_t>((p + 1) % m_)];
            if (Removable(a, b) && std::find(cuts.begin(), cuts.end(), p) == cuts.end())
                cuts.push_back(p);
        }
        if (cuts.size() < 4)
            return false;
        std::sort(cuts.begin(), cuts.end());
        // Segments after each cut: A = (c3, c0], B = (c0, c1], C = (c1, c2], D = (c2, c3];
        // the new cycle is A C B D.
        std::vector<int>& order = ws_.order;
        order.clear();
        auto append = [&](int from, int to) {  // positions from+1 .. to, cyclic
            for (int p = (from + 1) % m_;; p = (p + 1) % m_) {
                order.push_back(tour_[static_cast<size_t>(p)]);
                if (p == to)
                    break;
            }
        };
        append(cuts[3], cuts[0]);
        append(cuts[1], cuts[2]);
        append(cuts[0], cuts[1]);
        append(cuts[2], cuts[3]);
        tour_.swap(order);
        SetTour(tour_);
        return true;
    }

    // Back into the path, from the first end to the last, the closing edge
    // last. The ends stay where they are and are not written: a path that
    // runs beside its neighbours shares them.
    void WriteBack() {
        std::vector<KlsNode*>& original = ws_.original;
        original.assign(path_, path_ + m_);
        const bool forward = Succ(0) != n_;
        int cur = Step(0, forward);
        for (int i = 1; i < n_; i++) {
            path_[i] = original[static_cast<size_t>(cur)];
            cur = Step(cur, forward);
        }
    }

    int n_, m_;
    KlsNode** path_;
    PathWorkspace& ws_;
    std::vector<int>& tour_;
    const CompactPoints* points_;  // coordinates by node record, or null
    // Data of the workspace arrays, set by Prepare.
    Cost* dist_ = nullptr;
    int *pos_ = nullptr, *succ_ = nullptr, *pred_ = nullptr;
    int *neighbors_ = nullptr, *neighbor_count_ = nullptr;
    bool fits_ = true;  // every cost stored so far fits in `Cost`
    int width_ = 0;       // row length of the neighbour lists
    bool plain_ = false;  // every pair of distinct path nodes admissible and removable
};

// `points`, when given, holds the coordinates of every node record.
void OptimizePath(int count, KlsNode** path, PathWorkspace& ws, const CompactPoints* points = nullptr) {
    if (count < 3)
        return;
    PathOptimizer<std::int32_t> narrow(count, path, ws, points);
    if (narrow.Prepare()) {
        narrow.Run();
        return;
    }
    PathOptimizer<std::int64_t> wide(count, path, ws, points);
    if (wide.Prepare())
        wide.Run();
}

// True when every path of the build takes the plain Euclidean route of the
// optimiser: no fixed or common edges, no variant's exclusions, EUC_2D or
// EUC_3D distances through D_Function.
bool PlainEuclidean() {
    if (MergeTourFileCount >= 2 || Salesmen != 1 || PiCostFn != D_Function ||
        (DistanceFn != Distance_EUC_2D && DistanceFn != Distance_EUC_3D) ||
        (ProblemType != ProblemTypeCode::TSP && ProblemType != ProblemTypeCode::HCP &&
         ProblemType != ProblemTypeCode::HPP))
        return false;
    KlsNode* n = HeadNode;
    do {
        if (n->FixedPartner1 != nullptr || n->FixedPartner2 != nullptr)
            return false;
    } while ((n = n->Suc) != HeadNode);
    return true;
}

// Calls work(t) for t = 0 .. threads - 1, t = 0 on the calling thread, and
// returns when every call has returned; the first exception thrown is
// thrown again then. A share whose thread cannot be started runs on the
// calling thread: the shares are independent, so the result is the same.
template <typename Work>
void RunOnThreads(int threads, const Work& work) {
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto guarded = [&](int t) {
        try {
            work(t);
        } catch (...) {
            const std::scoped_lock lock(failure_mutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        std::vector<int> here = {0};
        for (int t = 1; t < threads; t++) {
            try {
                helpers.emplace_back(guarded, t);
            } catch (const std::system_error&) {
                here.push_back(t);
            }
        }
        for (const int t : here)
            guarded(t);
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Runs the path optimiser for the candidate-set build. Paths handed to
// Defer share at most their ends, whose nodes no optimisation moves. On a
// plain Euclidean problem whose search draws no random numbers
// (POPMUSIC_TRIALS = 1) an optimisation reads only coordinates and its own
// path and writes only the path, so those paths run side by side: each
// result depends on its own path alone.
class PathRunner {
public:
    explicit PathRunner(bool plain_euclidean) : workspaces_(1), nearest_(ChooseNearest(plain_euclidean)) {
        if (plain_euclidean) {
            if (points_.Build())
                compact_ = &points_;
            else
                nearest_ = nullptr;
            if (PopmusicTrials == 1)
                threads_ = trovane::setup_thread_count();
        }
    }

    int Nearest(KlsNode* from, KlsNode* const* nodes, int first, int last) const {
        return nearest_ != nullptr ? nearest_(points_, from, nodes, first, last) : kls::Nearest(from, nodes, first, last);
    }

    void Optimize(int count, KlsNode** path) { OptimizePath(count, path, workspaces_[0], compact_); }

    void Defer(int count, KlsNode** path) {
        if (threads_ <= 1)
            Optimize(count, path);
        else if (count >= 3)
            tasks_.push_back({path, count});
    }

    // Runs every deferred path and returns when all are done.
    void Flush() {
        const int threads = std::min(threads_, static_cast<int>(tasks_.size()));
        if (threads <= 1) {
            for (const Task& task : tasks_)
                Optimize(task.count, task.path);
            tasks_.clear();
            return;
        }
        if (workspaces_.size() < static_cast<size_t>(threads))
            workspaces_.resize(static_cast<size_t>(threads));
        std::atomic<size_t> next{0};
        RunOnThreads(threads, [&](int t) {
            for (size_t i; (i = next.fetch_add(1)) < tasks_.size();)
                OptimizePath(tasks_[i].count, tasks_[i].path, workspaces_[static_cast<size_t>(t)], compact_);
        });
        tasks_.clear();
    }

    // Calls fill(lo, hi) on consecutive ranges covering first..last - 1, side
    // by side when the inline nearest search makes each call read nothing
    // but the compact arrays and the range is long enough to be worth it.
    template <typename Fill>
    void ForRanges(int first, int last, const Fill& fill) const {
        constexpr int kMinRange = 4096;
        const int length = last - first;
        const int threads = nearest_ == nullptr ? 1 : std::min(threads_, length / kMinRange);
        if (threads <= 1) {
            fill(first, last);
            return;
        }
        RunOnThreads(threads, [&](int t) {
            const auto bound = [&](int k) {
                return first + static_cast<int>(static_cast<std::int64_t>(length) * k / threads);
            };
            fill(bound(t), bound(t + 1));
        });
    }

private:
    struct Task {
        KlsNode** path;
        int count;
    };
    std::vector<PathWorkspace> workspaces_;  // one per thread, the first for the caller
    std::vector<Task> tasks_;
    CompactPoints points_;
    const CompactPoints* compact_ = nullptr;  // points_ once built
    NearestFn nearest_;
    int threads_ = 1;
};

void RecursiveTour(int count, KlsNode** path, int sample_size, PathRunner& runner) {
    if (count <= 2)
        return;
    const int s = std::max(sample_size, 1);
    if (static_cast<std::int64_t>(s) * s >= count) {
        // Nothing below reads this path again before the runner's Flush.
        runner.Defer(count, path);
        return;
    }
    std::vector<KlsNode*> copy(path, path + count + 1);
    std::swap(copy[1], copy[static_cast<size_t>(runner.Nearest(copy[0], copy.data(), 1, count - 1))]);
    std::swap(copy[2],
              copy[static_cast<size_t>(runner.Nearest(copy[static_cast<size_t>(count)], copy.data(), 2, count - 1))]);
    for (int i = 3; i <= s; i++) {
        int j = i + static_cast<int>(NextRandom() % static_cast<uint32_t>(count - i));
        std::swap(copy[static_cast<size_t>(i)], copy[static_cast<size_t>(j)]);
    }
    std::swap(copy[2], copy[static_cast<size_t>(s)]);
    std::vector<KlsNode*> sample;
    sample.push_back(copy[0]);
    for (int i = 1; i <= s; i++)
        sample.push_back(copy[static_cast<size_t>(i)]);
    sample.push_back(copy[static_cast<size_t>(count)]);
    runner.Optimize(s + 1, sample.data());

    // Every inner node joins the group of its nearest sample node.
    std::vector<std::pair<int, KlsNode*>> groups(static_cast<size_t>(count - 1));
    runner.ForRanges(1, count, [&](int lo, int hi) {
        for (int i = lo; i < hi; i++) {
            KlsNode* v = path[i];
            int owner = -1;
            for (int j = 1; j <= s; j++)
                if (sample[static_cast<size_t>(j)] == v)
                    owner = j;
            if (owner < 0)
                owner = runner.Nearest(v, sample.data(), 1, s);
            groups[static_cast<size_t>(i - 1)] = {owner, v};
        }
    });
    // Stable order by group: a counting sort over the owners 1..s.
    std::vector<int> group_start(static_cast<size_t>(s) + 2, 0);
    for (const auto& g : groups)
        group_start[static_cast<size_t>(g.first) + 1]++;
    for (int j = 1; j <= s + 1; j++)
        group_start[static_cast<size_t>(j)] += group_start[static_cast<size_t>(j) - 1];
    std::vector<std::pair<int, KlsNode*>> sorted(groups.size());
    for (const auto& g : groups)
        sorted[static_cast<size_t>(group_start[static_cast<size_t>(g.first)]++)] = g;
    groups.swap(sorted);
    for (int i = 1; i < count; i++)
        path[i] = groups[static_cast<size_t>(i - 1)].second;
    for (int start = 1; start < count;) {
        int end = start;
        while (end + 1 < count &&
               groups[static_cast<size_t>(end)].first == groups[static_cast<size_t>(start - 1)].first)
            end++;
        RecursiveTour(end - start + 1, path + start - 1, s, runner);
        start = end + 1;
    }
}

}  // namespace

void POPMUSIC_OptimizePath(int count, KlsNode** path) {
    PathWorkspace ws;
    OptimizePath(count, path, ws);
}

void POPMUSIC_RecursiveTour(int count, KlsNode** path, int sample_size) {
    PathRunner runner(false);
    RecursiveTour(count, path, sample_size, runner);
}

void CreatePOPMUSICCandidateSet(int32_t k) {
    if (TraceLevel >= 2)
        PrintTrace("Creating POPMUSIC candidate set ...\n");
    AddTourEdgeCandidates();
    if (MaxCandidates == 0) {
        KlsNode* n = HeadNode;
        do {
            if (n->Candidates == nullptr)
                FatalError("MAX_CANDIDATES = 0: No candidates");
        } while ((n = n->Suc) != HeadNode);
        return;
    }
    {
        // One walk tour to start from; the algorithm setting is restored on
        // every path.
        struct Restore {
            int saved = InitialTourAlgorithm;
            ~Restore() { InitialTourAlgorithm = saved; }
        } restore;
        InitialTourAlgorithm = kWalkTour;
        ConstructInitialTour();
    }
    const size_t size = static_cast<size_t>(Dimension) + 1;
    std::vector<KlsNode*> tour_suc(size, nullptr);
    std::vector<char> chained(size, 0);
    bool any_chained = false;
    KlsNode* n = HeadNode;
    do {
        tour_suc[n->Id] = n->Suc;
        if (FixedOrCommon(n, n->Pred)) {
            chained[n->Id] = 1;
            any_chained = true;
        }
    } while ((n = n->Suc) != HeadNode);

    const int s = std::max(PopmusicSampleSize, 1);
    std::int64_t best_cost = INT64_MAX;
    std::vector<KlsNode*> list;
    PathRunner runner(PlainEuclidean());
    for (int solution = 1; solution <= PopmusicSolutions; solution++) {
        list.clear();
        n = HeadNode;
        do {
            if (!chained[n->Id])
                list.push_back(n);
        } while ((n = tour_suc[n->Id]) != HeadNode);
        if (list.empty())
            break;
        int m = static_cast<int>(list.size());
        for (int i = 2; i <= m; i++) {
            int j = static_cast<int>(NextRandom() % static_cast<uint32_t>(i));
            std::swap(list[static_cast<size_t>(i - 1)], list[static_cast<size_t>(j)]);
        }
        list.push_back(list[0]);
        RecursiveTour(m, list.data(), s, runner);
        runner.Flush();
        if (any_chained) {
            std::vector<KlsNode*> full;
            for (int i = 0; i < m; i++) {
                KlsNode* head = list[static_cast<size_t>(i)];
                full.push_back(head);
                for (KlsNode* x = tour_suc[head->Id]; chained[x->Id] && x != head; x = tour_suc[x->Id])
                    full.push_back(x);
            }
            list = full;
            m = static_cast<int>(list.size());
            list.push_back(list[0]);
        }
        const int block = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(s) * s, m));
        auto optimise_blocks = [&] {
            if (block < 3)
                return;
            for (int i = 0; i + block <= m; i += block)
                runner.Defer(block, list.data() + i);
            runner.Flush();
            // The last block overlaps the ones before it.
            if (m % block != 0)
                runner.Optimize(block, list.data() + (m - block));
        };
        optimise_blocks();
        std::rotate(list.begin(), list.begin() + block / 2, list.begin() + m);
        list[static_cast<size_t>(m)] = list[0];
        optimise_blocks();

        std::int64_t cost = 0;
        for (int i = 0; i < m; i++)
            cost += PopDistance(list[static_cast<size_t>(i)], list[static_cast<size_t>(i + 1)]);
        for (int i = 0; i < m; i++) {
            KlsNode* a = list[static_cast<size_t>(i)];
            KlsNode* b = list[static_cast<size_t>(i + 1)];
            AppendCandidate(a, b, PiCostFn(a, b), 1);
            AppendCandidate(b, a, PiCostFn(a, b), 1);
        }
        if (cost < best_cost) {
            best_cost = cost;
            if (PopmusicInitialTour && InitialTourFileName.empty())
                for (int i = 0; i < m; i++)
                    list[static_cast<size_t>(i)]->InitialTourSuc = list[static_cast<size_t>(i + 1)];
        }
    }
    NormalizeCandidateSet();
    if (k > 0)
        TrimCandidates(k);
    AddTourEdgeCandidates();
    if (MaxCandidatesSymmetric)
        SymmetrizeCandidates();
}

}  // namespace kls
