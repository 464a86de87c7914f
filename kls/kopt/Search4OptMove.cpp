// Sequential 4-opt move search: up to four removed and four added edges per
// call, closing a gainful move at the first level where one appears,
// otherwise making the best non-gainful 4-opt partial move.
#include <climits>

#include "kls/kopt/kopt_shapes.hpp"
#include "kls/search/move_search_common.hpp"
#include "kls/search/search.hpp"

namespace kls {

// Returns the node t8 from which the chain continues, after making the best non-gainful move, with
// *G0 set to that move's gain. Returns nullptr either when a gainful move was kept, with its gain
// in *Gain, or when nothing qualified, with *Gain set to 0.
KlsNode* Search4OptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0, std::int64_t* Gain) {
    SwapMark = SwapCount;
    OrientFrom(t1, t2);
    if (t2->Candidates == nullptr) {
        PenaltyGain = 0;
        *Gain = 0;
        return nullptr;
    }
    KlsNode *T3 = nullptr, *T4 = nullptr, *T5 = nullptr, *T6 = nullptr, *T7 = nullptr,
            *T8 = nullptr;
    std::int64_t BestG6 = INT64_MIN;
    int BestCase8 = 0;
    // HCP and HPP are exempt from the restricted-search filter below.
    const bool restricted = RestrictedSearch && ProblemType != ProblemTypeCode::HCP &&
                            ProblemType != ProblemTypeCode::HPP;

    // Makes a closed move and keeps it when IsImprovement accepts it.
    auto close = [&](KlsNode* tk, std::int64_t G, auto&& make) {
        // Returns true only when the move is made and kept. MayClose prunes first, so the closing
        // cost and the move are computed only for promising closes.
        if (!MayClose(tk, t1, G))
            return false;
        *Gain = G - PairCost(tk, t1);
        if (!WorthMaking(*Gain))
            return false;
        make();
        // t1 and t2 serve as the reference pair handed to IsImprovement.
        return IsImprovement(Gain, t1, t2) != 0;
    };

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
        // Asymmetric instances try only t4 = SUC(t3).
        for (int X4 = Asymmetric ? 2 : 1; X4 <= 2; ++X4) {
            KlsNode* t4 = X4 == 1 ? PRED(t3) : SUC(t3);
            if (FixedOrCommon(t3, t4))
                continue;
            const std::int64_t G2 = G1 + PairCost(t3, t4);
            // Only the PRED choice is closed here, as a flip of t1, t2, t3.
            if (X4 == 1 && close(t4, G2, [&] { Flip_SL(t1, t2, t3); }))
                return nullptr;
            if (Backtracking && !IsExcludable(t3, t4))
                continue;
            int Breadth4 = 0;
            for (const KlsCandidate* c45 = t4->Candidates; c45 != nullptr && c45->To != nullptr;
                 ++c45) {
                KlsNode* t5 = c45->To;
                if (t5 == t4->Pred || t5 == t4->Suc)
                    continue;
                const std::int64_t G3 = G2 - c45->Cost;
                if (FailsGainCriterion(G3))
                    continue;
                if (++Breadth4 > MaxBreadth)
                    break;
                // Each t6 comes with a case number for Make3OptMove and a flag telling whether
                // closing at t6 is tried.
                const ShapeChoices sixth = SixthLevelChoices(t1, t2, t3, t4, t5, X4, false);
                for (int X6 = 0; X6 < sixth.count; ++X6) {
                    KlsNode* t6 = sixth.t[X6];
                    const int Case6 = sixth.Case[X6];
                    if (FixedOrCommon(t5, t6))
                        continue;
                    const std::int64_t G4 = G3 + PairCost(t5, t6);
                    if (sixth.close[X6] &&
                        close(t6, G4, [&] { Make3OptMove(t1, t2, t3, t4, t5, t6, Case6); }))
                        return nullptr;
                    if (Backtracking && !IsExcludable(t5, t6))
                        continue;
                    int Breadth6 = 0;
                    for (const KlsCandidate* c67 = t6->Candidates;
                         c67 != nullptr && c67->To != nullptr; ++c67) {
                        KlsNode* t7 = c67->To;
                        if (t7 == t6->Pred || t7 == t6->Suc || SkipsSeventh(t2, t3, t6, t7))
                            continue;
                        const std::int64_t G5 = G4 - c67->Cost;
                        if (FailsGainCriterion(G5))
                            continue;
                        if (++Breadth6 > MaxBreadth)
                            break;
                        // The t8 choices and their cases depend on the shape fixed by Case6.
                        const ShapeChoices eighth =
                            FourOptEighthChoices(t1, t2, t3, t4, t5, t6, t7, Case6);
                        for (int X8 = 0; X8 < eighth.count; ++X8) {
                            KlsNode* t8 = eighth.t[X8];
                            const int Case8 = eighth.Case[X8];
                            if (FixedOrCommon(t7, t8))
                                continue;
                            const std::int64_t G6 = G5 + PairCost(t7, t8);
                            if (close(t8, G6, [&] {
                                    Make4OptMove(t1, t2, t3, t4, t5, t6, t7, t8, Case8);
                                }))
                                return nullptr;
                            // When G6 - Precision falls below MinCost of t8, the gain criterion
                            // rules the move out as a continuation, so it is neither tried nor
                            // recorded.
                            if (GainCriterion && G6 - Precision < t8->MinCost)
                                continue;
                            // On the first move of a chain with backtracking, each non-gainful
                            // 4-opt move is made at once and the chain is followed from t8. If
                            // that finds no gain, UndoSwaps with SwapMark 0 reverts every swap,
                            // the orientation is reset, and the next choice is tried. Such moves
                            // are never recorded as best.
                            if (Backtracking && SwapCount == 0) {
                                if (MaxSwaps > 0) {
                                    Make4OptMove(t1, t2, t3, t4, t5, t6, t7, t8, Case8);
                                    ExcludeEdge(t1, t2);
                                    ExcludeEdge(t3, t4);
                                    ExcludeEdge(t5, t6);
                                    ExcludeEdge(t7, t8);
                                    std::int64_t G = G6;
                                    KlsNode* tk = t8;
                                    while ((tk = SubsequentMoveSearchFn(t1, tk, &G, Gain)) !=
                                           nullptr) {
                                    }
                                    if (PenaltyGain > 0 || *Gain > 0)
                                        return nullptr;
                                    SwapMark = 0;
                                    UndoSwaps();
                                    OrientFrom(t1, t2);
                                }
                                continue;
                            }
                            // On equal gains, a new move wins when its last removed edge (t7, t8)
                            // is not Near while the stored one's is.
                            if (!(G6 > BestG6 || (G6 == BestG6 && T8 != nullptr &&
                                                  !Near(t7, t8) && Near(T7, T8))))
                                continue;
                            // Moves past MaxSwaps, and moves whose (t7, t8) may not be excluded or
                            // lies in the input tour, are not recorded.
                            if (SwapCount >= MaxSwaps || !IsExcludable(t7, t8) ||
                                InInputTour(t7, t8))
                                continue;
                            // Under restricted search, a move whose partial gains net of the Pi
                            // values match at every level only shifts penalties, so it is skipped.
                            if (restricted && G2 - t4->Pi == G4 - t6->Pi &&
                                G4 - t6->Pi == G6 - t8->Pi && G3 + t5->Pi == G1 + t3->Pi &&
                                G1 + t3->Pi == G5 + t7->Pi)
                                continue;
                            T3 = t3, T4 = t4, T5 = t5, T6 = t6, T7 = t7, T8 = t8;
                            BestCase8 = Case8;
                            BestG6 = G6;
                        }
                    }
                }
            }
        }
    }
    // No gainful move was kept, so both gain outputs are reset.
    PenaltyGain = 0;
    *Gain = 0;
    if (T8 == nullptr)
        return nullptr;
    // The best move is made and its four removed edges excluded. T8 is returned as the start of
    // the next step, and BestG6 is carried forward as the gain.
    Make4OptMove(t1, t2, T3, T4, T5, T6, T7, T8, BestCase8);
    ExcludeEdge(t1, t2);
    ExcludeEdge(T3, T4);
    ExcludeEdge(T5, T6);
    ExcludeEdge(T7, T8);
    *G0 = BestG6;
    return T8;
}

}  // namespace kls
