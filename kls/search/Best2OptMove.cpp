// Sequential 2-opt move search: one added edge per call, closing at once when
// gainful, otherwise making the best non-gainful partial move to continue from.
#include <climits>

#include "kls/search/move_search_common.hpp"
#include "kls/search/search.hpp"

namespace kls {

KlsNode* Search2OptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0, std::int64_t* Gain) {
    // SwapMark = SwapCount records the swap count at entry, which the rollback below resets to 0
    // before undoing the swaps of the trial chain.
    SwapMark = SwapCount;
    OrientFrom(t1, t2);
    if (t2->Candidates == nullptr) {
        PenaltyGain = 0;
        *Gain = 0;
        return nullptr;
    }
    KlsNode* T3 = nullptr;
    KlsNode* T4 = nullptr;
    std::int64_t Best = INT64_MIN;
    int Breadth = 0;
    // The candidate list ends at the entry whose To is nullptr; Breadth counts only the entries
    // that pass the filters up to the MaxBreadth check.
    for (const KlsCandidate* c = t2->Candidates; c->To != nullptr; ++c) {
        KlsNode* t3 = c->To;
        if (t3 == t2->Pred || t3 == t2->Suc)
            continue;
        // G1 is the running gain after adding t2-t3; t4 is taken as PRED(t3), and t3-t4 is the
        // second removed edge.
        const std::int64_t G1 = *G0 - c->Cost;
        if (FailsGainCriterion(G1))
            continue;
        KlsNode* t4 = PRED(t3);
        if (FixedOrCommon(t3, t4))
            continue;
        const std::int64_t G2 = G1 + PairCost(t3, t4);
        if (MayClose(t4, t1, G2)) {
            *Gain = G2 - PairCost(t4, t1);
            if (WorthMaking(*Gain)) {
                Make2OptMove(t1, t2, t3, t4);
                // IsImprovement decides whether the closed move is kept; if it is, nullptr ends
                // this chain with *Gain already set.
                if (IsImprovement(Gain, t1, t2))
                    return nullptr;
            }
        }
        if (++Breadth > MaxBreadth)
            break;
        if (GainCriterion && G2 - Precision < t4->MinCost)
            continue;
        // Backtracking runs only at the first level (no swaps made yet): each alternative is
        // followed through SubsequentMoveSearchFn until that returns nullptr, and is then rolled
        // back and reoriented when it gained nothing.
        if (Backtracking && SwapCount == 0) {
            if (MaxSwaps > 0) {
                Make2OptMove(t1, t2, t3, t4);
                ExcludeEdge(t1, t2);
                ExcludeEdge(t3, t4);
                std::int64_t G = G2;
                KlsNode* tk = t4;
                while ((tk = SubsequentMoveSearchFn(t1, tk, &G, Gain)) != nullptr) {
                }
                if (PenaltyGain > 0 || *Gain > 0)
                    return nullptr;
                SwapMark = 0;
                UndoSwaps();
                OrientFrom(t1, t2);
            }
            continue;
        }
        // On equal gain, a pair that is not Near replaces a stored pair that is Near.
        if (G2 > Best ||
            (G2 == Best && T3 != nullptr && !Near(t3, t4) && Near(T3, T4))) {
            if (SwapCount < MaxSwaps && IsExcludable(t3, t4) && !InInputTour(t3, t4)) {
                T3 = t3;
                T4 = t4;
                Best = G2;
            }
        }
    }
    // No gainful close was found, so *Gain is 0; the best partial move, if any, is made and T4 is
    // returned as the next chain end, with *G0 = Best.
    PenaltyGain = 0;
    *Gain = 0;
    if (T4 == nullptr)
        return nullptr;
    Make2OptMove(t1, t2, T3, T4);
    ExcludeEdge(t1, t2);
    ExcludeEdge(T3, T4);
    *G0 = Best;
    return T4;
}

}  // namespace kls
