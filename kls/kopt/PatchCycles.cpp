// Cycle patching: a gainful k-opt move that splits the tour into several
// cycles is repaired by alternating paths of further removed and added edges
// from the shortest cycle to the others, giving non-sequential moves.
#include <climits>
#include <vector>

#include "kls/search/move_search_common.hpp"
#include "kls/search/search.hpp"

namespace kls {

namespace {

int PatchCycle = 0;     // the cycle being patched (the shortest one)
int PatchAttempts = 0;  // start edges tried in the outermost call
int PatchDepth = 0;     // nesting of close-up calls

// Lowers PatchingA and deepens PatchDepth for a nested close-up call, and
// restores both on every way out, the error path included.
class CloseUpScope {
public:
    CloseUpScope() {
        ++PatchDepth;
        --PatchingA;
    }
    ~CloseUpScope() {
        ++PatchingA;
        --PatchDepth;
    }
    CloseUpScope(const CloseUpScope&) = delete;
    CloseUpScope& operator=(const CloseUpScope&) = delete;
};

// Lazily made copy of KOptPerm[1..2k] or KOptCycle[1..2k].
struct SavedPositions {
    // Empty means not yet saved, and Restore of an empty copy writes nothing.
    std::vector<int> values;
    // Copies from[1..2k] into values[0..2k-1]. Later calls keep the first copy, so it holds the
    // entries as they stood when the enclosing call first needed them.
    void SaveOnce(const int* from, int k) {
        if (values.empty())
            values.assign(from + 1, from + 2 * k + 1);
    }
    void Restore(int* to) const {
        for (std::size_t i = 0; i < values.size(); ++i)
            to[i + 1] = values[i];
    }
};

// Puts KOptPerm back and rebuilds its inverse over 1..2k, so that KOptInvPerm[KOptPerm[i]] == i
// holds again.
void RestorePerm(const SavedPositions& p, int k) {
    p.Restore(KOptPerm);
    for (int i = 1; i <= 2 * k; ++i)
        KOptInvPerm[KOptPerm[i]] = i;
}

}  // namespace

// Binary search for the cycle that holds n. Segment i runs along the tour from t[p[2i]] to
// t[p[2i+1]]. If n lies between the start of segment low and the end of segment mid, its segment
// is in low..mid, else in mid+1..high. A node outside segments 1..k-1 ends in segment k. Example:
// with k = 3 and n in segment 2, mid = 2 gives high = 2, mid = 1 fails, low becomes 2, and the
// cycle of t[p[4]] is returned. This relies on KOptPerm listing the endpoints in tour order, as
// SortMoveEndpoints leaves it.
int CycleOfNode(const KlsNode* n, int k) {
    KlsNode** t = KOptNodes;
    const int* p = KOptPerm;
    int low = 1, high = k;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (IsBetween_SL(t[p[2 * low]], n, t[p[2 * mid + 1]]))
            high = mid;
        else
            low = mid + 1;
    }
    return KOptCycle[p[2 * low]];
}

std::int64_t PatchMoveCycles(int k, std::int64_t gain) {
    KlsNode** t = KOptNodes;
    int* p = KOptPerm;
    const int* cycle = KOptCycle;
    KlsNode* h = HeadNode;
    KlsNode* s = SUC(h);
    SortMoveEndpoints(k);
    const int M = CountMoveCycles(k);
    PenaltyGain = 0;
    // With one cycle the move is already a tour, so it is made and kept only when IsImprovement
    // accepts it.
    if (M == 1) {
        if (WorthMaking(gain)) {
            MakeSortedKOptMove(k);
            if (IsImprovement(&gain, h, s))
                return gain;
        }
        return 0;
    }
    // Gives up when there are more cycles than PatchingC allows, or when k + M exceeds
    // NonsequentialMoveType.
    if (M > PatchingC || k + M > NonsequentialMoveType)
        return 0;
    // Only the outermost call resets the count. Nested close-up calls (PatchDepth > 0) add to it,
    // so all attempts of one patch share the cap of Dimension start edges.
    if (PatchDepth == 0)
        PatchAttempts = 0;
    // p[0] mirrors p[2k], so the pair (p[0], p[1]) is the segment that wraps from t[p[2k]] to
    // t[p[1]]. The loop then sees k segments: (0,1), (2,3), …, (2k-2, 2k-1).
    p[0] = p[2 * k];
    // Indexed by cycle number 1..M; entry 0 is unused.
    std::vector<std::int64_t> size(static_cast<std::size_t>(M) + 1, 0);
    for (int i = 0; i <= 2 * k - 2; i += 2)
        size[cycle[p[i]]] += CountBetween_SL(t[p[i]], t[p[i + 1]]);
    // The smallest cycle wins and ties go to the lower number: sizes 40, 7, 7 for cycles 1..3 give
    // PatchCycle 2.
    PatchCycle = 1;
    for (int c = 2; c <= M; ++c)
        if (size[c] < size[PatchCycle])
            PatchCycle = c;
    // Each tour edge inside the patch cycle's segments that is neither fixed nor common is tried
    // as the first removed edge of the patching path. It is stored as t[2k+1], t[2k+2], and its
    // cost is added to the gain.
    for (int i = 0; i <= 2 * k - 2; i += 2) {
        if (cycle[p[i]] != PatchCycle)
            continue;
        KlsNode* end = t[p[i + 1]];
        for (KlsNode* s1 = t[p[i]]; s1 != end;) {
            KlsNode* s2 = SUC(s1);
            if (!FixedOrCommon(s1, s2)) {
                if (++PatchAttempts > Dimension)
                    return 0;
                t[2 * k + 1] = s1;
                t[2 * k + 2] = s2;
                MarkEdgeDeleted(s1, s2);
                const std::int64_t r = PatchMoveCyclesRecursive(k, 2, M, gain + PairCost(s1, s2));
                UnmarkEdgeDeleted(s1, s2);
                // A kept move (positive gain or penalty gain) ends the search, and the deletion
                // mark is already undone.
                if (PenaltyGain > 0 || r > 0)
                    return r;
            }
            s1 = s2;
        }
    }
    return 0;
}

// Extends the alternating path that starts at s1 = t[2k+1] and currently ends at s2 = t[j]. Each
// step adds (s2, s3) into a cycle not yet joined and removes a tour edge (s3, s4) there. With more
// than two cycles left it merges and recurses; with two left it closes the path to s1.
std::int64_t PatchMoveCyclesRecursive(int k, int m, int M, std::int64_t G0) {
    KlsNode** t = KOptNodes;
    int* incl = KOptIncl;
    int* cycle = KOptCycle;
    KlsNode* s1 = t[2 * k + 1];
    // With m = 2 the path holds one removed edge and j = 2k + 2.
    const int j = 2 * (k + m) - 2;
    KlsNode* s2 = t[j];
    incl[j] = j + 1;
    incl[j + 1] = j;
    // Under PatchingAExtended a close-up with no gain can still be stored; otherwise only positive
    // close-up gains qualify.
    std::int64_t BestCloseUpGain = PatchingAExtended ? INT64_MIN : 0;
    KlsNode* S3 = nullptr;
    KlsNode* S4 = nullptr;
    KlsNode* s1s = SUC(s1);
    SavedPositions savedCycle, savedPerm;
    int Breadth = 0;
    for (const KlsCandidate* c = s2->Candidates; c != nullptr && c->To != nullptr; ++c) {
        KlsNode* s3 = c->To;
        if (s3 == s2->Pred || s3 == s2->Suc || IsAddedEdge(s2, s3))
            continue;
        // s3 must lie in a cycle the path has not yet joined to the patch cycle.
        const int NewCycle = CycleOfNode(s3, k);
        if (NewCycle == PatchCycle)
            continue;
        if (++Breadth > MaxBreadth)
            break;
        MarkEdgeAdded(s2, s3);
        t[j + 1] = s3;
        const std::int64_t G1 = G0 - c->Cost;
        for (KlsNode* s4 : {s3->Pred, s3->Suc}) {
            if (FixedOrCommon(s3, s4) || IsDeletedEdge(s3, s4))
                continue;
            MarkEdgeDeleted(s3, s4);
            t[j + 2] = s4;
            const std::int64_t G2 = G1 + PairCost(s3, s4);
            if (M > 2) {
                // Relabels the cycle of s3 as the patch cycle, so the recursion sees one cycle
                // fewer. The labels are put back once it returns.
                savedCycle.SaveOnce(cycle, k);
                for (int i = 1; i <= 2 * k; ++i)
                    if (cycle[i] == NewCycle)
                        cycle[i] = PatchCycle;
                const std::int64_t r = PatchMoveCyclesRecursive(k, m + 1, M - 1, G2);
                if (PenaltyGain > 0 || r > 0) {
                    UnmarkEdgeAdded(s2, s3);
                    UnmarkEdgeDeleted(s3, s4);
                    return r;
                }
                savedCycle.Restore(cycle);
                // Records the best close-up (s4, s1) for a later nested patch. PatchingA falls by
                // one per nesting, so with PatchingA = 3 the outer call and one nested call may
                // close up, but a second nested call may not.
                if (PatchingA >= 2 && PatchAttempts < Dimension && k + M < NonsequentialMoveType &&
                    !Forbidden(s4, s1) && (!PatchingARestricted || IsCandidate(s4, s1))) {
                    // While no gainful close-up is stored, a close-up that is not a candidate edge
                    // must itself have positive gain.
                    const std::int64_t bound =
                        (BestCloseUpGain >= 0 || IsCandidate(s4, s1)) ? BestCloseUpGain : 0;
                    // The lower bound is tested first, so the exact cost is computed only for
                    // pairs that could still beat the bound.
                    if (LowerBoundFn == nullptr || G2 - PairLowerBound(s4, s1) > bound) {
                        const std::int64_t closeUp = G2 - PairCost(s4, s1);
                        if (closeUp > bound) {
                            S3 = s3;
                            S4 = s4;
                            BestCloseUpGain = closeUp;
                        }
                    }
                }
            } else if (!Forbidden(s4, s1) &&
                       (CurrentPenalty != 0 || LowerBoundFn == nullptr ||
                        PairLowerBound(s4, s1) < G2)) {
                // With two cycles left, s3 lies in the other cycle. Removing (s3, s4) and adding
                // (s4, s1) joins the two cycles, giving a move of k + m removed edges.
                std::int64_t gain = G2 - PairCost(s4, s1);
                if (WorthMaking(gain)) {
                    savedPerm.SaveOnce(KOptPerm, k);
                    // Pairs s1 with s4 as the closing added edge.
                    incl[2 * k + 1] = j + 2;
                    incl[j + 2] = 2 * k + 1;
                    MakeKOptMove(k + m);
                    if (IsImprovement(&gain, s1, s1s)) {
                        UnmarkEdgeAdded(s2, s3);
                        UnmarkEdgeDeleted(s3, s4);
                        return gain;
                    }
                    // KOptPerm and its inverse go back to their entry values before the next try.
                    RestorePerm(savedPerm, k);
                }
            }
            UnmarkEdgeDeleted(s3, s4);
        }
        UnmarkEdgeAdded(s2, s3);
    }

    if (M == 2 && !PatchingCRestricted) {
        // Sequential 3-opt patch of two cycles.
        incl[j + 2] = j + 3;
        incl[j + 3] = j + 2;
        // The path is: s2–s3 added, (s3, s4) removed, s4–s5 added, (s5, s6) removed, s6–s1 added.
        incl[2 * k + 1] = j + 4;
        incl[j + 4] = 2 * k + 1;
        int Breadth2 = 0;
        for (const KlsCandidate* c = s2->Candidates; c != nullptr && c->To != nullptr; ++c) {
            KlsNode* s3 = c->To;
            if (s3 == s2->Pred || s3 == s2->Suc || IsAddedEdge(s2, s3))
                continue;
            if (++Breadth2 > MaxBreadth)
                break;
            t[j + 1] = s3;
            const std::int64_t G1 = G0 - c->Cost;
            const int NewCycle = CycleOfNode(s3, k);
            for (KlsNode* s4 : {s3->Pred, s3->Suc}) {
                if (FixedOrCommon(s3, s4) || IsDeletedEdge(s3, s4))
                    continue;
                t[j + 2] = s4;
                const std::int64_t G2 = G1 + PairCost(s3, s4);
                int Breadth4 = 0;
                for (const KlsCandidate* d = s4->Candidates; d != nullptr && d->To != nullptr;
                     ++d) {
                    KlsNode* s5 = d->To;
                    if (s5 == s4->Pred || s5 == s4->Suc || s5 == s1 || IsAddedEdge(s4, s5))
                        continue;
                    // At least one of s3 and s5 must lie outside the patch cycle.
                    if (NewCycle == PatchCycle && CycleOfNode(s5, k) == PatchCycle)
                        continue;
                    if (++Breadth4 > MaxBreadth)
                        break;
                    const std::int64_t G3 = G2 - d->Cost;
                    for (KlsNode* s6 : {s5->Pred, s5->Suc}) {
                        if (s6 == s1 || Forbidden(s6, s1) || FixedOrCommon(s5, s6) ||
                            IsDeletedEdge(s5, s6) || IsAddedEdge(s6, s1))
                            continue;
                        // The path may not remove the edge it has just removed.
                        if ((s5 == s3 && s6 == s4) || (s5 == s4 && s6 == s3))
                            continue;
                        const std::int64_t G4 = G3 + PairCost(s5, s6);
                        savedPerm.SaveOnce(KOptPerm, k);
                        std::int64_t gain = G4 - PairCost(s6, s1);
                        if (WorthMaking(gain)) {
                            t[j + 3] = s5;
                            t[j + 4] = s6;
                            // The edges of this path carry no added or deleted marks, so returning
                            // from inside the loops leaves nothing to undo.
                            if (IsSingleCycleMove(k + m + 1)) {
                                MakeSortedKOptMove(k + m + 1);
                                if (IsImprovement(&gain, s1, s1s))
                                    return gain;
                            }
                            RestorePerm(savedPerm, k);
                        }
                    }
                }
            }
        }
    }

    if (S4 != nullptr) {
        // Close the path to s1 with the best close-up edge seen and patch the
        // result again, one nesting level deeper.
        const int OldCycle = PatchCycle;
        savedPerm.SaveOnce(KOptPerm, k);
        t[j + 1] = S3;
        t[j + 2] = S4;
        std::int64_t r;
        {
            CloseUpScope scope;
            incl[2 * k + 1] = j + 2;
            incl[j + 2] = 2 * k + 1;
            MarkEdgeAdded(s2, S3);
            MarkEdgeDeleted(S3, S4);
            MarkEdgeAdded(S4, s1);
            // The path now counts as part of a sequential move with k + m removed edges. The
            // nested call re-sorts the endpoints, recounts cycles and picks its own PatchCycle,
            // starting from BestCloseUpGain.
            r = PatchMoveCycles(k + m, BestCloseUpGain);
            UnmarkEdgeAdded(s2, S3);
            UnmarkEdgeDeleted(S3, S4);
            UnmarkEdgeAdded(S4, s1);
        }
        // On failure, the cycle labels, KOptPerm and PatchCycle, which the nested call overwrote,
        // go back to this call's entry state.
        if (PenaltyGain <= 0 && r <= 0) {
            savedCycle.Restore(cycle);
            RestorePerm(savedPerm, k);
            PatchCycle = OldCycle;
        }
        return r;
    }
    return 0;
}

}  // namespace kls
