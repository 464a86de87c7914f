// Enumeration and execution of the special move families (see
// special_moves.hpp).
#include <utility>

#include "kls/setup/fatal.hpp"
#include "kls/kopt/kopt_shapes.hpp"
#include "kls/kopt/special_moves.hpp"

namespace kls {

namespace {

struct EndEdge {
    KlsNode* x;  // y = SUC(x)
    KlsNode* y;
};

bool SameEdge(const EndEdge& a, const EndEdge& b) { return a.x == b.x && a.y == b.y; }

// Up to `count` free edges (neither fixed nor common) met when walking from
// `end` into the tour segment whose other end is `far`, forward (along SUC)
// or backward; each is given as (x, SUC(x)).
int EndEdges(KlsNode* end, KlsNode* far, bool forward, int count, EndEdge* out) {
    int found = 0;
    for (KlsNode* a = end; a != far && found < count;) {
        KlsNode* b = forward ? SUC(a) : PRED(a);
        if (!FixedOrCommon(a, b))
            out[found++] = forward ? EndEdge{a, b} : EndEdge{b, a};
        a = b;
    }
    return found;
}

// The first end edge of the segment at each of its ends; the second only when
// it is a different edge.
int SegmentEnds(KlsNode* back_end, KlsNode* front_end, EndEdge* out) {
    EndEdge e[2];
    int n = EndEdges(back_end, front_end, false, 1, e);
    if (EndEdges(front_end, back_end, true, 1, e + n) == 1 && (n == 0 || !SameEdge(e[0], e[n])))
        ++n;
    for (int i = 0; i < n; ++i)
        out[i] = e[i];
    return n;
}

SpecialMove Blank(int kind, int shape) {
    SpecialMove m{};
    m.kind = kind;
    m.shape = shape;
    return m;
}

void Remove(SpecialMove& m, KlsNode* a, KlsNode* b) {
    m.removed[m.removed_count][0] = a;
    m.removed[m.removed_count][1] = b;
    ++m.removed_count;
}

void Add(SpecialMove& m, KlsNode* a, KlsNode* b) {
    m.added[m.added_count][0] = a;
    m.added[m.added_count][1] = b;
    ++m.added_count;
}

bool Contains(const ShapeChoices& c, const KlsNode* t, int* Case) {
    for (int i = 0; i < c.count; ++i)
        if (c.t[i] == t) {
            *Case = c.Case[i];
            return true;
        }
    return false;
}

bool IsFiveOptSpecialCase(int Case10) {
    return Case10 == 4 || Case10 == 5 || Case10 == 13 || Case10 == 14 || Case10 == 15;
}

// True when the flips above `mark` on the swap stack remove and add exactly
// the edges of the move (t1, t2), (t3, t4) and m's removed edges out, (t2, t3)
// and m's added edges in.
bool FlipsMadeExactly(int mark, KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4,
                      const SpecialMove& m) {
    struct Change {
        const KlsNode* a;
        const KlsNode* b;
        int count;
    };
    Change changes[40];
    int n = 0;
    auto note = [&](const KlsNode* a, const KlsNode* b, int d) {
        if (b < a)
            std::swap(a, b);
        for (int i = 0; i < n; ++i)
            if (changes[i].a == a && changes[i].b == b) {
                changes[i].count += d;
                return true;
            }
        if (n == 40)
            return false;
        changes[n++] = {a, b, d};
        return true;
    };
    bool fits = true;
    for (int i = mark; i < SwapCount; ++i) {
        const KlsSwapRecord& r = SwapStack[i];
        fits = fits && note(r.t1, r.t2, -1) && note(r.t3, r.t4, -1) && note(r.t2, r.t3, 1) &&
               note(r.t4, r.t1, 1);
    }
    fits = fits && note(t1, t2, 1) && note(t3, t4, 1) && note(t2, t3, -1);
    for (int i = 0; i < m.removed_count; ++i)
        fits = fits && note(m.removed[i][0], m.removed[i][1], 1);
    for (int i = 0; i < m.added_count; ++i)
        fits = fits && note(m.added[i][0], m.added[i][1], -1);
    for (int i = 0; fits && i < n; ++i)
        fits = changes[i].count == 0;
    return fits;
}

}  // namespace

void EnumerateSpecialMoves(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, int K,
                           std::vector<SpecialMove>& moves) {
    // Segment A = t2 .. t3, segment B = t4 .. t1.
    EndEdge A[2], B[2];
    const int nA = SegmentEnds(t3, t2, A);
    const int nB = t4 == t1 ? 0 : SegmentEnds(t1, t4, B);

    for (int i = 0; i < nA; ++i) {
        SpecialMove m = Blank(3, 5);
        Remove(m, A[i].x, A[i].y);
        Add(m, t4, A[i].x);
        Add(m, A[i].y, t1);
        moves.push_back(m);
        if (!Asymmetric) {
            SpecialMove s = Blank(3, 6);
            Remove(s, A[i].x, A[i].y);
            Add(s, t4, A[i].y);
            Add(s, A[i].x, t1);
            moves.push_back(s);
        }
    }

    if (t4 != t1 && !Forbidden(t4, t1))
        for (int i = 0; i < nA; ++i)
            for (int j = 0; j < nB; ++j) {
                SpecialMove m = Blank(4, 1);
                Remove(m, A[i].x, A[i].y);
                Remove(m, B[j].x, B[j].y);
                Add(m, t4, t1);
                Add(m, A[i].y, B[j].x);
                Add(m, B[j].y, A[i].x);
                moves.push_back(m);
                if (!Asymmetric) {
                    SpecialMove s = Blank(4, 2);
                    Remove(s, A[i].x, A[i].y);
                    Remove(s, B[j].x, B[j].y);
                    Add(s, t4, t1);
                    Add(s, A[i].x, B[j].x);
                    Add(s, A[i].y, B[j].y);
                    moves.push_back(s);
                }
            }

    if (K < 5)
        return;

    // The 5-opt shapes take three edges among the first two free edges at
    // each end of A and B (the end edges and those of the sub-segments they
    // cut off), in every order and direction for which the sequential 5-opt
    // rules give one of the cases below.
    EndEdge pool[8];
    int n = 0;
    auto add_pool = [&](KlsNode* end, KlsNode* far, bool forward) {
        EndEdge e[2];
        const int found = EndEdges(end, far, forward, 2, e);
        for (int i = 0; i < found; ++i) {
            bool seen = false;
            for (int j = 0; j < n; ++j)
                seen = seen || SameEdge(pool[j], e[i]);
            if (!seen)
                pool[n++] = e[i];
        }
    };
    add_pool(t3, t2, false);
    add_pool(t2, t3, true);
    if (t4 != t1) {
        add_pool(t1, t4, false);
        add_pool(t4, t1, true);
    }
    auto oriented = [&](int i, int d, KlsNode** a, KlsNode** b) {
        *a = d == 0 ? pool[i].x : pool[i].y;
        *b = d == 0 ? pool[i].y : pool[i].x;
    };
    for (int i5 = 0; i5 < n; ++i5)
        for (int d5 = 0; d5 < 2; ++d5) {
            KlsNode *t5, *t6;
            oriented(i5, d5, &t5, &t6);
            if (t5 == t4 || t5 == t4->Pred || t5 == t4->Suc)
                continue;
            int Case6 = 0;
            if (!Contains(SixthLevelChoices(t1, t2, t3, t4, t5, 2, true), t6, &Case6))
                continue;
            for (int i7 = 0; i7 < n; ++i7)
                for (int d7 = 0; d7 < 2; ++d7) {
                    if (i7 == i5)
                        continue;
                    KlsNode *t7, *t8;
                    oriented(i7, d7, &t7, &t8);
                    if (t7 == t6 || t7 == t6->Pred || t7 == t6->Suc ||
                        SkipsSeventh(t2, t3, t6, t7))
                        continue;
                    const EighthLevel eighth =
                        FiveOptEighthLevel(t1, t2, t3, t4, t5, t6, t7, Case6);
                    int Case8 = 0;
                    if (!Contains(eighth.choices, t8, &Case8))
                        continue;
                    for (int i9 = 0; i9 < n; ++i9)
                        for (int d9 = 0; d9 < 2; ++d9) {
                            if (i9 == i5 || i9 == i7)
                                continue;
                            KlsNode *t9, *t10;
                            oriented(i9, d9, &t9, &t10);
                            if (t9 == t8 || t9 == t8->Pred || t9 == t8->Suc ||
                                SkipsNinth(t1, t2, t3, t4, t5, t8, t9))
                                continue;
                            int Case10 = 0;
                            if (!Contains(FiveOptTenthChoices(t1, t2, t3, t4, t5, t6, t7, t8, t9,
                                                              Case8, eighth.F1, eighth.F2),
                                          t10, &Case10) ||
                                !IsFiveOptSpecialCase(Case10))
                                continue;
                            SpecialMove m = Blank(5, Case10);
                            KlsNode* t[11] = {nullptr, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10};
                            for (int k = 0; k <= 10; ++k)
                                m.t[k] = t[k];
                            Remove(m, t5, t6);
                            Remove(m, t7, t8);
                            Remove(m, t9, t10);
                            Add(m, t4, t5);
                            Add(m, t6, t7);
                            Add(m, t8, t9);
                            Add(m, t10, t1);
                            moves.push_back(m);
                        }
                }
        }

    // The 6-opt shapes: a pool edge (x3, y3) of A opens the cycle that (t2, t3)
    // closes and splices it between t4 and t1; the resulting tour C reads
    // y3 .. t3, t2 .. x3, t4 .. t1. Three more pool edges, met along C in the
    // order (x4, y4), (x6, y6), (x5, y5), then swap two segments of C by
    // adding (y4, x5), (y5, x6) and (y6, x4).
    for (int i3 = 0; i3 < n; ++i3) {
        KlsNode* x3 = pool[i3].x;
        KlsNode* y3 = pool[i3].y;
        if (y3 == t1 || !BETWEEN(t2, x3, t3) || x3 == t3)
            continue;
        KlsNode* start[3] = {y3, t2, t4};
        auto piece = [&](const KlsNode* v) {
            return BETWEEN(t4, v, t1) ? 2 : BETWEEN(y3, v, t3) ? 0 : 1;
        };
        auto before = [&](const EndEdge& a, const EndEdge& b) {
            const int pa = piece(a.x), pb = piece(b.x);
            return pa != pb ? pa < pb : BETWEEN(start[pa], a.x, b.x) && a.x != b.x;
        };
        // The other pool edges in the order of C (insertion sort; a handful).
        EndEdge order[8];
        bool inB[8];
        int m = 0;
        for (int i = 0; i < n; ++i) {
            if (i == i3)
                continue;
            int j = m++;
            for (; j > 0 && before(pool[i], order[j - 1]); --j)
                order[j] = order[j - 1];
            order[j] = pool[i];
        }
        for (int i = 0; i < m; ++i)
            inB[i] = piece(order[i].x) == 2;
        auto cyclic = [](int a, int b, int c) {
            return (a < b && b < c) || (b < c && c < a) || (c < a && a < b);
        };
        for (int i4 = 0; i4 < m; ++i4)
            for (int i5 = 0; i5 < m; ++i5)
                for (int i6 = 0; i6 < m; ++i6) {
                    if (i4 == i5 || i4 == i6 || i5 == i6 || !cyclic(i4, i6, i5))
                        continue;
                    // With (x4, y4) and (x5, y5) on the same side of the
                    // first exchange, the first flip leaves them in the same
                    // direction and the second one (almost always) takes
                    // another edge than (x5, y5): not worth trying.
                    if (inB[i4] == inB[i5])
                        continue;
                    const EndEdge& e4 = order[i4];
                    const EndEdge& e5 = order[i5];
                    const EndEdge& e6 = order[i6];
                    if (e4.x == e6.y)
                        continue;
                    SpecialMove s = Blank(6, 0);
                    Remove(s, x3, y3);
                    Remove(s, e4.x, e4.y);
                    Remove(s, e5.x, e5.y);
                    Remove(s, e6.x, e6.y);
                    Add(s, t4, x3);
                    Add(s, e4.y, e5.x);
                    Add(s, e5.y, e6.x);
                    Add(s, e6.y, e4.x);
                    Add(s, y3, t1);
                    moves.push_back(s);
                }
    }
}

bool MakeSpecialMove(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, const SpecialMove& m) {
    switch (m.kind) {
    case 3: {
        KlsNode* x = m.removed[0][0];
        KlsNode* y = m.removed[0][1];
        if (m.shape == 5)
            Make3OptMove(t1, t2, t3, t4, x, y, 5);
        else
            Make3OptMove(t1, t2, t3, t4, y, x, 6);
        return true;
    }
    case 4: {
        KlsNode* x1 = m.removed[0][0];
        KlsNode* y1 = m.removed[0][1];
        KlsNode* x2 = m.removed[1][0];
        KlsNode* y2 = m.removed[1][1];
        if (m.shape == 1) {
            Flip_SL(t1, t2, t4);
            Flip_SL(x2, y2, x1);
            Flip_SL(t1, t3, t2);
        } else {
            Flip_SL(x1, y1, y2);
            Flip_SL(t1, t2, t3);
        }
        return true;
    }
    case 5:
        Make5OptMove(m.t[1], m.t[2], m.t[3], m.t[4], m.t[5], m.t[6], m.t[7], m.t[8], m.t[9],
                     m.t[10], m.shape);
        return true;
    case 6: {
        KlsNode* x3 = m.removed[0][0];
        KlsNode* y3 = m.removed[0][1];
        KlsNode* x4 = m.removed[1][0];
        KlsNode* y4 = m.removed[1][1];
        KlsNode* x5 = m.removed[2][0];
        KlsNode* y5 = m.removed[2][1];
        KlsNode* x6 = m.removed[3][0];
        const int mark = SwapCount;
        // A flip whose second node is no longer next to its first would
        // exchange other edges than the shape's: stop there.
        auto flip = [](KlsNode* a, KlsNode* b, KlsNode* c) {
            if ((b != SUC(a) && b != PRED(a)) || c == a || c == b)
                return false;
            Flip_SL(a, b, c);
            return true;
        };
        const bool made = flip(t1, t2, t4) && flip(x4, y4, x5) && flip(t2, t4, x3) &&
                          flip(x4, y5, x6) && flip(y3, t2, t3) &&
                          FlipsMadeExactly(mark, t1, t2, t3, t4, m);
        if (!made) {
            const int saved = SwapMark;
            SwapMark = mark;
            UndoSwaps();
            SwapMark = saved;
            if (SUC(t1) != t2)
                TourReversed ^= 1;
        }
        return made;
    }
    default:
        FatalError("SearchSpecialOptMove: Internal error");
    }
}

}  // namespace kls
