// Gain23: when the active queue is empty, one more scan of the tour for a
// gainful 2-, 3- or 4-opt move, sequential or not; a first part that splits
// the tour into two cycles is completed by a bridging move that joins them.
#include "kls/search/move_search_common.hpp"
#include "kls/search/search.hpp"

namespace kls {

namespace {

KlsNode* Gain23StartNode = nullptr;    // where the next scan starts
std::int16_t Gain23Orientation = 0;    // orientation of the next scan's first pass

// Compares edges as undirected.
bool SameEdge(const KlsNode* a, const KlsNode* b, const KlsNode* x, const KlsNode* y) {
    return (a == x && b == y) || (a == y && b == x);
}

// The closing test without the penalty and makespan exemptions: the lower
// bound is used whenever present and the gain must be positive.
bool BoundedClose(KlsNode* x, KlsNode* s1, std::int64_t G, std::int64_t* gain) {
    if (Forbidden(x, s1))
        return false;
    if (LowerBoundFn != nullptr && !(G > PairLowerBound(x, s1)))
        return false;
    *gain = G - PairCost(x, s1);
    // The gain is written even when the result is false.
    return *gain > 0;
}

// Returns the neighbour of s other than `one`. If `one` is neither neighbour, s->Pred is returned.
KlsNode* OtherNeighbour(const KlsNode* s, const KlsNode* one) {
    return one == s->Pred ? s->Suc : s->Pred;
}

// Flips of the two-edge bridge (t1, t2, t3, t4) that joins the two cycles
// left by the first part of shape Case6.
void MakeBridge(KlsNode* s1, KlsNode* s2, KlsNode* s3, KlsNode* s4, KlsNode* s5, KlsNode* s6,
                KlsNode* s7, KlsNode* s8, int Case6, int X4, KlsNode* t1, KlsNode* t2,
                KlsNode* t3, KlsNode* t4) {
    // The first part and the bridge are applied together here, because the caller only evaluated
    // them without changing the tour. Case 0 is the split 2-opt first part; cases 3, 4 and 7 are
    // three-edge first parts that leave two cycles.
    switch (Case6) {
    case 0:
        if (X4 == 1) {
            Flip_SL(s1, s2, s4);
            Flip_SL(t3, t4, t1);
            Flip_SL(s1, s3, s2);
        } else {
            Flip_SL(t1, t2, t3);
            Flip_SL(s1, s2, s3);
        }
        return;
    case 3:
    case 4: {
        KlsNode* a = Case6 == 3 ? s2 : s3;
        KlsNode* b = Case6 == 3 ? s6 : s5;
        // F is computed before any flip because BETWEEN reads the current tour. F is true when
        // neither t1 nor t3 lies on the a..b path. Together with X4, it selects the four-flip or
        // the three-flip sequence.
        const bool F = !BETWEEN(a, t1, b) && !BETWEEN(a, t3, b);
        if ((X4 != 1) == F) {
            Flip_SL(s1, s2, s3);
            Flip_SL(t1, t2, t4);
            Flip_SL(s5, s6, s1);
            Flip_SL(t2, t4, t1);
        } else {
            Flip_SL(s1, s2, s3);
            Flip_SL(t1, t2, t3);
            Flip_SL(s5, s6, s1);
        }
        break;
    }
    case 7: {
        const bool F = !BETWEEN(s4, t1, s6) && !BETWEEN(s4, t3, s6);
        if ((X4 != 1) == F) {
            Flip_SL(s5, s6, s1);
            Flip_SL(t1, t2, t4);
            Flip_SL(s3, s4, s5);
            Flip_SL(t2, t4, t1);
        } else {
            Flip_SL(s5, s6, s1);
            Flip_SL(t1, t2, t3);
            Flip_SL(s3, s4, s5);
        }
        break;
    }
    // Any other Case6 makes no flip.
    default:
        return;
    }
    // When the first part had a fourth edge, one more flip is needed. Case 0 returned earlier and
    // never gets here.
    if (s8 != nullptr)
        Flip_SL(s7, s8, s1);
}

}  // namespace

// The next Gain23 then starts at HeadNode in orientation 0.
void ResetGain23() {
    Gain23StartNode = nullptr;
    Gain23Orientation = 0;
}

// Takes a first part s1..s8 (unused nodes null) of shape Case6 whose closing leaves two cycles,
// with G as its gain. Looks for a bridge of two to four edge exchanges that joins the cycles, and
// makes the whole move when it improves. Returns that gain, or 0.
std::int64_t Gain23NonSequential(KlsNode* s1, KlsNode* s2, KlsNode* s3, KlsNode* s4,
                                 KlsNode* s5, KlsNode* s6, KlsNode* s7, KlsNode* s8,
                                 int Case6, std::int64_t G) {
    KlsNode *u2, *u3;
    // u2..u3 is a path along the smaller cycle. For example, with Dimension 100 and 30 nodes from
    // s2 to s3, 60 <= 100 picks s2..s3; otherwise the complement s4..s1 is walked.
    switch (Case6) {
    case 0:
    case 7:
        if (2 * CountBetween_SL(s2, s3) <= Dimension)
            u2 = s2, u3 = s3;
        else
            u2 = s4, u3 = s1;
        break;
    case 3:
        if (2 * CountBetween_SL(s5, s4) <= Dimension)
            u2 = s5, u3 = s4;
        else
            u2 = s3, u3 = s6;
        break;
    case 4:
        if (2 * CountBetween_SL(s2, s5) <= Dimension)
            u2 = s2, u3 = s5;
        else
            u2 = s6, u3 = s1;
        break;
    default:
        return 0;
    }
    // An empty path leaves nothing to scan.
    if (u2 == u3)
        return 0;
    // Edges the first part deletes; the bridge must not delete them again.
    auto removedByFirstPart = [&](const KlsNode* a, const KlsNode* b) {
        return SameEdge(a, b, s1, s2) || SameEdge(a, b, s3, s4) ||
               (s5 != nullptr && SameEdge(a, b, s5, s6)) ||
               (s7 != nullptr && SameEdge(a, b, s7, s8));
    };
    // Edges the first part inserts, including its closing edge to s1. The bridge's closing edge
    // may not repeat one of them.
    auto addedByFirstPart = [&](const KlsNode* a, const KlsNode* b) {
        return SameEdge(a, b, s2, s3) || (s5 != nullptr && SameEdge(a, b, s4, s5)) ||
               (s7 != nullptr && SameEdge(a, b, s6, s7)) ||
               (s8 != nullptr && SameEdge(a, b, s8, s1)) ||
               (s8 == nullptr && s6 != nullptr && SameEdge(a, b, s6, s1));
    };
    // t1 walks the chosen path, and each edge (t1, SUC(t1)) on it is a candidate for the first
    // bridge deletion.
    for (KlsNode* t1 = u2; t1 != u3;) {
        KlsNode* t2 = SUC(t1);
        if (removedByFirstPart(t1, t2) || FixedOrCommon(t1, t2)) {
            t1 = t2;
            continue;
        }
        // Deleting an edge adds its cost to the running gain, and each added edge subtracts its
        // cost.
        const std::int64_t G0 = G + PairCost(t1, t2);
        int Breadth2 = 0;
        for (const KlsCandidate* c23 = t2->Candidates; c23 != nullptr && c23->To != nullptr;
             ++c23) {
            KlsNode* t3 = c23->To;
            // t3 must lie off the u2..u3 path, so the added edge (t2,t3) runs from one cycle to
            // the other.
            if (t3 == t2->Pred || t3 == t2->Suc || BETWEEN(u2, t3, u3))
                continue;
            if (++Breadth2 > MaxBreadth)
                break;
            const std::int64_t G1 = G0 - c23->Cost;
            for (int X4 = 1; X4 <= 2; ++X4) {
                // Both neighbours of t3 are tried. X4 also selects the flip sequence in
                // MakeBridge.
                KlsNode* t4 = X4 == 1 ? SUC(t3) : PRED(t3);
                if (t4 == t2 || SameEdge(t3, t4, s1, s2))
                    continue;
                if (SameEdge(t3, t4, s3, s4) || (s5 != nullptr && SameEdge(t3, t4, s5, s6)) ||
                    (s7 != nullptr && SameEdge(t3, t4, s7, s8)) || FixedOrCommon(t3, t4))
                    continue;
                const std::int64_t G2 = G1 + PairCost(t3, t4);
                // The cheaper tests run first; the exact cost of the closing edge (t4,t1) is taken
                // only after they pass.
                if (!Forbidden(t4, t1) && !addedByFirstPart(t4, t1) && MayClose(t4, t1, G2)) {
                    std::int64_t gain = G2 - PairCost(t4, t1);
                    if (WorthMaking(gain)) {
                        // The search returns only when IsImprovement accepts the gain; otherwise
                        // it goes on with the next candidate.
                        MakeBridge(s1, s2, s3, s4, s5, s6, s7, s8, Case6, X4, t1, t2, t3, t4);
                        if (IsImprovement(&gain, s1, s2))
                            return gain;
                    }
                }
                // Longer bridges are tried only after the split 2-opt first part.
                if (Case6 != 0)
                    continue;
                // Extend the bridge to three and four edges from t4.
                int Breadth4 = 0;
                for (const KlsCandidate* c45 = t4->Candidates;
                     c45 != nullptr && c45->To != nullptr; ++c45) {
                    KlsNode* t5 = c45->To;
                    if (t5 == t4->Pred || t5 == t4->Suc || t5 == t1 || t5 == t2)
                        continue;
                    // For X4 1, t6 is always PRED(t5). For X4 2 it depends on whether t5 lies on
                    // the scanned path.
                    KlsNode* t6 = X4 == 1 ? PRED(t5) : (BETWEEN(u2, t5, u3) ? PRED(t5) : SUC(t5));
                    if (SameEdge(t5, t6, s1, s2) || SameEdge(t5, t6, s3, s4) ||
                        FixedOrCommon(t5, t6))
                        continue;
                    const std::int64_t G4 = G2 - c45->Cost + PairCost(t5, t6);
                    std::int64_t gain;
                    // Applies the first part, the two-edge bridge for this X4, and then the flip
                    // on (t5,t6): the MakeBridge case 0 sequence plus one flip.
                    auto makeThreeEdgeBridge = [&] {
                        if (X4 == 1) {
                            Flip_SL(s1, s2, s4);
                            Flip_SL(t3, t4, t1);
                            Flip_SL(s1, s3, s2);
                            Flip_SL(t5, t6, t1);
                        } else {
                            Flip_SL(t1, t2, t3);
                            Flip_SL(s1, s2, s3);
                            Flip_SL(t5, t6, t1);
                        }
                    };
                    // The close at t6 is tested before the breadth counter, so the candidate that
                    // exceeds MaxBreadth still has its close tried before the loop stops.
                    if (BoundedClose(t6, t1, G4, &gain)) {
                        makeThreeEdgeBridge();
                        if (IsImprovement(&gain, s1, s2))
                            return gain;
                    }
                    if (++Breadth4 > MaxBreadth)
                        break;
                    int Breadth6 = 0;
                    for (const KlsCandidate* c67 = t6->Candidates;
                         c67 != nullptr && c67->To != nullptr; ++c67) {
                        KlsNode* t7 = c67->To;
                        if (t7 == t6->Pred || t7 == t6->Suc)
                            continue;
                        bool cond;
                        KlsNode* t8;
                        // The region holding t5, bounded by u2, t1, t2, u3 and t3 or t4, selects
                        // the test on t7 that picks PRED or SUC for t8. All these tests read the
                        // tour before any flip.
                        if (X4 == 1) {
                            if (BETWEEN(u2, t5, t1))
                                cond = BETWEEN(t5, t7, t1);
                            else if (BETWEEN(t2, t5, u3))
                                cond = BETWEEN(u2, t7, t1) || BETWEEN(t5, t7, u3);
                            else if (BETWEEN(SUC(u3), t5, t3))
                                cond = BETWEEN(u2, t7, u3) || BETWEEN(t5, t7, t3);
                            else
                                cond = !BETWEEN(t4, t7, t6);
                            t8 = cond ? PRED(t7) : SUC(t7);
                        } else {
                            if (BETWEEN(u2, t5, t1))
                                cond = BETWEEN(u2, t7, t6) || BETWEEN(t2, t7, u3);
                            else if (BETWEEN(t2, t5, u3))
                                cond = BETWEEN(t2, t7, t6);
                            else if (BETWEEN(SUC(u3), t5, t4))
                                cond = BETWEEN(SUC(u3), t7, t5) || BETWEEN(t3, t7, PRED(u2));
                            else
                                cond = BETWEEN(t3, t7, t5);
                            t8 = cond ? SUC(t7) : PRED(t7);
                        }
                        // Rejects a t8 equal to t1, re-deletion of an edge already deleted, fixed
                        // or common edges, and a forbidden closing edge (t8,t1).
                        if (t8 == t1 || (t7 == t1 && t8 == t2) || SameEdge(t7, t8, t3, t4) ||
                            SameEdge(t7, t8, s1, s2) || SameEdge(t7, t8, s3, s4) ||
                            FixedOrCommon(t7, t8) || Forbidden(t8, t1))
                            continue;
                        const std::int64_t G6 = G4 - c67->Cost + PairCost(t7, t8);
                        if (BoundedClose(t8, t1, G6, &gain)) {
                            makeThreeEdgeBridge();
                            // The four-edge bridge repeats the three-edge flips and adds (t7,t8).
                            Flip_SL(t7, t8, t1);
                            if (IsImprovement(&gain, s1, s2))
                                return gain;
                        }
                        if (++Breadth6 > MaxBreadth)
                            break;
                    }
                }
            }
        }
        t1 = t2;
    }
    // No bridge from the chosen path gave an improvement.
    return 0;
}

// Scans each tour edge (s1, SUC(s1)) in both orientations, starting where the previous call
// stopped. Makes the first gainful 2-, 3- or 4-opt move found, directly when sequential or through
// Gain23NonSequential otherwise. Returns its gain, or 0 after a full scan without success.
std::int64_t Gain23() {
    // The remembered start is dropped when it is unset or belongs to another subproblem than
    // HeadNode.
    if (Gain23StartNode == nullptr || Gain23StartNode->SubproblemId != HeadNode->SubproblemId)
        Gain23StartNode = HeadNode;
    KlsNode* s1Stop = Gain23StartNode;
    // This successor is read before the passes change TourReversed, and it is compared again at
    // the end.
    KlsNode* SUCs1Stop = SUC(s1Stop);
    for (int X2 = 1; X2 <= 2; ++X2) {
        // The second pass scans the other orientation. Gain23Orientation keeps the toggled value,
        // so the next call begins with it.
        if (X2 == 2)
            Gain23Orientation ^= 1;
        TourReversed = Gain23Orientation;
        KlsNode* s1 = Gain23StartNode;
        do {
            KlsNode* s2 = SUC(s1);
            if (FixedOrCommon(s1, s2)) {
                // A continue in a do-while jumps to the loop test, so s1 must be advanced here.
                // Storing it in Gain23StartNode lets a later call resume from this edge.
                Gain23StartNode = s1 = s2;
                continue;
            }
            const std::int64_t G0 = PairCost(s1, s2);
            int Breadth2 = 0;
            for (const KlsCandidate* c23 = s2->Candidates; c23 != nullptr && c23->To != nullptr;
                 ++c23) {
                KlsNode* s3 = c23->To;
                if (s3 == s2->Pred || s3 == s2->Suc)
                    continue;
                if (++Breadth2 > MaxBreadth)
                    break;
                const std::int64_t G1 = G0 - c23->Cost;
                for (int X4 = 1; X4 <= 2; ++X4) {
                    // With s2 = SUC(s1), s4 = PRED(s3) gives a valid 2-opt move (X4 2). s4 =
                    // SUC(s3) instead splits the tour into two cycles (X4 1).
                    KlsNode* s4 = X4 == 1 ? SUC(s3) : PRED(s3);
                    if (FixedOrCommon(s3, s4))
                        continue;
                    const std::int64_t G2 = G1 + PairCost(s3, s4);
                    if (X4 == 2) {
                        // A feasible 2-opt move.
                        if (MayClose(s4, s1, G2)) {
                            std::int64_t gain = G2 - PairCost(s4, s1);
                            if (WorthMaking(gain)) {
                                // Since s2 is SUC(s1), Flip_SL takes PRED(s3), which is exactly
                                // s4, as its fourth node.
                                Flip_SL(s1, s2, s3);
                                if (IsImprovement(&gain, s1, s2))
                                    return gain;
                            }
                        }
                    } else {
                        // A 2-opt move that splits the tour: bridge the cycles.
                        std::int64_t g;
                        // A split is pursued only when the s2..s3 cycle holds at most half the
                        // nodes (for example 40 of 100) and the closed first part alone has
                        // positive gain g, which becomes G.
                        if (s4 != s1 && !Forbidden(s4, s1) &&
                            2 * CountBetween_SL(s2, s3) <= Dimension &&
                            BoundedClose(s4, s1, G2, &g)) {
                            const std::int64_t r = Gain23NonSequential(
                                s1, s2, s3, s4, nullptr, nullptr, nullptr, nullptr, 0, g);
                            // A positive PenaltyGain also ends the scan with r, even when r is 0.
                            if (PenaltyGain > 0 || r > 0)
                                return r;
                        }
                    }
                    // Deeper levels are tried only when G2 exceeds s4->MinCost.
                    if (!(G2 > s4->MinCost))
                        continue;
                    int Breadth4 = 0;
                    for (const KlsCandidate* c45 = s4->Candidates;
                         c45 != nullptr && c45->To != nullptr; ++c45) {
                        KlsNode* s5 = c45->To;
                        if (s5 == s4->Pred || s5 == s4->Suc)
                            continue;
                        const std::int64_t G3 = G2 - c45->Cost;
                        // The running gain must stay positive after each added edge.
                        if (G3 <= 0)
                            continue;
                        if (++Breadth4 > MaxBreadth)
                            break;
                        struct Choice {
                            KlsNode* s6;
                            int Case6;
                        };
                        Choice choices[2];
                        int count = 0;
                        // Case6 names the shape of the three-exchange first part. After a valid
                        // 2-opt, SUC(s5) gives case 1 when s5 lies between s2 and s4, and PRED(s5)
                        // gives case 2 otherwise; the other neighbour gives case 3 or 4. After a
                        // split, s5 inside s2..s3 yields cases 5 and 6; otherwise PRED(s5) gives
                        // case 7.
                        if (X4 == 2) {
                            Choice first = BETWEEN(s2, s5, s4) ? Choice{SUC(s5), 1}
                                                               : Choice{PRED(s5), 2};
                            choices[count++] = first;
                            KlsNode* other = OtherNeighbour(s5, first.s6);
                            if (s5 != s1 && other != s1)
                                choices[count++] = {other, first.Case6 + 2};
                        } else if (BETWEEN(s2, s5, s3)) {
                            KlsNode* suc = SUC(s5);
                            KlsNode* pred = PRED(s5);
                            if (suc != s1)
                                choices[count++] = {suc, 5};
                            if (pred != s1)
                                choices[count++] = {pred, 6};
                        } else {
                            choices[count++] = {PRED(s5), 7};
                        }
                        for (int ci = 0; ci < count; ++ci) {
                            KlsNode* s6 = choices[ci].s6;
                            const int Case6 = choices[ci].Case6;
                            if (FixedOrCommon(s5, s6))
                                continue;
                            const std::int64_t G4 = G3 + PairCost(s5, s6);
                            // Gain6 stays 0 when the three-edge close fails. The non-sequential
                            // test at level eight compares against it.
                            std::int64_t Gain6 = 0;
                            if (MayClose(s6, s1, G4)) {
                                Gain6 = G4 - PairCost(s6, s1);
                                if (Gain6 > 0) {
                                    // Cases 1, 2, 5 and 6 close into one tour and are made as a
                                    // 3-opt move. Cases 3, 4 and 7 leave two cycles and need a
                                    // bridge.
                                    if (Case6 == 1 || Case6 == 2 || Case6 == 5 || Case6 == 6) {
                                        Make3OptMove(s1, s2, s3, s4, s5, s6, Case6);
                                        if (IsImprovement(&Gain6, s1, s2))
                                            return Gain6;
                                    } else {
                                        const std::int64_t r =
                                            Gain23NonSequential(s1, s2, s3, s4, s5, s6, nullptr,
                                                                nullptr, Case6, Gain6);
                                        if (PenaltyGain > 0 || r > 0)
                                            return r;
                                    }
                                }
                            }
                            int Breadth6 = 0;
                            for (const KlsCandidate* c67 = s6->Candidates;
                                 c67 != nullptr && c67->To != nullptr; ++c67) {
                                KlsNode* s7 = c67->To;
                                // (s6,s7) may not repeat the added edge (s2,s3).
                                if (s7 == s6->Pred || s7 == s6->Suc || SameEdge(s6, s7, s2, s3))
                                    continue;
                                const std::int64_t G5 = G4 - c67->Cost;
                                if (G5 <= 0)
                                    continue;
                                if (++Breadth6 > MaxBreadth)
                                    break;
                                KlsNode* s8 = nullptr;
                                int Case8 = 0;
                                // Case8 names the four-exchange shape. For cases 3, 4 and 7, a t7
                                // outside the tested region gives 17, 18 or 19, shapes that still
                                // leave two cycles.
                                switch (Case6) {
                                case 1:
                                    Case8 = 1;
                                    s8 = BETWEEN(s2, s7, s5) ? SUC(s7) : PRED(s7);
                                    break;
                                case 2:
                                    Case8 = 2;
                                    s8 = BETWEEN(s3, s7, s6) ? SUC(s7) : PRED(s7);
                                    break;
                                case 3:
                                    if (BETWEEN(s5, s7, s4)) {
                                        Case8 = 3;
                                        s8 = SUC(s7);
                                    } else {
                                        Case8 = 17;
                                        s8 = BETWEEN(s3, s7, s1) ? PRED(s7) : SUC(s7);
                                    }
                                    break;
                                case 4:
                                    if (BETWEEN(s2, s7, s5)) {
                                        Case8 = 4;
                                        s8 = BETWEEN(s2, s7, s4) ? SUC(s7) : PRED(s7);
                                    } else {
                                        Case8 = 18;
                                        s8 = PRED(s7);
                                    }
                                    break;
                                case 5:
                                    Case8 = 5;
                                    s8 = PRED(s7);
                                    break;
                                case 6:
                                    Case8 = 6;
                                    s8 = BETWEEN(s2, s7, s3) ? SUC(s7) : PRED(s7);
                                    break;
                                default:
                                    if (BETWEEN(s2, s7, s3)) {
                                        Case8 = 7;
                                        s8 = SUC(s7);
                                    } else {
                                        Case8 = 19;
                                        s8 = BETWEEN(s5, s7, s1) ? PRED(s7) : SUC(s7);
                                    }
                                    break;
                                }
                                // For cases 3, 4 and 7 with Case8 3, 4 or 7, the other neighbour
                                // of s7 is tried too, as Case8 plus 8, that is 11, 12 or 15.
                                const bool second = (Case6 == 3 || Case6 == 4 || Case6 == 7) &&
                                                    Case8 <= 16;
                                KlsNode* otherS8 = OtherNeighbour(s7, s8);
                                for (int pass = 0; pass < 2; ++pass) {
                                    int C8 = Case8;
                                    KlsNode* x8 = s8;
                                    if (pass == 1) {
                                        if (!second || otherS8 == s1)
                                            break;
                                        C8 = Case8 + 8;
                                        x8 = otherS8;
                                    } else if (x8 == s1) {
                                        continue;
                                    }
                                    // Rejects deleting (s1,s2) or (s3,s4) a second time.
                                    if ((s7 == s1 && x8 == s2) || (s7 == s3 && x8 == s4) ||
                                        (s7 == s4 && x8 == s3) || FixedOrCommon(s7, x8) ||
                                        Forbidden(x8, s1))
                                        continue;
                                    const std::int64_t G6 = G5 + PairCost(s7, x8);
                                    if (!MayClose(x8, s1, G6))
                                        continue;
                                    std::int64_t Gain8 = G6 - PairCost(x8, s1);
                                    // Values up to 15 are made directly as 4-opt moves; 17 to 19
                                    // go to the bridge search.
                                    if (C8 <= 15) {
                                        if (WorthMaking(Gain8)) {
                                            Make4OptMove(s1, s2, s3, s4, s5, s6, s7, x8, C8);
                                            if (IsImprovement(&Gain8, s1, s2))
                                                return Gain8;
                                        }
                                    } else if (Gain8 > Gain6) {
                                        const std::int64_t r = Gain23NonSequential(
                                            s1, s2, s3, s4, s5, s6, s7, x8, Case6, Gain8);
                                        if (PenaltyGain > 0 || r > 0)
                                            return r;
                                    }
                                }
                            }
                        }
                    }
                }
            }
            // Advances to the next edge and saves it as the resume point.
            Gain23StartNode = s1 = s2;
        } while (s1 != s1Stop);
    }
    // For asymmetric instances, TourReversed is toggled once more when the stop node's successor
    // differs from the one read before the passes.
    if (Asymmetric && SUC(s1Stop) != SUCs1Stop)
        TourReversed ^= 1;
    return 0;
}

}  // namespace kls
