// General sequential k-opt move search: depth-first over candidate edges,
// closing at every level, making the first gainful single-tour move, handing
// gainful multi-cycle moves to cycle patching, and otherwise making the best
// non-improving K-opt move so that the chain can continue from its last node.
#include <climits>

#include "kls/search/move_search_common.hpp"
#include "kls/search/search.hpp"

namespace kls {

namespace {

void SetSequentialIncl(int K) {
    int* incl = KOptIncl;
    for (int i = 1; i < K; ++i) {
        incl[2 * i] = 2 * i + 1;
        incl[2 * i + 1] = 2 * i;
    }
    incl[1] = 2 * K;
    incl[2 * K] = 1;
}

// The globals the recursion consults on every step that stay fixed through
// a search call, read once: the compiler would otherwise load each of them
// again after every store through a node pointer.
struct KOptRules {
    bool plain;            // no penalty and no makespan: closing edges are bounded and costed at once
    bool neighbourCosts;   // tour edges cost what the neighbour costs say (TourEdgeCost)
    bool loopsOnly;        // Forbidden forbids only loops
    bool commonEdges;      // two or more merge tours
    bool hamiltonian;      // HCP or HPP: the gain criterion spares the first level
    bool patching;         // cycle patching is configured
    bool gainCriterion;
    bool backtracking;
    bool restricted;       // RestrictedSearch
    bool euclideanBound;   // LowerBoundFn is Bound_EUC_2D
    bool hasBound;         // LowerBoundFn is installed
    int precision;
    int maxBreadth;
    double scale;
};

KOptRules CurrentRules() {
    KOptRules r;
    r.plain = CurrentPenalty == 0 && !Makespan;
    r.neighbourCosts = NeighborCostsValid &&
                       (CostFn == C_Matrix || (CostFn == C_Function && CostMatrix == nullptr));
    r.loopsOnly = Salesmen == 1 && (ProblemType == ProblemTypeCode::TSP ||
                                    ProblemType == ProblemTypeCode::HCP ||
                                    ProblemType == ProblemTypeCode::HPP);
    r.commonEdges = MergeTourFileCount >= 2;
    r.hamiltonian = ProblemType == ProblemTypeCode::HCP || ProblemType == ProblemTypeCode::HPP;
    r.patching = PatchingC >= 2 && PatchingA >= 1;
    r.gainCriterion = GainCriterion != 0;
    r.backtracking = Backtracking != 0;
    r.restricted = RestrictedSearch != 0;
    r.euclideanBound = LowerBoundFn == Bound_EUC_2D;
    r.hasBound = LowerBoundFn != nullptr;
    r.precision = Precision;
    r.maxBreadth = MaxBreadth;
    r.scale = static_cast<double>(Scale);
    return r;
}

// Forbidden, FixedOrCommon, TourEdgeCost and PairLowerBound under the rules.
inline bool Forbids(const KOptRules& r, const KlsNode* a, const KlsNode* b) {
    return a == b || (!r.loopsOnly && ForbiddenByVariant(a, b));
}
inline bool FixedOrCommonEdge(const KOptRules& r, const KlsNode* a, const KlsNode* b) {
    return Fixed(a, b) || (r.commonEdges && IsCommonEdge(a, b));
}
inline int TourCost(const KOptRules& r, KlsNode* a, KlsNode* b) {
    if (r.neighbourCosts)
        return b == a->Suc ? a->SucCost : a->PredCost;
    return CostFn(a, b);
}
inline int LowerBound(const KOptRules& r, KlsNode* a, KlsNode* b) {
    return r.euclideanBound ? EuclideanBound2D(a, b, r.scale, r.precision) : LowerBoundFn(a, b);
}

// The partial gains do not change along the path: the move only shifts
// penalties around, so the restricted search does not record it.
bool GainsUnchangedAlongPath(int K) {
    std::int64_t* G = KOptGains;
    G[0] = G[2 * K - 2];
    G[1] = G[2 * K - 1];
    for (int i = 2 * K - 3; i >= 2; --i)
        if (G[i] != G[i & 1])
            return false;
    return true;
}

std::int64_t SearchFrom(int k, std::int64_t G0, KOptRules rules);

}  // namespace

KlsNode* SearchKOptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0, std::int64_t* Gain) {
    KlsNode** t = KOptNodes;
    KlsNode** T = KOptAux2;
    SwapMark = SwapCount;
    PenaltyGain = 0;
    const int K = KOptLevel = SwapCount == 0 ? MoveType : SubsequentMoveType;
    *Gain = 0;
    t[1] = t1;
    t[2] = t2;
    T[2 * K] = nullptr;
    KOptBestGain = INT64_MIN;
    MarkEdgeDeleted(t1, t2);
    *Gain = SearchFrom(2, *G0, CurrentRules());
    UnmarkEdgeDeleted(t1, t2);
    if (PenaltyGain > 0 || *Gain > 0)
        return nullptr;
    if (T[2 * K] != nullptr) {
        for (int i = 1; i <= 2 * K; ++i)
            t[i] = T[i];
        SetSequentialIncl(K);
        MakeKOptMove(K);
        for (int i = 1; i <= K; ++i)
            ExcludeEdge(T[2 * i - 1], T[2 * i]);
        *G0 = KOptBestGain;
        return T[2 * K];
    }
    return nullptr;
}

std::int64_t SearchKOptMoveRecursive(int k, std::int64_t G0) {
    return SearchFrom(k, G0, CurrentRules());
}

namespace {

std::int64_t SearchFrom(int k, std::int64_t G0, const KOptRules rules) {
    const KOptRules& r = rules;
    KlsNode** t = KOptNodes;
    KlsNode** T = KOptAux2;
    int* incl = KOptIncl;
    std::int64_t* G = KOptGains;
    const int K = KOptLevel;
    KlsNode* t1 = t[1];
    KlsNode* t2 = t[2 * k - 2];
    incl[2 * k - 2] = 2 * k - 1;
    incl[2 * k - 1] = 2 * k - 2;
    incl[1] = 2 * k;
    incl[2 * k] = 1;
    KlsNode* SUCt1 = SUC(t1);
    // Whether (x, t1) is an added edge. Marks are set on both ends and a
    // node never holds more than two, so while t1 holds none the far
    // end's record need not be read.
    auto AddedToT1 = [t1](const KlsNode* x) {
        return (t1->AddedPartner1 != nullptr || t1->AddedPartner2 != nullptr) && IsAddedEdge(x, t1);
    };
    int Breadth = 0;
    if (t2->Candidates == nullptr)
        return 0;
    for (const KlsCandidate* c = t2->Candidates; c->To != nullptr; ++c) {
        KlsNode* t3 = c->To;
        if (t3 == t2->Pred || t3 == t2->Suc)
            continue;
        const std::int64_t G1 = G0 - c->Cost;
        if (G1 <= 0 && r.gainCriterion && !(k == 2 && r.hamiltonian))
            continue;
        if (IsAddedEdge(t2, t3))
            continue;
        if (++Breadth > r.maxBreadth)
            return 0;
        MarkEdgeAdded(t2, t3);
        t[2 * k - 1] = t3;
        G[2 * k - 2] = G1 + t3->Pi;
        // PRED(t3) and SUC(t3), read once: every move tried below is undone
        // (or kept, ending the search) before the next choice, so the tour
        // and its orientation are the same for both.
        const bool reversed3 = NodeReversed(t3);
        KlsNode* const choices[2] = {reversed3 ? t3->Suc : t3->Pred, reversed3 ? t3->Pred : t3->Suc};
        for (int X4 = 1; X4 <= 2; ++X4) {
            KlsNode* t4 = choices[X4 - 1];
            if (FixedOrCommonEdge(r, t3, t4) || IsDeletedEdge(t3, t4))
                continue;
            t[2 * k] = t4;
            std::int64_t G2 = G1 + TourCost(r, t3, t4);
            std::int64_t G3 = 0;
            bool hasG3 = false;
            if (t4 != t1 && !Forbids(r, t4, t1) && !AddedToT1(t4)) {
                bool tryClose = true;
                if (r.plain) {
                    if (r.hasBound && LowerBound(r, t4, t1) >= G2) {
                        tryClose = false;
                    } else {
                        G3 = G2 - PairCost(t4, t1);
                        hasG3 = true;
                        tryClose = G3 > 0;
                    }
                }
                if (tryClose && IsSingleCycleMove(k)) {
                    if (!r.plain) {
                        G3 = G2 - PairCost(t4, t1);
                        hasG3 = true;
                    }
                    MakeSortedKOptMove(k);
                    if (IsImprovement(&G3, t1, SUCt1)) {
                        UnmarkEdgeAdded(t2, t3);
                        return G3;
                    }
                }
            }
            if (r.backtracking && !IsExcludable(t3, t4))
                continue;
            G[2 * k - 1] = G2 - t4->Pi;
            // At the last level the deletion mark of (t3, t4) is read only
            // by cycle patching, so it is set only around that call.
            if (k < K) {
                MarkEdgeDeleted(t3, t4);
                const std::int64_t gain = SearchFrom(k + 1, G2, rules);
                if (PenaltyGain > 0 || gain > 0) {
                    UnmarkEdgeAdded(t2, t3);
                    UnmarkEdgeDeleted(t3, t4);
                    return gain;
                }
                incl[1] = 2 * k;
                incl[2 * k] = 1;
                UnmarkEdgeDeleted(t3, t4);
            }
            if (t4 == t1)
                continue;
            if (r.patching && !Forbids(r, t4, t1) && k + 1 < NonsequentialMoveType &&
                (SwapCount == 0 || SubsequentPatching)) {
                if (!hasG3) {
                    G3 = G2 - PairCost(t4, t1);
                    hasG3 = true;
                }
                bool qualifies;
                if (PatchingCRestricted)
                    qualifies = G3 > 0 && IsCandidate(t4, t1);
                else if (PatchingCExtended)
                    qualifies = G3 > 0 || IsCandidate(t4, t1);
                else
                    qualifies = G3 > 0;
                if (qualifies) {
                    MarkEdgeDeleted(t3, t4);
                    const std::int64_t gain = PatchMoveCycles(k, G3);
                    UnmarkEdgeDeleted(t3, t4);
                    if (PenaltyGain > 0 || gain > 0) {
                        UnmarkEdgeAdded(t2, t3);
                        return gain;
                    }
                }
            }
            if (k != K)
                continue;
            // Record the best non-improving K-opt move (or, backtracking on
            // the first move of a chain, try it at once).
            if (t3 == t1 || (hasG3 && G3 > 0) || AddedToT1(t4))
                continue;
            if (r.gainCriterion && G2 - r.precision < t4->MinCost)
                continue;
            if (!r.backtracking || SwapCount > 0) {
                const bool beats =
                    G2 > KOptBestGain ||
                    (G2 == KOptBestGain && T[2 * K] != nullptr && !Near(t3, t4) &&
                     Near(T[2 * K - 1], T[2 * K]));
                if (!beats || SwapCount >= MaxSwaps || !IsExcludable(t3, t4) ||
                    t4 == t3->InputTourSuc || t3 == t4->InputTourSuc)
                    continue;
                if (r.restricted && K > 2 && !r.hamiltonian && GainsUnchangedAlongPath(K))
                    continue;
                if (!IsSingleCycleMove(K))
                    continue;
                KOptBestGain = G2;
                for (int i = 1; i <= 2 * K; ++i)
                    T[i] = t[i];
            } else if (MaxSwaps > 0 && IsSingleCycleMove(K)) {
                KlsNode* s = SUC(t1);
                MakeSortedKOptMove(K);
                for (int i = 1; i <= K; ++i) {
                    ExcludeEdge(t[2 * i - 1], t[2 * i]);
                    UnmarkEdgeDeleted(t[2 * i - 1], t[2 * i]);
                }
                for (int i = 1; i < K; ++i)
                    UnmarkEdgeAdded(t[2 * i], t[2 * i + 1]);
                for (int i = 1; i <= 2 * K; ++i)
                    KOptAux1[i] = t[i];
                std::int64_t g = 0;
                KlsNode* tn = t4;
                while ((tn = SubsequentMoveSearchFn(t1, tn, &G2, &g)) != nullptr) {
                }
                if (PenaltyGain > 0 || g > 0) {
                    UnmarkEdgeAdded(t2, t3);
                    return g;
                }
                SwapMark = 0;
                UndoSwaps();
                KOptLevel = K;
                for (int i = 1; i <= 2 * K; ++i)
                    t[i] = KOptAux1[i];
                for (int i = 1; i < K; ++i) {
                    MarkEdgeDeleted(t[2 * i - 1], t[2 * i]);
                    MarkEdgeAdded(t[2 * i], t[2 * i + 1]);
                }
                SetSequentialIncl(K);
                if (SUC(t1) != s)
                    TourReversed ^= 1;
                T[2 * K] = nullptr;
            }
        }
        UnmarkEdgeAdded(t2, t3);
        if (t3 == t1)
            continue;
        // Close through an added edge: drop the added edge (t[n], t[n^1])
        // that ends at t3, giving a (k - 1)-opt move. Every t[n] looked at
        // here ends a removed edge of an earlier level, so a t3 without a
        // deletion mark is none of them.
        const bool t3Removed = t3->DeletedPartner1 != nullptr || t3->DeletedPartner2 != nullptr;
        for (int n = 2 * k - 4; t3Removed && n >= 2; --n) {
            if (t[n] != t3)
                continue;
            KlsNode* t4 = t[n ^ 1];
            if (t4 == t1 || Forbids(r, t4, t1) || FixedOrCommonEdge(r, t3, t4) || IsAddedEdge(t4, t1))
                continue;
            const std::int64_t G2 = G1 + PairCost(t3, t4);
            std::int64_t Gc;
            if (r.plain) {
                if (r.hasBound && !(LowerBound(r, t4, t1) < G2))
                    continue;
                Gc = G2 - PairCost(t4, t1);
                if (Gc <= 0)
                    continue;
            } else {
                Gc = G2 - PairCost(t4, t1);
            }
            incl[n ^ 1] = 1;
            incl[1] = n ^ 1;
            incl[n] = 2 * k - 2;
            incl[2 * k - 2] = n;
            if (IsSingleCycleMove(k - 1)) {
                MakeSortedKOptMove(k - 1);
                if (IsImprovement(&Gc, t1, SUCt1))
                    return Gc;
            }
            incl[n ^ 1] = n;
            incl[n] = n ^ 1;
        }
        if (k >= 3) {
            incl[1] = 2 * k;
            incl[2 * k - 2] = 2 * k - 1;
        }
    }
    return 0;
}

}  // namespace

}  // namespace kls
