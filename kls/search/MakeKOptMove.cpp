// The shared form of a k-opt move (nodes t, added-edge pairs incl, ends in
// tour order p / q, cycle labels) and its execution as few 2-opt flips, by
// sorting the signed permutation of tour segments by reversals.
#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"

namespace kls {

namespace {

// Position paired with j along a tour segment of the sorted ends: (2, 3),
// (4, 5), ..., and the wrap-around pair (2k, 1).
int SegmentPartner(int j, int k) {
    if (j == 1)
        return 2 * k;
    if (j == 2 * k)
        return 1;
    return j ^ 1;
}

// Reverses p over positions a..b, keeping q its inverse.
void ReversePerm(int a, int b) {
    int* p = KOptPerm;
    int* q = KOptInvPerm;
    for (; a < b; ++a, --b) {
        const int pa = p[a];
        p[a] = p[b];
        p[b] = pa;
        q[p[a]] = a;
        q[p[b]] = b;
    }
}

bool OffersReversal(int i) {
    const int j = KOptInvPerm[KOptIncl[KOptPerm[i]]];
    return j >= i + 2 && (i & 1) == (j & 1);
}

}  // namespace

int CompareTourPosition(const int* pa, const int* pb) {
    KlsNode** t = KOptNodes;
    return IsBetween_SL(t[KOptPerm[1]], t[*pa], t[*pb]) ? -1 : 1;
}

void SortMoveEndpoints(int k) {
    KlsNode** t = KOptNodes;
    int* p = KOptPerm;
    int* q = KOptInvPerm;
    std::uint64_t* pos = KOptTourPos;
    if (k < 3) {
        for (int j = 1; j <= k; ++j)
            p[j] = SUC(t[2 * j - 1]) == t[2 * j] ? 2 * j - 1 : 2 * j;
    } else {
        // Each end's distance along the tour from t[p[1]], read once:
        // comparing two of them answers exactly what BETWEEN(t[p[1]], a, b)
        // answers. The segment read for SUC serves the key as well.
        const bool R = TourReversed != 0;
        for (int j = 1; j <= k; ++j) {
            const KlsNode* a = t[2 * j - 1];
            const KlsSegment* s = a->Segment;
            bool forward = (s->Reversed != 0) == R;
            if ((forward ? a->Suc : a->Pred) == t[2 * j]) {
                p[j] = 2 * j - 1;
            } else {
                p[j] = 2 * j;
                a = t[2 * j];
                s = a->Segment;
                forward = (s->Reversed != 0) == R;
            }
            pos[j] = static_cast<std::uint64_t>(TourOrderKey(s, a, forward, R));
        }
        const std::uint64_t origin = pos[1];
        for (int j = 2; j <= k; ++j)
            pos[j] -= origin;
    }
    // Insertion sort, an end going before every end at the same or a later
    // place (two indices of one node compare "before" both ways, so the
    // order of such ties is this loop's).
    for (int i = 3; i <= k; ++i) {
        const int key = p[i];
        const std::uint64_t key_pos = pos[i];
        int j = i - 1;
        while (j >= 2 && key_pos <= pos[j]) {
            p[j + 1] = p[j];
            pos[j + 1] = pos[j];
            --j;
        }
        p[j + 1] = key;
        pos[j + 1] = key_pos;
    }
    for (int j = 2 * k; j >= 2; j -= 2) {
        const int i = p[j / 2];
        p[j - 1] = i;
        p[j] = (i & 1) ? i + 1 : i - 1;
    }
    for (int i = 1; i <= 2 * k; ++i)
        q[p[i]] = i;
}

int IsSingleCycleMove(int k) {
    SortMoveEndpoints(k);
    int count = 1;
    int i = 2 * k;
    for (;;) {
        const int j = KOptInvPerm[KOptIncl[KOptPerm[i]]];
        if (j == 1)
            break;
        i = SegmentPartner(j, k);
        if (++count > k)
            return 0;
    }
    return count == k ? 1 : 0;
}

int CountMoveCycles(int k) {
    int* p = KOptPerm;
    int* cycle = KOptCycle;
    for (int i = 1; i <= 2 * k; ++i)
        cycle[i] = 0;
    int M = 0;
    for (int i = 1; i <= 2 * k; ++i) {
        if (cycle[p[i]] != 0)
            continue;
        ++M;
        int j = i;
        int steps = 0;
        do {
            cycle[p[j]] = M;
            j = KOptInvPerm[KOptIncl[p[j]]];
            cycle[p[j]] = M;
            j = SegmentPartner(j, k);
        } while (j != i && ++steps <= 2 * k);
    }
    return M;
}

int CountBetween_SL(const KlsNode* a, const KlsNode* b) {
    const KlsSegment* Sa = a->Segment;
    const KlsSegment* Sb = b->Segment;
    const bool R = TourReversed != 0;
    if (Sa == Sb) {
        int n = ((Sa->Reversed != 0) == R) ? b->Rank - a->Rank : a->Rank - b->Rank;
        if (n < 0)
            n += Dimension;
        return n + 1;
    }
    int left = ((Sa->Reversed != 0) == R) ? Sa->Last->Rank - a->Rank : a->Rank - Sa->First->Rank;
    if (left < 0)
        left += Sa->Size;
    int mid = !R ? Sb->Rank - Sa->Rank : Sa->Rank - Sb->Rank;
    if (mid < 0)
        mid += SegmentGroups;
    if (mid == 2)
        mid = (!R ? Sa->Suc : Sa->Pred)->Size;
    else
        mid = (mid - 1) * GroupSize;
    int right = ((Sb->Reversed != 0) == R) ? b->Rank - Sb->First->Rank : Sb->Last->Rank - b->Rank;
    if (right < 0)
        right += Sb->Size;
    return left + mid + right + 2;
}

void MakeKOptMove(int k) {
    SortMoveEndpoints(k);
    MakeSortedKOptMove(k);
}

void MakeSortedKOptMove(int k) {
    KlsNode** t = KOptNodes;
    int* p = KOptPerm;
    int* q = KOptInvPerm;
    // Each reversal or hurdle step makes one flip; a move of k removed edges
    // never needs more than about k of them.
    for (int rounds = 0;; ++rounds) {
        if (rounds > 4 * k + 4)
            FatalError("MakeKOptMove: Internal error");
        int bestScore = -1, bestI = 0, bestJ = 0;
        for (int i = 1; i <= 2 * k - 2; ++i) {
            const int j = q[KOptIncl[p[i]]];
            if (!(j >= i + 2 && (i & 1) == (j & 1)))
                continue;
            if (i & 1)
                ReversePerm(i + 1, j);
            else
                ReversePerm(i, j - 1);
            int score = 0;
            for (int i2 = 1; i2 <= 2 * k - 2; ++i2)
                if (OffersReversal(i2))
                    ++score;
            if (i & 1)
                ReversePerm(i + 1, j);
            else
                ReversePerm(i, j - 1);
            if (score > bestScore) {
                bestScore = score;
                bestI = i;
                bestJ = j;
            }
        }
        if (bestScore >= 0) {
            const int i = bestI, j = bestJ;
            if (i & 1) {
                Flip_SL(t[p[i + 1]], t[p[i]], t[p[j]]);
                ReversePerm(i + 1, j);
            } else {
                Flip_SL(t[p[i - 1]], t[p[i]], t[p[j]]);
                ReversePerm(i, j - 1);
            }
            continue;
        }
        bool hurdle = false;
        for (int i = 1; i <= 2 * k - 3; i += 2) {
            const int j = q[KOptIncl[p[i]]];
            if (j >= i + 3) {
                Flip_SL(t[p[i]], t[p[i + 1]], t[p[j]]);
                ReversePerm(i + 1, j - 1);
                hurdle = true;
                break;
            }
        }
        if (!hurdle)
            return;
    }
}

}  // namespace kls
