// The two-level doubly linked tour list: segments of about sqrt(n) nodes with
// orientation bits, so that a 2-opt exchange costs O(sqrt n), and the
// BETWEEN relation every move search navigates by.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"

namespace kls {

// Number of segments in the ring. A value of 1 makes Flip_SL hand every exchange to the one-level
// Flip.
int SegmentGroups = 0;
// Target segment length: floor(sqrt(Dimension)), but at least 1. RankGap also measures rank
// distances against it.
int GroupSize = 0;
int SuperGroupSize = 0;
// With SuperGroupSize set to Dimension and SegmentGroups never above a positive Dimension,
// BuildSegmentLists always sets this to 1.
int SuperGroups = 0;
KlsSegment* FirstSegment = nullptr;
KlsSuperSegment* FirstSuperSegment = nullptr;
// Orientation flag read by IsBetween_SL. When it is nonzero, every answer is given for the tour
// walked the other way.
std::int16_t TourReversed = 0;

namespace {

// Storage of both rings; the ring links point into these blocks.
std::unique_ptr<KlsSegment[]> SegmentStorage;
std::unique_ptr<KlsSuperSegment[]> SuperSegmentStorage;

// Each of the four edges (t1,t2), (t3,t4), (t2,t3) and (t4,t1) XORs the product of its endpoints'
// HashRandom values into TourHash. Because XOR is its own inverse, applying the same record again
// restores the earlier hash. Overflowing SwapStackCapacity is fatal.
void PushSwap(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4) {
    if (SwapCount >= SwapStackCapacity)
        FatalError("Swap stack overflow (%d records)", SwapStackCapacity);
    SwapStack[SwapCount++] = {t1, t2, t3, t4};
    auto h = [](const KlsNode* x) { return HashRandom[x->Id]; };
    TourHash ^= (h(t1) * h(t2)) ^ (h(t3) * h(t4)) ^ (h(t2) * h(t3)) ^ (h(t4) * h(t1));
}

// Redirects a's link that pointed to `from` (Suc first) to `to` with `cost`.
void Relink(KlsNode* a, KlsNode* from, KlsNode* to, int cost) {
    // Only Suc is compared. When it does not match, Pred is overwritten unchecked, so `from` must
    // be one of a's two neighbours.
    if (a->Suc == from) {
        a->Suc = to;
        a->SucCost = cost;
    } else {
        a->Pred = to;
        a->PredCost = cost;
    }
}

// Same, testing the Pred side first.
void RelinkPredFirst(KlsNode* a, KlsNode* from, KlsNode* to, int cost) {
    // The test order matters only when both of a's links point to `from`: here Pred is rewritten,
    // while Relink rewrites Suc.
    if (a->Pred == from) {
        a->Pred = to;
        a->PredCost = cost;
    } else {
        a->Suc = to;
        a->SucCost = cost;
    }
}

void SwapLinks(KlsNode* s) {
    std::swap(s->Pred, s->Suc);
    std::swap(s->PredCost, s->SucCost);
}

// True when the rank distance exceeds three quarters of GroupSize. For example, with GroupSize 10,
// ranks 2 and 10 differ by 8, which is more than 7.5.
bool RankGap(const KlsNode* x, const KlsNode* y) {
    return static_cast<double>(std::llabs(static_cast<long long>(x->Rank) - y->Rank)) >
           0.75 * GroupSize;
}

}  // namespace

void FreeSegmentLists() {
    // Segment pointers are cleared before the storage is released, so no node keeps pointing into
    // freed blocks.
    if (NodeArray != nullptr)
        for (int i = 0; i < NodeArraySize; ++i)
            NodeArray[i].Segment = nullptr;
    SegmentStorage.reset();
    SuperSegmentStorage.reset();
    FirstSegment = nullptr;
    FirstSuperSegment = nullptr;
    SegmentGroups = 0;
}

void BuildSegmentLists() {
    FreeSegmentLists();
    GroupSize = static_cast<int>(std::sqrt(static_cast<double>(Dimension)));
    if (GroupSize < 1)
        GroupSize = 1;
    SegmentGroups = 0;
    // Counts ceil(Dimension / GroupSize) segments. For Dimension 10, GroupSize is 3 and i runs 10,
    // 7, 4, 1, giving 4 segments. Dimension 0 leaves 0, which is raised to 1 below.
    for (int i = Dimension; i > 0; i -= GroupSize)
        ++SegmentGroups;
    if (SegmentGroups < 1)
        SegmentGroups = 1;
    // The trailing () value-initialises, so First, Last, Size and Reversed start zeroed. Only
    // ranks and ring links are set here; nodes are not assigned to segments.
    SegmentStorage.reset(
        new (std::nothrow) KlsSegment[static_cast<std::size_t>(SegmentGroups)]());
    if (!SegmentStorage)
        FatalError("Out of memory: unable to allocate %s", "the segment list");
    // Ranks run from 1 to SegmentGroups along Suc. The modulo closes the ring, so a lone segment
    // is its own Pred and Suc.
    for (int g = 0; g < SegmentGroups; ++g) {
        KlsSegment& s = SegmentStorage[g];
        s.Rank = g + 1;
        s.Suc = &SegmentStorage[(g + 1) % SegmentGroups];
        s.Pred = &SegmentStorage[(g + SegmentGroups - 1) % SegmentGroups];
    }
    FirstSegment = &SegmentStorage[0];

    SuperGroupSize = Dimension;
    SuperGroups = 0;
    for (int i = SegmentGroups; i > 0; i -= SuperGroupSize)
        ++SuperGroups;
    if (SuperGroups < 1)
        SuperGroups = 1;
    SuperSegmentStorage.reset(
        new (std::nothrow) KlsSuperSegment[static_cast<std::size_t>(SuperGroups)]());
    if (!SuperSegmentStorage)
        FatalError("Out of memory: unable to allocate %s", "the segment list");
    for (int g = 0; g < SuperGroups; ++g) {
        KlsSuperSegment& s = SuperSegmentStorage[g];
        s.Rank = g + 1;
        s.Suc = &SuperSegmentStorage[(g + 1) % SuperGroups];
        s.Pred = &SuperSegmentStorage[(g + SuperGroups - 1) % SuperGroups];
    }
    FirstSuperSegment = &SuperSegmentStorage[0];
}

// Separates the adjacent nodes t1 and t2 by moving the shorter side of their segment into the
// neighbouring segment on that side. Node ranks grow along Suc inside a segment, and a is the
// lower-ranked of the two.
void SplitSegment_SL(KlsNode* t1, KlsNode* t2) {
    KlsSegment* P = t1->Segment;
    KlsNode* a = t1;
    KlsNode* b = t2;
    if (t2->Rank < t1->Rank) {
        a = t2;
        b = t1;
    }
    // Count is the number of nodes from P->First through a. With P holding ranks 5..12 (Size 8)
    // and a at rank 7, Count is 3; since 6 < 8, nodes 5, 6 and 7 move.
    const int Count = a->Rank - P->First->Rank + 1;
    if (2 * Count < P->Size) {
        // Move P.First .. a into the segment before P.
        KlsSegment* Q = P->Reversed ? P->Suc : P->Pred;
        KlsNode* t = P->First->Pred;
        int i = t->Rank;
        // If t is Q's Last, Q runs the same way as P, and the moved nodes are appended with ranks
        // counting up from t's. Otherwise they are prepended with ranks counting down, and their
        // links are swapped to follow Q's direction.
        if (t == Q->Last) {
            // A one-node Q has no direction of its own. If its Suc does not point to P->First,
            // swapping its links and toggling Q->Reversed makes it agree with P, so the append
            // branch applies.
            if (t == Q->First && t->Suc != P->First) {
                SwapLinks(t);
                Q->Reversed ^= 1;
            }
            for (KlsNode* s = P->First; s != b; s = s->Suc) {
                s->Segment = Q;
                s->Rank = ++i;
            }
            Q->Last = a;
        } else {
            for (KlsNode* s = P->First; s != b;) {
                KlsNode* next = s->Suc;
                s->Segment = Q;
                s->Rank = --i;
                SwapLinks(s);
                s = next;
            }
            Q->First = a;
        }
        P->First = b;
        P->Size -= Count;
        Q->Size += Count;
    } else {
        // Move b .. P.Last into the segment after P.
        KlsSegment* Q = P->Reversed ? P->Pred : P->Suc;
        // Mirror case: t is the node after P->Last, and b .. P->Last are handed to the following
        // segment, walking back along Pred.
        KlsNode* t = P->Last->Suc;
        int i = t->Rank;
        if (t == Q->First) {
            if (t == Q->Last && t->Pred != P->Last) {
                SwapLinks(t);
                Q->Reversed ^= 1;
            }
            for (KlsNode* s = P->Last; s != a; s = s->Pred) {
                s->Segment = Q;
                s->Rank = --i;
            }
            Q->First = b;
        } else {
            for (KlsNode* s = P->Last; s != a;) {
                KlsNode* next = s->Pred;
                s->Segment = Q;
                s->Rank = ++i;
                SwapLinks(s);
                s = next;
            }
            Q->Last = b;
        }
        P->Last = a;
        // Uses P->Size before it is overwritten.
        Q->Size += P->Size - Count;
        P->Size = Count;
    }
}

// Replaces edges (t1,t2) and (t3,t4) by (t2,t3) and (t4,t1). Endpoints may first be split into
// separate segments. Then either a path inside one segment is reversed node by node, or a run of
// whole segments is reversed by toggling their orientation bits.
void Flip_SL(KlsNode* t1, KlsNode* t2, KlsNode* t3) {
    if (t2 != t1->Pred && t2 != t1->Suc)
        FatalError("Flip_SL: t2 is not a neighbour of t1");
    // With t3 next to t2 the exchange is degenerate, so nothing is changed and nothing is pushed.
    if (t3 == t2->Pred || t3 == t2->Suc)
        return;
    if (SegmentGroups == 1) {
        // Flip pushes its own swap record, which is why this returns early.
        Flip(t1, t2, t3);
        return;
    }
    // t4 lies on the side of t3 opposite to the direction from t1 to t2, so the exchange yields a
    // single cycle.
    KlsNode* t4 = t2 == SUC(t1) ? PRED(t3) : SUC(t3);
    KlsSegment* P1 = t1->Segment;
    KlsSegment* P2 = t2->Segment;
    KlsSegment* P3 = t3->Segment;
    KlsSegment* P4 = t4->Segment;
    auto refresh = [&] {
        P1 = t1->Segment;
        P2 = t2->Segment;
        P3 = t3->Segment;
        P4 = t4->Segment;
    };

    // When neither (t1,t3) nor (t2,t4) shares a segment, splitting turns each removed edge into a
    // segment boundary, so the reversal covers whole segments.
    if (P1 != P3 && P2 != P4) {
        if (P1 == P2) {
            SplitSegment_SL(t1, t2);
            P1 = t1->Segment;
            P2 = t2->Segment;
        }
        if (P3 == P4 && P1 != P3 && P2 != P4) {
            SplitSegment_SL(t3, t4);
            P3 = t3->Segment;
            P4 = t4->Segment;
        }
    } else if ((P1 == P3 && RankGap(t3, t1)) || (P2 == P4 && RankGap(t4, t2))) {
        // This runs when a pair shares a segment but lies far apart in rank. Both edges are split
        // so the cheaper segment-level reversal is used; close pairs fall through to the
        // in-segment reversal.
        if (P1 == P2) {
            SplitSegment_SL(t1, t2);
            refresh();
        }
        if (P3 == P4) {
            SplitSegment_SL(t3, t4);
            refresh();
        }
    }

    KlsNode *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    // a..d are assigned so that b .. d is the stretch to reverse, and a and c are the neighbours
    // left outside it. If neither pair shares a segment, a stays null.
    if (P1 == P3) {
        if (t1->Rank < t3->Rank) {
            if (P1 == P2 && P1 == P4 && t2->Rank > t1->Rank) {
                a = t1, b = t2, c = t3, d = t4;
            } else {
                a = t2, b = t1, c = t4, d = t3;
            }
        } else {
            if (P1 == P2 && P1 == P4 && t2->Rank < t1->Rank) {
                a = t3, b = t4, c = t1, d = t2;
            } else {
                a = t4, b = t3, c = t2, d = t1;
            }
        }
    } else if (P2 == P4) {
        if (t4->Rank < t2->Rank) {
            a = t3, b = t4, c = t1, d = t2;
        } else {
            a = t1, b = t2, c = t3, d = t4;
        }
    }

    if (a != nullptr) {
        // The path b .. d lies inside one segment: reverse it node by node.
        const int Cbc = PairCost(b, c);
        const int Cda = PairCost(d, a);
        int i = d->Rank;
        // Clearing d->Suc stops the walk at d. Ranks are reassigned downwards from d's, so the
        // reversed path keeps the same rank range. Both costs were read before any link changed.
        d->Suc = nullptr;
        for (KlsNode* s = b; s != nullptr;) {
            KlsNode* next = s->Suc;
            s->Rank = i--;
            SwapLinks(s);
            s = next;
        }
        d->Pred = a;
        b->Suc = c;
        d->PredCost = Cda;
        b->SucCost = Cbc;
        // a and c keep their direction, so only the link that pointed at b or d is redirected.
        Relink(a, b, d, Cda);
        RelinkPredFirst(c, d, b, Cbc);
        KlsSegment* P = b->Segment;
        // If the reversed path touched a segment end, that end now holds the other terminal.
        if (P->First == b)
            P->First = d;
        else if (P->First == d)
            P->First = b;
        if (P->Last == b)
            P->Last = d;
        else if (P->Last == d)
            P->Last = b;
    } else {
        // Reverse the shorter run of whole segments.
        if (P1->Suc != P2) {
            // The swaps make P2 the successor of P1 in the segment ring.
            std::swap(t1, t2);
            std::swap(t3, t4);
            std::swap(P1, P2);
            std::swap(P3, P4);
        }
        // i counts segment steps from P3 forward to P2. For example, with 10 segments, P2 at rank
        // 3 and P3 at rank 8 give i = 5, which is not above half. A larger i swaps roles so the
        // complementary, shorter run is reversed.
        int i = P2->Rank - P3->Rank;
        if (i < 0)
            i += SegmentGroups;
        if (2 * i > SegmentGroups) {
            std::swap(t3, t2);
            std::swap(t1, t4);
            std::swap(P3, P2);
            std::swap(P1, P4);
        }
        const int Ct2t3 = PairCost(t2, t3);
        const int Ct4t1 = PairCost(t4, t1);
        i = P1->Rank;
        // A null Suc stops the walk at P1. The run gets descending ranks from P1's, and toggling
        // Reversed flips each segment's inner direction without touching its nodes.
        P1->Suc = nullptr;
        for (KlsSegment* s = P3; s != nullptr;) {
            KlsSegment* next = s->Suc;
            s->Rank = i--;
            std::swap(s->Pred, s->Suc);
            s->Reversed ^= 1;
            s = next;
        }
        P3->Suc = P2;
        P2->Pred = P3;
        P1->Pred = P4;
        P4->Suc = P1;
        // Only the four endpoint nodes are relinked at node level. Each call replaces the link
        // that led to the node's old partner.
        Relink(t3, t4, t2, Ct2t3);
        RelinkPredFirst(t2, t1, t3, Ct2t3);
        RelinkPredFirst(t1, t2, t4, Ct4t1);
        RelinkPredFirst(t4, t3, t1, Ct4t1);
    }
    // Recorded for both reversal paths.
    PushSwap(t1, t2, t3, t4);
}

// Returns 1 when b lies on the tour path from a to c, ends included, in the orientation given by
// TourReversed. Within one segment, ranks decide, and the segment's Reversed bit compared with
// TourReversed tells whether rank order counts as forward.
int IsBetween_SL(const KlsNode* a, const KlsNode* b, const KlsNode* c) {
    if (b == a || b == c)
        return 1;
    // Since b differs from a and c, the path from a to itself contains nothing else.
    if (a == c)
        return 0;
    const KlsSegment* Pa = a->Segment;
    const KlsSegment* Pb = b->Segment;
    const KlsSegment* Pc = c->Segment;
    const bool R = TourReversed != 0;
    if (Pa == Pc) {
        if (Pb == Pa) {
            // With a at 3 and c at 7, b at 5 is inside. With a at 7 and c at 3 the range wraps, so
            // 9 or 1 are inside.
            const bool inside = a->Rank < c->Rank
                                    ? (a->Rank < b->Rank && b->Rank < c->Rank)
                                    : (b->Rank > a->Rank || b->Rank < c->Rank);
            return ((Pa->Reversed != 0) == R) == inside;
        }
        // A b in another segment is on the path exactly when leaving a forward exits the segment
        // before reaching c, which happens when c comes before a.
        return ((Pa->Reversed != 0) == R) == (c->Rank < a->Rank);
    }
    if (Pb == Pc)
        return ((Pb->Reversed != 0) == R) == (b->Rank < c->Rank);
    if (Pa == Pb)
        return ((Pa->Reversed != 0) == R) == (a->Rank < b->Rank);
    // All three lie in different segments, so segment ranks are compared cyclically. Only
    // TourReversed matters here, because segment direction does not change the order of segments.
    const int ra = Pa->Rank, rb = Pb->Rank, rc = Pc->Rank;
    const bool x = ra < rc ? (ra < rb && rb < rc) : (rb > ra || rb < rc);
    return R ? !x : x;
}

}  // namespace kls
