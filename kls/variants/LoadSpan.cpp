// Load-span structures of the one-commodity pickup-and-delivery problem: the
// prefix loads of the current tour in a minimum and a maximum segment tree,
// so that the span a k-opt move would produce is answered with range
// queries instead of a walk of the tour.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/variants/variant_walk.hpp"
#include "kls/variants/variants.hpp"

namespace kls {

namespace {

using namespace variant_walk;

int leaves = 0;                // n: the problem nodes
int depth = 0;                 // 2^depth >= n
std::vector<int> min_tree, max_tree;
std::vector<int> prefix;       // prefix[k]: load after the k-th problem node

bool Active() { return ProblemType == ProblemTypeCode::ONE_PDTSP; }

int Leaf(int k) { return (1 << depth) + k - 1; }

// Minimum (or maximum) of prefix[lo .. hi]; lo may be 0 (the empty prefix).
std::int64_t RangeExtreme(int lo, int hi, bool maximum) {
    std::int64_t best = maximum ? INT64_MIN : INT64_MAX;
    auto take = [&](std::int64_t v) { best = maximum ? std::max(best, v) : std::min(best, v); };
    if (lo == 0) {
        take(0);
        lo = 1;
    }
    if (lo > hi)
        return best;
    const std::vector<int>& tree = maximum ? max_tree : min_tree;
    int l = Leaf(lo) - 1, r = Leaf(hi) + 1;
    while (l / 2 != r / 2) {
        if (l % 2 == 0)
            take(tree[static_cast<std::size_t>(l + 1)]);
        if (r % 2 == 1)
            take(tree[static_cast<std::size_t>(r - 1)]);
        l /= 2;
        r /= 2;
    }
    return best;
}

// Cut position of a removed edge: the smaller position of its ends, or n for
// the edge that joins the last and the first position.
int CutPosition(const KlsNode* a, const KlsNode* b) {
    const int i = a->LoadIndex, j = b->LoadIndex;
    if (std::abs(i - j) == leaves - 1 && leaves > 2)
        return leaves;
    return std::min(i, j);
}

// Span of the move that keeps head and tail and places the middle segments
// in reverse order, each in its own direction.
int ReversedOrderSpan(std::vector<int> cuts) {
    std::qsort(cuts.data(), cuts.size(), sizeof(int), CompareInts);
    std::vector<LoadSegment> segments;
    for (std::size_t i = cuts.size() - 1; i >= 1; --i)
        if (cuts[i - 1] + 1 <= cuts[i])
            segments.push_back({cuts[i - 1] + 1, cuts[i], false});
    return OnePDTSP_SegmentLoadSpan(cuts.front(), segments.data(),
                                    static_cast<int>(segments.size()), cuts.back() + 1);
}

// Span of the sequential 5-opt move removing (t1, t2), (t3, t4), ...,
// (t9, t10) and adding (t2, t3), (t4, t5), ..., (t10, t1): the order and
// direction of the middle segments follow from the added edges. INT_MAX when
// the edges do not form one tour.
int FiveOptSpan(KlsNode* const t[10]) {
    struct Cut {
        int position;
        KlsNode* low;   // end of the stretch that ends at the cut
        KlsNode* high;  // start of the stretch that follows it
    };
    Cut cuts[5];
    for (int i = 0; i < 5; ++i) {
        KlsNode* a = t[2 * i];
        KlsNode* b = t[2 * i + 1];
        const int p = CutPosition(a, b);
        const bool a_low = a->LoadIndex == p;
        cuts[i] = {p, a_low ? a : b, a_low ? b : a};
    }
    std::sort(cuts, cuts + 5, [](const Cut& x, const Cut& y) { return x.position < y.position; });
    for (int i = 1; i < 5; ++i)
        if (cuts[i].position == cuts[i - 1].position)
            return INT_MAX;
    auto partner = [&](const KlsNode* x) -> KlsNode* {
        for (int i = 0; i < 10; ++i)
            if (t[i] == x)
                return i % 2 == 1 ? t[(i + 1) % 10] : t[(i + 9) % 10];
        return nullptr;
    };
    // Middle segment j (1 .. 4) runs from cuts[j-1].high to cuts[j].low.
    LoadSegment order[4];
    bool used[5] = {false, false, false, false, false};
    KlsNode* at = cuts[0].low;
    int count = 0;
    for (;;) {
        KlsNode* next = partner(at);
        if (next == cuts[4].high)
            break;
        int found = 0;
        bool reversed = false;
        for (int j = 1; j <= 4 && found == 0; ++j) {
            if (next == cuts[j - 1].high)
                found = j;
            else if (next == cuts[j].low)
                found = j, reversed = true;
        }
        if (found == 0 || used[found] || count == 4)
            return INT_MAX;
        used[found] = true;
        order[count++] = {cuts[found - 1].position + 1, cuts[found].position, reversed};
        at = reversed ? cuts[found - 1].high : cuts[found].low;
    }
    if (count != 4)
        return INT_MAX;
    return OnePDTSP_SegmentLoadSpan(cuts[0].position, order, 4, cuts[4].position + 1);
}

}  // namespace

int CompareInts(const void* a, const void* b) {
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return (x > y) - (x < y);
}

void OnePDTSP_AllocateTrees(int n) {
    if (!Active())
        return;
    leaves = std::max(n, 1);
    depth = 1;
    while ((1 << depth) < leaves)
        ++depth;
    min_tree.assign(static_cast<std::size_t>(1) << (depth + 1), 0);
    max_tree.assign(static_cast<std::size_t>(1) << (depth + 1), 0);
    prefix.assign(static_cast<std::size_t>(leaves) + 1, 0);
}

void OnePDTSP_AllocateTrees() { OnePDTSP_AllocateTrees(BaseDimension); }

void OnePDTSP_BuildLoadTrees() {
    if (!Active())
        return;
    if (leaves != BaseDimension || prefix.empty())
        OnePDTSP_AllocateTrees(BaseDimension);
    int k = 0;
    std::int64_t load = 0;
    auto place = [&](KlsNode* n) {
        if (n->Id > BaseDimension || k >= leaves)
            return;
        ++k;
        load += n->Demand;
        const int value = static_cast<int>(std::clamp<std::int64_t>(load, INT_MIN, INT_MAX));
        for (KlsNode* x : {n, Twin(n)}) {
            x->LoadIndex = k;
            x->PrefixLoad = value;
        }
        prefix[static_cast<std::size_t>(k)] = value;
    };
    place(DepotNode);
    const bool forward = ForwardFrom(DepotNode);
    for (KlsNode* n = Step(DepotNode, forward); n != DepotNode; n = Step(n, forward))
        if (IsProblemNode(n))
            place(n);
    for (int i = 1; i <= leaves; ++i) {
        min_tree[static_cast<std::size_t>(Leaf(i))] = prefix[static_cast<std::size_t>(i)];
        max_tree[static_cast<std::size_t>(Leaf(i))] = prefix[static_cast<std::size_t>(i)];
    }
    for (int i = (1 << depth) - 1; i >= 1; --i) {
        const auto l = static_cast<std::size_t>(2 * i), r = l + 1;
        min_tree[static_cast<std::size_t>(i)] = std::min(min_tree[l], min_tree[r]);
        max_tree[static_cast<std::size_t>(i)] = std::max(max_tree[l], max_tree[r]);
    }
}

int OnePDTSP_SegmentLoadSpan(int head_end, const LoadSegment* segments, int count,
                             int tail_start) {
    std::int64_t low = RangeExtreme(1, head_end, false);
    std::int64_t high = RangeExtreme(1, head_end, true);
    if (tail_start <= leaves) {
        low = std::min(low, RangeExtreme(tail_start, leaves, false));
        high = std::max(high, RangeExtreme(tail_start, leaves, true));
    }
    std::int64_t load = prefix[static_cast<std::size_t>(head_end)];
    for (int i = 0; i < count; ++i) {
        const LoadSegment& s = segments[i];
        const std::int64_t before = prefix[static_cast<std::size_t>(s.First - 1)];
        const std::int64_t after = prefix[static_cast<std::size_t>(s.Last)];
        if (!s.Reversed) {
            const std::int64_t shift = load - before;
            low = std::min(low, RangeExtreme(s.First, s.Last, false) + shift);
            high = std::max(high, RangeExtreme(s.First, s.Last, true) + shift);
        } else {
            // Traversed backwards the loads are load + after - prefix[y] for
            // y = Last - 1 down to First - 1.
            low = std::min(low, load + after - RangeExtreme(s.First - 1, s.Last - 1, true));
            high = std::max(high, load + after - RangeExtreme(s.First - 1, s.Last - 1, false));
        }
        load += after - before;
    }
    return static_cast<int>(std::clamp<std::int64_t>(high - low, INT_MIN, INT_MAX));
}

int OnePDTSP_LoadSpan3Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6) {
    if (!Active() || SwapCount > 0)
        return Capacity;
    return ReversedOrderSpan({CutPosition(t1, t2), CutPosition(t3, t4), CutPosition(t5, t6)});
}

int OnePDTSP_LoadSpan4Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6, KlsNode* t7, KlsNode* t8) {
    if (!Active() || SwapCount > 0)
        return Capacity;
    return ReversedOrderSpan({CutPosition(t1, t2), CutPosition(t3, t4), CutPosition(t5, t6),
                              CutPosition(t7, t8)});
}

int OnePDTSP_LoadSpan5Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6, KlsNode* t7, KlsNode* t8, KlsNode* t9, KlsNode* t10,
                          int Case) {
    if (!Active() || SwapCount > 0)
        return Capacity;
    if (Case < 4 || Case > 15)
        return 1;
    KlsNode* const t[10] = {t1, t2, t3, t4, t5, t6, t7, t8, t9, t10};
    return FiveOptSpan(t);
}

int OnePDTSP_LoadSpan6Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6, KlsNode* t7, KlsNode* t8, KlsNode* t9, KlsNode* t10,
                          KlsNode* t11, KlsNode* t12) {
    if (!Active() || SwapCount > 0)
        return Capacity;
    return ReversedOrderSpan({CutPosition(t1, t2), CutPosition(t3, t4), CutPosition(t5, t6),
                              CutPosition(t7, t8), CutPosition(t9, t10), CutPosition(t11, t12)});
}

}  // namespace kls
