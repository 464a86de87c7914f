// Sequential 3-opt move search: two added edges per call, closing at once when
// gainful, otherwise making the best non-gainful partial 3-opt move.
#include <climits>

#include "kls/search/move_search_common.hpp"
#include "kls/search/search.hpp"

namespace kls {

KlsNode* Search3OptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0, std::int64_t* Gain) {
    SwapMark = SwapCount;
    OrientFrom(t1, t2);
    if (t2->Candidates == nullptr) {
        PenaltyGain = 0;
        *Gain = 0;
        return nullptr;
    }
    KlsNode *T3 = nullptr, *T4 = nullptr, *T5 = nullptr, *T6 = nullptr;
    std::int64_t Best = INT64_MIN;
    int BestCase = 0;
    // The restricted tie filter applied further down is switched off for HCP and HPP.
    const bool restricted = RestrictedSearch && ProblemType != ProblemTypeCode::HCP &&
                            ProblemType != ProblemTypeCode::HPP;
    int Breadth2 = 0;
    for (const KlsCandidate* c23 = t2->Candidates; c23->To != nullptr; ++c23) {
        KlsNode* t3 = c23->To;
        if (t3 == t2->Pred || t3 == t2->Suc)
            continue;
        const std::int64_t G1 = *G0 - c23->Cost;
        if (FailsGainCriterion(G1))
            continue;
        if (++Breadth2 > MaxBreadth)
            break;
        // Symmetric instances try t4 = PRED(t3) (X4 1) and then SUC(t3) (X4 2); asymmetric ones
        // try only SUC(t3).
        for (int X4 = Asymmetric ? 2 : 1; X4 <= 2; ++X4) {
            KlsNode* t4 = X4 == 1 ? PRED(t3) : SUC(t3);
            if (FixedOrCommon(t3, t4))
                continue;
            const std::int64_t G2 = G1 + PairCost(t3, t4);
            // Only the X4 == 1 choice can close as a 2-opt move, which Flip_SL(t1, t2, t3) makes;
            // the X4 == 2 choice needs the t5-t6 step to give a tour.
            if (X4 == 1 && MayClose(t4, t1, G2)) {
                *Gain = G2 - PairCost(t4, t1);
                if (WorthMaking(*Gain)) {
                    Flip_SL(t1, t2, t3);
                    if (IsImprovement(Gain, t1, t2))
                        return nullptr;
                }
            }
            // With backtracking, a t3-t4 edge that IsExcludable rejects is not extended to a third
            // edge.
            if (Backtracking && !IsExcludable(t3, t4))
                continue;
            int Breadth3 = 0;
            // Unlike t2's list, t4's candidate list may be null here, so it is tested before the
            // scan.
            for (const KlsCandidate* c45 = t4->Candidates; c45 != nullptr && c45->To != nullptr;
                 ++c45) {
                KlsNode* t5 = c45->To;
                if (t5 == t4->Pred || t5 == t4->Suc)
                    continue;
                const std::int64_t G3 = G2 - c45->Cost;
                if (FailsGainCriterion(G3))
                    continue;
                // For X4 == 2, t5 must lie between t2 and t3 in the current orientation; other t5
                // are skipped.
                if (X4 == 2 && !BETWEEN(t2, t5, t3))
                    continue;
                if (++Breadth3 > MaxBreadth)
                    break;
                struct Choice {
                    KlsNode* t6;
                    int Case;
                };
                Choice choices[2];
                int count = 0;
                // For X4 == 1, the side of t5 fixes t6: between t2 and t4 gives SUC(t5) as case 1,
                // otherwise PRED(t5) as case 2. For X4 == 2, both neighbours are tried, as cases 5
                // and 6, and the case number is passed to Make3OptMove.
                if (X4 == 1) {
                    if (BETWEEN(t2, t5, t4))
                        choices[count++] = {SUC(t5), 1};
                    else
                        choices[count++] = {PRED(t5), 2};
                } else {
                    choices[count++] = {SUC(t5), 5};
                    choices[count++] = {PRED(t5), 6};
                }
                for (int ci = 0; ci < count; ++ci) {
                    // The orientation may have been restored by a rejected
                    // move; the nodes of the choice stay the same.
                    KlsNode* t6 = choices[ci].t6;
                    const int Case = choices[ci].Case;
                    // For X4 == 2, t6 == t1 is skipped.
                    if (X4 == 2 && t6 == t1)
                        continue;
                    if (FixedOrCommon(t5, t6))
                        continue;
                    const std::int64_t G4 = G3 + PairCost(t5, t6);
                    if (MayClose(t6, t1, G4)) {
                        *Gain = G4 - PairCost(t6, t1);
                        if (WorthMaking(*Gain)) {
                            Make3OptMove(t1, t2, t3, t4, t5, t6, Case);
                            if (IsImprovement(Gain, t1, t2))
                                return nullptr;
                        }
                    }
                    // A partial move is not pursued when G4 less Precision is below t6's MinCost.
                    if (GainCriterion && G4 - Precision < t6->MinCost)
                        continue;
                    // Same first-level backtracking as the 2-opt search: make the move, run the
                    // subsequent searches to the end, and roll back unless there was a gain.
                    if (Backtracking && SwapCount == 0) {
                        if (MaxSwaps > 0) {
                            Make3OptMove(t1, t2, t3, t4, t5, t6, Case);
                            ExcludeEdge(t1, t2);
                            ExcludeEdge(t3, t4);
                            ExcludeEdge(t5, t6);
                            std::int64_t G = G4;
                            KlsNode* tk = t6;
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
                    if (G4 > Best ||
                        (G4 == Best && T5 != nullptr && !Near(t5, t6) && Near(T5, T6))) {
                        // Restricted search also rejects a choice for which both G2 - t4->Pi == G4
                        // - t6->Pi and G3 + t5->Pi == G1 + t3->Pi hold; the stored case is later
                        // replayed by Make3OptMove.
                        if (SwapCount < MaxSwaps && IsExcludable(t5, t6) &&
                            !InInputTour(t5, t6) &&
                            !(restricted && G2 - t4->Pi == G4 - t6->Pi &&
                              G3 + t5->Pi == G1 + t3->Pi)) {
                            T3 = t3, T4 = t4, T5 = t5, T6 = t6;
                            BestCase = Case;
                            Best = G4;
                        }
                    }
                }
            }
        }
    }
    PenaltyGain = 0;
    *Gain = 0;
    if (T6 == nullptr)
        return nullptr;
    // The best non-gainful 3-opt is made with its case, its three removed edges are excluded, and
    // T6 becomes the next chain end.
    Make3OptMove(t1, t2, T3, T4, T5, T6, BestCase);
    ExcludeEdge(t1, t2);
    ExcludeEdge(T3, T4);
    ExcludeEdge(T5, T6);
    *G0 = Best;
    return T6;
}

}  // namespace kls
