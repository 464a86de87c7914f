// Bookkeeping shared by every move search: the active-node queue, taking
// recorded flips back or committing them, and the acceptance test of a
// tentative move.
#include <climits>

#include "kls/search/search.hpp"
#include "kls/variants/variants.hpp"

namespace kls {

// A node is queued exactly when its AuxNext is non-null, because the queue is circular through
// AuxNext and the tail always points back to the head. A node whose two tour edges are both fixed
// or common is never queued.
void ActivateNode(KlsNode* n) {
    if (n->AuxNext != nullptr)
        return;
    if (FixedOrCommon(n, n->Pred) && FixedOrCommon(n, n->Suc))
        return;
    if (ActiveTail == nullptr)
        ActiveHead = n;
    else
        ActiveTail->AuxNext = n;
    ActiveTail = n;
    // Closing the circle also gives a lone node a non-null AuxNext (itself), which the duplicate
    // test above relies on.
    n->AuxNext = ActiveHead;
}

// Takes nodes first in, first out, and returns null on an empty queue. Clearing AuxNext lets the
// node be activated again later.
KlsNode* PopActiveNode() {
    KlsNode* t = ActiveHead;
    if (t == nullptr)
        return nullptr;
    if (ActiveHead == ActiveTail) {
        ActiveHead = ActiveTail = nullptr;
    } else {
        ActiveHead = t->AuxNext;
        ActiveTail->AuxNext = ActiveHead;
    }
    t->AuxNext = nullptr;
    return t;
}

// Without a penalty function, a positive gain is accepted. With one, the penalty must not rise,
// and then either a lower penalty or a positive gain (recomputed from the makespan when Makespan
// is set) accepts. On rejection the flips above SwapMark are undone, and gain and PenaltyGain are
// zeroed.
int IsImprovement(std::int64_t* gain, KlsNode* t1, KlsNode* SUCt1) {
    if (PenaltyFn == nullptr) {
        if (*gain > 0)
            return 1;
    } else {
        MoveGain = *gain;
        const std::int64_t p = PenaltyFn();
        if (p <= CurrentPenalty) {
            if (Makespan)
                *gain = (CurrentMakespan - TSPTW_Makespan()) * Precision;
            if (p < CurrentPenalty || *gain > 0) {
                PenaltyGain = CurrentPenalty - p;
                return 1;
            }
        }
    }
    UndoSwaps();
    // Undoing the flips can leave the orientation reversed. Toggling TourReversed restores SUC(t1)
    // == SUCt1, which the caller's search assumed.
    if (SUC(t1) != SUCt1)
        TourReversed ^= 1;
    PenaltyGain = 0;
    *gain = 0;
    return 0;
}

// Works from the top of the stack down to SwapMark, applying Flip_SL to a record's nodes in
// reverse order and clearing the exclusion marks of its four nodes.
void UndoSwaps() {
    while (SwapCount > SwapMark) {
        const KlsSwapRecord r = SwapStack[--SwapCount];
        Flip_SL(r.t3, r.t2, r.t1);
        for (KlsNode* t : {r.t1, r.t2, r.t3, r.t4})
            t->PredExcluded = t->SucExcluded = 0;
        --SwapCount;
    }
}

namespace {

// INT_MAX when the node has no candidate list or every candidate is a tour neighbour. The list
// ends at the first null To.
int LeastFreeCandidateCost(const KlsNode* t) {
    int least = INT_MAX;
    if (t->Candidates != nullptr)
        for (const KlsCandidate* c = t->Candidates; c->To != nullptr; ++c)
            if (c->To != t->Pred && c->To != t->Suc && c->Cost < least)
                least = c->Cost;
    return least;
}

}  // namespace

// Empties the whole stack, not just down to SwapMark. Each touched node is reactivated, its saved
// links take the new tour, and MinCost is recomputed because its tour neighbours may have changed.
void CommitTour() {
    while (SwapCount > 0) {
        const KlsSwapRecord r = SwapStack[--SwapCount];
        for (KlsNode* t : {r.t1, r.t2, r.t3, r.t4}) {
            ActivateNode(t);
            t->SavedPred = t->Pred;
            t->SavedSuc = t->Suc;
            t->PredExcluded = t->SucExcluded = 0;
            t->MinCost = LeastFreeCandidateCost(t);
        }
    }
    OnePDTSP_BuildLoadTrees();
}

}  // namespace kls
