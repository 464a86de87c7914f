// The special move search: the sequential 3-opt search with a load test of
// the one-commodity pickup-and-delivery variant on every move it makes, with
// cycle patching, and with fixed families of 3- to 6-opt moves whose extra
// removed edges lie next to the ends of the two segments of the first
// exchange; with K = 5 it keeps the best non-improving special 5-opt move.
#include <climits>
#include <vector>

#include "kls/search/move_search_common.hpp"
#include "kls/search/search.hpp"
#include "kls/kopt/special_moves.hpp"
#include "kls/variants/variants.hpp"

namespace kls {

namespace {

// A move may be made when the load span it gives stays within the current
// penalty; for every other problem type this is a positive gain.
bool LoadAllows(int span, std::int64_t gain) {
    // For example, with Capacity 10 and CurrentPenalty 2, a span of 11 (excess 1) is allowed. A
    // span of 12 (excess 2) is allowed only with a positive gain, and a span of 13 is refused.
    const std::int64_t excess = static_cast<std::int64_t>(span) - Capacity;
    return excess < CurrentPenalty || (excess == CurrentPenalty && gain > 0);
}

bool PatchQualifies(std::int64_t G, const KlsNode* a, const KlsNode* b) {
    // In restricted mode the closing edge needs both a positive gain and candidate status; in
    // extended mode either one is enough; otherwise only a positive gain counts.
    if (PatchingCRestricted)
        return G > 0 && IsCandidate(a, b);
    if (PatchingCExtended)
        return G > 0 || IsCandidate(a, b);
    return G > 0;
}

// Hands the move t1 ... t(2k) with the sequential inclusion pairs to cycle
// patching; the edge marks live only for the call.
std::int64_t PatchSequentialMove(int k, KlsNode* const* nodes, std::int64_t G) {
    // Fills the shared 1-based KOptNodes and KOptIncl arrays that PatchMoveCycles reads.
    KlsNode** t = KOptNodes;
    int* incl = KOptIncl;
    for (int i = 1; i <= 2 * k; ++i)
        t[i] = nodes[i];
    // Pairs each node with the other end of its added edge. For k = 3 this gives incl[1] = 6,
    // incl[6] = 1, incl[2] = 3, incl[3] = 2, incl[4] = 5 and incl[5] = 4.
    incl[1] = 2 * k;
    incl[2 * k] = 1;
    for (int i = 2; i < 2 * k; i += 2) {
        incl[i] = i + 1;
        incl[i + 1] = i;
    }
    // Marks the k removed edges (t1, t2), (t3, t4), ... and the k - 1 sequential added edges (t2,
    // t3), ...; the closing pair (t2k, t1) is left unmarked.
    for (int i = 1; i <= k; ++i)
        MarkEdgeDeleted(t[2 * i - 1], t[2 * i]);
    for (int i = 1; i < k; ++i)
        MarkEdgeAdded(t[2 * i], t[2 * i + 1]);
    const std::int64_t r = PatchMoveCycles(k, G);
    for (int i = 1; i <= k; ++i)
        UnmarkEdgeDeleted(nodes[2 * i - 1], nodes[2 * i]);
    for (int i = 1; i < k; ++i)
        UnmarkEdgeAdded(nodes[2 * i], nodes[2 * i + 1]);
    return r;
}

// Called with 3 after a two-level chain and with 4 after a three-level chain, so each needs
// NonsequentialMoveType above that level. In subsequent searches patching is used only when
// SubsequentPatching is set.
bool PatchingAllowed(int min_nonsequential) {
    return NonsequentialMoveType > min_nonsequential && PatchingC > 1 && PatchingA > 0 &&
           (SwapCount == 0 || SubsequentPatching);
}

int LoadSpan(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, const SpecialMove& m) {
    // Kinds 3, 4 and 6 pass (t1, t2, t3, t4) plus the move's removed edges. Kind 5 passes its ten
    // nodes and shape. Any kind other than 3, 4 and 5 takes the 6-opt computation.
    switch (m.kind) {
    case 3:
        return OnePDTSP_LoadSpan3Opt(t1, t2, t3, t4, m.removed[0][0], m.removed[0][1]);
    case 4:
        return OnePDTSP_LoadSpan4Opt(t1, t2, t3, t4, m.removed[0][0], m.removed[0][1],
                                     m.removed[1][0], m.removed[1][1]);
    case 5:
        return OnePDTSP_LoadSpan5Opt(m.t[1], m.t[2], m.t[3], m.t[4], m.t[5], m.t[6], m.t[7],
                                     m.t[8], m.t[9], m.t[10], m.shape);
    default:
        return OnePDTSP_LoadSpan6Opt(t1, t2, t3, t4, m.removed[0][0], m.removed[0][1],
                                     m.removed[1][0], m.removed[1][1], m.removed[2][0],
                                     m.removed[2][1], m.removed[3][0], m.removed[3][1]);
    }
}

}  // namespace

// Returns like the 5-opt search: either the last node of a non-gainful partial move, with its gain
// in *G0, or nullptr.
KlsNode* SearchSpecialOptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0, std::int64_t* Gain) {
    SwapMark = SwapCount;
    OrientFrom(t1, t2);
    // The first search (SwapCount == 0) uses MoveType and later searches use SubsequentMoveType.
    // The level is also stored in the shared KOptLevel.
    const int K = KOptLevel = SwapCount == 0 ? MoveType : SubsequentMoveType;
    if (t2->Candidates == nullptr) {
        PenaltyGain = 0;
        *Gain = 0;
        return nullptr;
    }
    // Best non-improving 3-opt move (K < 5) and special 5-opt move (K >= 5).
    KlsNode *T3 = nullptr, *T4 = nullptr, *T5 = nullptr, *T6 = nullptr;
    int BestCase6 = 0;
    std::int64_t BestG6 = INT64_MIN;
    // S[1..10] holds the nodes of the best special 5-opt move; S[0] is unused, and a null S[10]
    // means none was recorded.
    KlsNode* S[11] = {};
    int BestCase10 = 0;
    std::int64_t BestG10 = INT64_MIN;
    // With a penalty or makespan objective, the lower-bound pruning of the special moves' closing
    // edge is skipped.
    const bool penalty_or_makespan = CurrentPenalty != 0 || Makespan;
    const bool restricted = RestrictedSearch && ProblemType != ProblemTypeCode::HCP &&
                            ProblemType != ProblemTypeCode::HPP;
    std::vector<SpecialMove> specials;

    // Makes a partial move at the first level of a chain and continues the
    // chain from its last node; true when the chain ended in an improvement.
    auto backtrack = [&](auto&& make, KlsNode* const* removed, int count, KlsNode* last,
                         std::int64_t G, bool penalty_counts) {
        make();
        for (int i = 0; i < count; ++i)
            ExcludeEdge(removed[2 * i], removed[2 * i + 1]);
        KlsNode* tk = last;
        while ((tk = SubsequentMoveSearchFn(t1, tk, &G, Gain)) != nullptr) {
        }
        if ((penalty_counts && PenaltyGain > 0) || *Gain > 0)
            return true;
        SwapMark = 0;
        UndoSwaps();
        OrientFrom(t1, t2);
        return false;
    };

    int Breadth = 0;
    for (const KlsCandidate* c23 = t2->Candidates; c23->To != nullptr; ++c23) {
        KlsNode* t3 = c23->To;
        if (t3 == t2->Pred || t3 == t2->Suc)
            continue;
        const std::int64_t G1 = *G0 - c23->Cost;
        if (FailsGainCriterion(G1))
            continue;
        if (++Breadth > MaxBreadth)
            break;
        for (int X4 = Asymmetric ? 2 : 1; X4 <= 2; ++X4) {
            KlsNode* t4 = X4 == 1 ? PRED(t3) : SUC(t3);
            if (FixedOrCommon(t3, t4))
                continue;
            const std::int64_t G2 = G1 + PairCost(t3, t4);
            // The 2-opt close is made by a single Flip_SL, with no load test at this level.
            if (X4 == 1 && MayClose(t4, t1, G2)) {
                *Gain = G2 - PairCost(t4, t1);
                if (WorthMaking(*Gain)) {
                    Flip_SL(t1, t2, t3);
                    if (IsImprovement(Gain, t1, t2))
                        return nullptr;
                }
            }
            if (Backtracking && !IsExcludable(t3, t4))
                continue;

            int Breadth3 = 0;
            for (const KlsCandidate* c45 = t4->Candidates; c45 != nullptr && c45->To != nullptr;
                 ++c45) {
                KlsNode* t5 = c45->To;
                if (t5 == t4->Pred || t5 == t4->Suc)
                    continue;
                const std::int64_t G3 = G2 - c45->Cost;
                if (FailsGainCriterion(G3))
                    continue;
                // For t4 = SUC(t3), only a t5 between t2 and t3 leads to a valid case.
                if (X4 == 2 && !BETWEEN(t2, t5, t3))
                    continue;
                if (++Breadth3 > MaxBreadth)
                    break;
                KlsNode* choice[2];
                int cases[2];
                int count = 0;
                // For t4 = PRED(t3), t6 is fixed by where t5 lies. Between t2 and t4 it takes
                // SUC(t5) as case 1, otherwise PRED(t5) as case 2. For t4 = SUC(t3) both
                // neighbours are tried, as cases 5 and 6.
                if (X4 == 1) {
                    const bool inside = BETWEEN(t2, t5, t4);
                    choice[count] = inside ? SUC(t5) : PRED(t5);
                    cases[count++] = inside ? 1 : 2;
                } else {
                    choice[count] = SUC(t5);
                    cases[count++] = 5;
                    choice[count] = PRED(t5);
                    cases[count++] = 6;
                }
                for (int ci = 0; ci < count; ++ci) {
                    KlsNode* t6 = choice[ci];
                    const int Case6 = cases[ci];
                    if (X4 == 2 && t6 == t1)
                        continue;
                    if (FixedOrCommon(t5, t6))
                        continue;
                    const std::int64_t G4 = G3 + PairCost(t5, t6);
                    if (MayClose(t6, t1, G4)) {
                        *Gain = G4 - PairCost(t6, t1);
                        // A gainful 3-opt close is made only when its load span passes LoadAllows.
                        if (WorthMaking(*Gain) &&
                            LoadAllows(OnePDTSP_LoadSpan3Opt(t1, t2, t3, t4, t5, t6), *Gain)) {
                            Make3OptMove(t1, t2, t3, t4, t5, t6, Case6);
                            if (IsImprovement(Gain, t1, t2))
                                return nullptr;
                        }
                    }
                    // Only when K < 5 is a best 3-opt move kept, or a backtracking chain tried; t6
                    // nodes failing the MinCost test are left out.
                    if (K < 5 && !(GainCriterion && G4 - Precision < t6->MinCost)) {
                        if (!Backtracking || SwapCount > 0) {
                            if ((G4 > BestG6 || (G4 == BestG6 && T6 != nullptr &&
                                                 !Near(t5, t6) && Near(T5, T6))) &&
                                SwapCount < MaxSwaps && IsExcludable(t5, t6) &&
                                !InInputTour(t5, t6) &&
                                !(restricted && G2 - t4->Pi == G4 - t6->Pi &&
                                  G3 + t5->Pi == G1 + t3->Pi)) {
                                T3 = t3, T4 = t4, T5 = t5, T6 = t6;
                                BestCase6 = Case6;
                                BestG6 = G4;
                            }
                        } else if (MaxSwaps > 0) {
                            KlsNode* removed[6] = {t1, t2, t3, t4, t5, t6};
                            if (backtrack([&] { Make3OptMove(t1, t2, t3, t4, t5, t6, Case6); },
                                          removed, 3, t6, G4, true))
                                return nullptr;
                        }
                    }
                    // An open three-level chain whose closing edge (t6, t1) is allowed is handed
                    // to cycle patching, with gain G4 minus that edge's cost.
                    if (t6 != t1 && !Forbidden(t6, t1) && PatchingAllowed(4)) {
                        const std::int64_t G = G4 - PairCost(t6, t1);
                        if (PatchQualifies(G, t6, t1)) {
                            KlsNode* nodes[7] = {nullptr, t1, t2, t3, t4, t5, t6};
                            const std::int64_t r = PatchSequentialMove(3, nodes, G);
                            // A positive penalty gain or patch result counts as an improvement
                            // already made.
                            if (PenaltyGain > 0 || r > 0) {
                                *Gain = r;
                                return nullptr;
                            }
                        }
                    }
                }
            }

            // Same patching test for the two-level chain, after all t5 of this t4 have been tried.
            if (t4 != t1 && !Forbidden(t4, t1) && PatchingAllowed(3)) {
                const std::int64_t G = G2 - PairCost(t4, t1);
                if (PatchQualifies(G, t4, t1)) {
                    KlsNode* nodes[5] = {nullptr, t1, t2, t3, t4};
                    const std::int64_t r = PatchSequentialMove(2, nodes, G);
                    if (PenaltyGain > 0 || r > 0) {
                        *Gain = r;
                        return nullptr;
                    }
                }
            }

            // The special families are built only for t4 = SUC(t3).
            if (X4 != 2)
                continue;
            specials.clear();
            EnumerateSpecialMoves(t1, t2, t3, t4, K, specials);
            for (const SpecialMove& m : specials) {
                // Path gain before the closing edge, from G2.
                std::int64_t G = G2;
                for (int i = 0; i < m.removed_count; ++i)
                    G += PairCost(m.removed[i][0], m.removed[i][1]);
                bool forbidden = false;
                // Any forbidden added edge, closing edge included, rules the move out.
                for (int i = 0; i < m.added_count; ++i)
                    forbidden = forbidden || Forbidden(m.added[i][0], m.added[i][1]);
                for (int i = 0; i + 1 < m.added_count; ++i)
                    G -= PairCost(m.added[i][0], m.added[i][1]);
                KlsNode* a = m.added[m.added_count - 1][0];
                KlsNode* b = m.added[m.added_count - 1][1];
                if (!forbidden &&
                    (penalty_or_makespan || LowerBoundFn == nullptr || PairLowerBound(a, b) < G)) {
                    *Gain = G - PairCost(a, b);
                    if (WorthMaking(*Gain) && LoadAllows(LoadSpan(t1, t2, t3, t4, m), *Gain)) {
                        // MakeSpecialMove returns false only for kind 6, after undoing its flips,
                        // so the gain is cleared.
                        if (!MakeSpecialMove(t1, t2, t3, t4, m))
                            *Gain = 0;
                        else if (IsImprovement(Gain, t1, t2))
                            return nullptr;
                    }
                }
                // Only special 5-opt moves go on to the best-move or backtracking step.
                if (m.kind != 5)
                    continue;
                KlsNode* const* t = m.t;
                // Rebuilds the sequential gains G3 to G8 from m.t, so the same MinCost, tie and
                // restriction tests as in the 5-opt search apply.
                const std::int64_t G3 = G2 - PairCost(t[4], t[5]);
                const std::int64_t G4 = G3 + PairCost(t[5], t[6]);
                const std::int64_t G5 = G4 - PairCost(t[6], t[7]);
                const std::int64_t G6 = G5 + PairCost(t[7], t[8]);
                const std::int64_t G7 = G6 - PairCost(t[8], t[9]);
                const std::int64_t G8 = G7 + PairCost(t[9], t[10]);
                if (GainCriterion && G8 - Precision < t[10]->MinCost)
                    continue;
                if (!Backtracking || SwapCount > 0) {
                    if (!(G8 > BestG10 || (G8 == BestG10 && S[10] != nullptr &&
                                           !Near(t[9], t[10]) && Near(S[9], S[10]))))
                        continue;
                    if (SwapCount >= MaxSwaps || !IsExcludable(t[9], t[10]) ||
                        InInputTour(t[9], t[10]))
                        continue;
                    if (restricted && G2 - t[4]->Pi == G4 - t[6]->Pi &&
                        G4 - t[6]->Pi == G6 - t[8]->Pi && G6 - t[8]->Pi == G8 - t[10]->Pi &&
                        G3 + t[5]->Pi == G1 + t[3]->Pi && G1 + t[3]->Pi == G5 + t[7]->Pi &&
                        G5 + t[7]->Pi == G7 + t[9]->Pi)
                        continue;
                    for (int i = 1; i <= 10; ++i)
                        S[i] = t[i];
                    BestCase10 = m.shape;
                    BestG10 = G8;
                } else if (MaxSwaps > 0) {
                    // t + 1 gives the five removed pairs (t1, t2) through (t9, t10), and the chain
                    // continues from t[10].
                    if (backtrack([&] { MakeSpecialMove(t1, t2, t3, t4, m); }, t + 1, 5, t[10],
                                  G8, false))
                        return nullptr;
                }
            }
        }
    }
    // Reached only without an improvement. S is filled only when K >= 5 and T6 only when K < 5, so
    // at most one fallback move is made.
    PenaltyGain = 0;
    *Gain = 0;
    if (S[10] != nullptr) {
        Make5OptMove(S[1], S[2], S[3], S[4], S[5], S[6], S[7], S[8], S[9], S[10], BestCase10);
        // Excludes the five removed edges (S[1], S[2]) through (S[9], S[10]).
        for (int i = 1; i <= 9; i += 2)
            ExcludeEdge(S[i], S[i + 1]);
        *G0 = BestG10;
        return S[10];
    }
    // The fallback 3-opt move excludes its three removed edges and continues the chain from T6
    // with gain BestG6.
    if (T6 != nullptr) {
        Make3OptMove(t1, t2, T3, T4, T5, T6, BestCase6);
        ExcludeEdge(t1, t2);
        ExcludeEdge(T3, T4);
        ExcludeEdge(T5, T6);
        *G0 = BestG6;
        return T6;
    }
    return nullptr;
}

}  // namespace kls
