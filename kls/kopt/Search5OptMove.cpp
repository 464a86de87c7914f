// Sequential 5-opt move search: up to five removed and five added edges per
// call, closing a gainful move at the first level where one appears,
// otherwise making the best non-gainful 5-opt partial move.
#include <climits>

#include "kls/kopt/kopt_shapes.hpp"
#include "kls/search/move_search_common.hpp"
#include "kls/search/search.hpp"

namespace kls {

// Gains are carried down the chain: each odd level subtracts the candidate cost of an added edge
// and each even level adds PairCost of a removed edge. For example, G0 = 100, c23->Cost = 30 and
// PairCost(t3, t4) = 25 give G1 = 70 and G2 = 95. Returns the last node of the partial move it
// made, with that move's gain in *G0, or nullptr when it made an improvement or made nothing.
KlsNode* Search5OptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0, std::int64_t* Gain) {
    // SwapMark is the swap-stack height that UndoSwaps rolls back to; the backtracking branch sets
    // it to 0 before undoing.
    SwapMark = SwapCount;
    OrientFrom(t1, t2);
    // With no candidate list there is no t3 to try, so both gains are cleared and nothing is made.
    if (t2->Candidates == nullptr) {
        PenaltyGain = 0;
        *Gain = 0;
        return nullptr;
    }
    KlsNode *T3 = nullptr, *T4 = nullptr, *T5 = nullptr, *T6 = nullptr, *T7 = nullptr,
            *T8 = nullptr, *T9 = nullptr, *T10 = nullptr;
    // Starts at INT64_MIN so that the first admissible G8 always passes the comparison at the
    // best-move test.
    std::int64_t BestG8 = INT64_MIN;
    int BestCase10 = 0;
    // Under RestrictedSearch, and for types other than HCP and HPP, the last test before recording
    // a move drops chains whose Pi-adjusted gains all agree level by level.
    const bool restricted = RestrictedSearch && ProblemType != ProblemTypeCode::HCP &&
                            ProblemType != ProblemTypeCode::HPP;

    // Makes a closed move and keeps it when IsImprovement accepts it.
    auto close = [&](KlsNode* tk, std::int64_t G, auto&& make) {
        // Closing adds the edge (tk, t1), so the move's gain is the running gain G minus that
        // edge's cost. The move is made only when WorthMaking accepts the gain, and the lambda
        // returns true only when IsImprovement reports an improvement; the caller then returns
        // nullptr at once.
        if (!MayClose(tk, t1, G))
            return false;
        *Gain = G - PairCost(tk, t1);
        if (!WorthMaking(*Gain))
            return false;
        make();
        return IsImprovement(Gain, t1, t2) != 0;
    };

    int Breadth2 = 0;
    // The list ends at an entry whose To is nullptr. It is not null-checked here because the test
    // above already returned on a missing list; the deeper loops check for a null list themselves.
    for (const KlsCandidate* c23 = t2->Candidates; c23->To != nullptr; ++c23) {
        KlsNode* t3 = c23->To;
        // A tour neighbour of t2 cannot be added as a new edge, so it is skipped.
        if (t3 == t2->Pred || t3 == t2->Suc)
            continue;
        const std::int64_t G1 = *G0 - c23->Cost;
        if (FailsGainCriterion(G1))
            continue;
        // Only candidates that pass the gain test count towards MaxBreadth; the first one over the
        // limit ends the loop.
        if (++Breadth2 > MaxBreadth)
            break;
        // For asymmetric problems only t4 = SUC(t3) is tried. Otherwise PRED(t3) comes first.
        for (int X4 = Asymmetric ? 2 : 1; X4 <= 2; ++X4) {
            KlsNode* t4 = X4 == 1 ? PRED(t3) : SUC(t3);
            if (FixedOrCommon(t3, t4))
                continue;
            const std::int64_t G2 = G1 + PairCost(t3, t4);
            // Only t4 = PRED(t3) closes into a valid 2-opt move, so closing is tried just for X4
            // == 1.
            if (X4 == 1 && close(t4, G2, [&] { Make2OptMove(t1, t2, t3, t4); }))
                return nullptr;
            // With backtracking on, a removed edge that cannot be excluded ends this branch.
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
                // SixthLevelChoices gives the admissible t6 nodes with their Case, and flags which
                // of them close into a valid 3-opt move.
                const ShapeChoices sixth = SixthLevelChoices(t1, t2, t3, t4, t5, X4, true);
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
                        // F1 and F2 from this level are handed to FiveOptTenthChoices so the tenth
                        // level uses the same case analysis.
                        const EighthLevel eighth =
                            FiveOptEighthLevel(t1, t2, t3, t4, t5, t6, t7, Case6);
                        for (int X8 = 0; X8 < eighth.choices.count; ++X8) {
                            KlsNode* t8 = eighth.choices.t[X8];
                            const int Case8 = eighth.choices.Case[X8];
                            if (FixedOrCommon(t7, t8))
                                continue;
                            const std::int64_t G6 = G5 + PairCost(t7, t8);
                            if (eighth.choices.close[X8] && close(t8, G6, [&] {
                                    Make4OptMove(t1, t2, t3, t4, t5, t6, t7, t8, Case8);
                                }))
                                return nullptr;
                            if (Backtracking && !IsExcludable(t7, t8))
                                continue;
                            int Breadth8 = 0;
                            for (const KlsCandidate* c89 = t8->Candidates;
                                 c89 != nullptr && c89->To != nullptr; ++c89) {
                                KlsNode* t9 = c89->To;
                                if (t9 == t8->Pred || t9 == t8->Suc ||
                                    SkipsNinth(t1, t2, t3, t4, t5, t8, t9))
                                    continue;
                                const std::int64_t G7 = G6 - c89->Cost;
                                if (FailsGainCriterion(G7))
                                    continue;
                                if (++Breadth8 > MaxBreadth)
                                    break;
                                const ShapeChoices tenth = FiveOptTenthChoices(
                                    t1, t2, t3, t4, t5, t6, t7, t8, t9, Case8, eighth.F1,
                                    eighth.F2);
                                for (int X10 = 0; X10 < tenth.count; ++X10) {
                                    KlsNode* t10 = tenth.t[X10];
                                    const int Case10 = tenth.Case[X10];
                                    if (FixedOrCommon(t9, t10))
                                        continue;
                                    const std::int64_t G8 = G7 + PairCost(t9, t10);
                                    // At the tenth level closing is tried for every t10, with no
                                    // close flag to check.
                                    if (close(t10, G8, [&] {
                                            Make5OptMove(t1, t2, t3, t4, t5, t6, t7, t8, t9,
                                                         t10, Case10);
                                        }))
                                        return nullptr;
                                    // A t10 whose remaining gain, less Precision, is below its
                                    // MinCost cannot lead to a gainful closing, so it is neither
                                    // kept nor backtracked on.
                                    if (GainCriterion && G8 - Precision < t10->MinCost)
                                        continue;
                                    // In the first search with backtracking on, no best move is
                                    // kept. Each 5-opt move is made, its five removed edges are
                                    // excluded, and the chain is continued from t10. The search
                                    // returns on any positive gain; otherwise everything is rolled
                                    // back and the next t10 is tried.
                                    if (Backtracking && SwapCount == 0) {
                                        if (MaxSwaps > 0) {
                                            Make5OptMove(t1, t2, t3, t4, t5, t6, t7, t8, t9,
                                                         t10, Case10);
                                            ExcludeEdge(t1, t2);
                                            ExcludeEdge(t3, t4);
                                            ExcludeEdge(t5, t6);
                                            ExcludeEdge(t7, t8);
                                            ExcludeEdge(t9, t10);
                                            std::int64_t G = G8;
                                            KlsNode* tk = t10;
                                            // Each call extends the chain from tk and updates G;
                                            // the loop runs until no further move is made.
                                            while ((tk = SubsequentMoveSearchFn(t1, tk, &G,
                                                                                Gain)) != nullptr) {
                                            }
                                            if (PenaltyGain > 0 || *Gain > 0)
                                                return nullptr;
                                            // A zero mark makes UndoSwaps roll back every swap on
                                            // the stack, not just those of this call. The tour is
                                            // then reoriented for the next candidate.
                                            SwapMark = 0;
                                            UndoSwaps();
                                            OrientFrom(t1, t2);
                                        }
                                        continue;
                                    }
                                    // Keeps the largest G8. On a tie, a new t10 that is not Near
                                    // t9 replaces a stored pair that is Near.
                                    if (!(G8 > BestG8 || (G8 == BestG8 && T10 != nullptr &&
                                                          !Near(t9, t10) && Near(T9, T10))))
                                        continue;
                                    // The move is also dropped when the swap budget is spent, when
                                    // (t9, t10) cannot be excluded, or when that edge lies in the
                                    // input tour.
                                    if (SwapCount >= MaxSwaps || !IsExcludable(t9, t10) ||
                                        InInputTour(t9, t10))
                                        continue;
                                    if (restricted && G2 - t4->Pi == G4 - t6->Pi &&
                                        G4 - t6->Pi == G6 - t8->Pi &&
                                        G6 - t8->Pi == G8 - t10->Pi &&
                                        G3 + t5->Pi == G1 + t3->Pi &&
                                        G1 + t3->Pi == G5 + t7->Pi &&
                                        G5 + t7->Pi == G7 + t9->Pi)
                                        continue;
                                    T3 = t3, T4 = t4, T5 = t5, T6 = t6, T7 = t7, T8 = t8;
                                    T9 = t9, T10 = t10;
                                    BestCase10 = Case10;
                                    BestG8 = G8;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    // Reached only when no improvement was found, so the gains are cleared whether or not a best
    // move is made.
    PenaltyGain = 0;
    *Gain = 0;
    if (T10 == nullptr)
        return nullptr;
    // Makes the best non-gainful move and excludes its five removed edges. *G0 is set to BestG8 so
    // the caller can continue the chain from T10.
    Make5OptMove(t1, t2, T3, T4, T5, T6, T7, T8, T9, T10, BestCase10);
    ExcludeEdge(t1, t2);
    ExcludeEdge(T3, T4);
    ExcludeEdge(T5, T6);
    ExcludeEdge(T7, T8);
    ExcludeEdge(T9, T10);
    *G0 = BestG8;
    return T10;
}

}  // namespace kls
