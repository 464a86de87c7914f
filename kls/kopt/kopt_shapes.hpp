// The shape rules of the sequential 4-opt and 5-opt move searches: which tour
// neighbour closes each removed edge and which case number the executors
// (Make3OptMove, Make4OptMove, Make5OptMove) get for it. Used by
// Search4OptMove and Search5OptMove; kept apart so that every shape the
// searches can produce can be enumerated and executed on its own.
#pragma once

#include "kls/search/search.hpp"

namespace kls {

// The tour neighbour of t other than x.
inline KlsNode* OtherNeighbour(KlsNode* t, const KlsNode* x) {
    return x == SUC(t) ? PRED(t) : SUC(t);
}

inline bool SameEdge(const KlsNode* a, const KlsNode* b, const KlsNode* c, const KlsNode* d) {
    return (a == c && b == d) || (a == d && b == c);
}

// Up to two choices of the node that closes a removed edge, with the case
// number each gives the move.
struct ShapeChoices {
    int count = 0;
    KlsNode* t[2] = {nullptr, nullptr};
    int Case[2] = {0, 0};
    bool close[2] = {false, false};  // the closed move is a valid executor shape

    void Add(KlsNode* node, int number, bool closes = true) {
        t[count] = node;
        Case[count] = number;
        close[count] = closes;
        ++count;
    }
};

// t6 and Case6 for the t5 reached from t4 = PRED(t3) (X4 = 1) or SUC(t3)
// (X4 = 2). The 4-opt search has no case 8. `close` marks the 3-opt shapes.
inline ShapeChoices SixthLevelChoices(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4,
                                      KlsNode* t5, int X4, bool five) {
    ShapeChoices c;
    if (X4 == 1) {
        const bool inside = BETWEEN(t2, t5, t4);
        KlsNode* first = inside ? SUC(t5) : PRED(t5);
        const int Case6 = inside ? 1 : 2;
        c.Add(first, Case6, true);
        KlsNode* second = OtherNeighbour(t5, first);
        if (!SameEdge(t5, second, t1, t2))
            c.Add(second, Case6 + 2, false);
    } else if (BETWEEN(t2, t5, t3)) {
        if (SUC(t5) != t1)
            c.Add(SUC(t5), 5, true);
        if (PRED(t5) != t1)
            c.Add(PRED(t5), 6, true);
    } else {
        if (PRED(t5) != t2)
            c.Add(PRED(t5), 7, false);
        if (five && SUC(t5) != t2)
            c.Add(SUC(t5), 8, false);
    }
    return c;
}

// t7 may not re-add an edge removed at the first level.
inline bool SkipsSeventh(const KlsNode* t2, const KlsNode* t3, const KlsNode* t6,
                         const KlsNode* t7) {
    return SameEdge(t6, t7, t2, t3);
}

// The 4-opt search's t8 choices and Case8; every choice closes.
inline ShapeChoices FourOptEighthChoices(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4,
                                         KlsNode* t5, KlsNode* t6, KlsNode* t7, int Case6) {
    ShapeChoices c;
    KlsNode* t8 = nullptr;
    switch (Case6) {
    case 1: t8 = BETWEEN(t2, t7, t5) ? SUC(t7) : PRED(t7); break;
    case 2: t8 = BETWEEN(t3, t7, t6) ? SUC(t7) : PRED(t7); break;
    case 3:
        if (!BETWEEN(t5, t7, t4))
            return c;
        t8 = SUC(t7);
        break;
    case 4:
        if (!BETWEEN(t2, t7, t5))
            return c;
        t8 = BETWEEN(t2, t7, t4) ? SUC(t7) : PRED(t7);
        break;
    case 5: t8 = PRED(t7); break;
    case 6: t8 = BETWEEN(t2, t7, t3) ? SUC(t7) : PRED(t7); break;
    case 7:
        if (!BETWEEN(t2, t7, t3))
            return c;
        t8 = SUC(t7);
        break;
    default: return c;
    }
    if (t8 != t1 && !SameEdge(t7, t8, t3, t4))
        c.Add(t8, Case6);
    if (Case6 == 3 || Case6 == 4 || Case6 == 7) {
        KlsNode* second = OtherNeighbour(t7, t8);
        if (second != t1 && !SameEdge(t7, second, t3, t4))
            c.Add(second, Case6 + 8);
    }
    return c;
}

// The 5-opt search's t8 choices with Case8 and the two BETWEEN flags that
// the t10 choice reuses; `close` marks the valid 4-opt shapes. No choice
// means that this t7 is given up.
struct EighthLevel {
    ShapeChoices choices;
    int F1 = 0;
    int F2 = 0;
};

inline EighthLevel FiveOptEighthLevel(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4,
                                      KlsNode* t5, KlsNode* t6, KlsNode* t7, int Case6) {
    EighthLevel e;
    int& F1 = e.F1;
    int& F2 = e.F2;
    KlsNode* t8 = nullptr;
    switch (Case6) {
    case 1:
        F1 = BETWEEN(t2, t7, t5);
        F2 = F1 ? 0 : BETWEEN(t6, t7, t4);
        t8 = F1 ? SUC(t7) : PRED(t7);
        break;
    case 2:
        F1 = BETWEEN(t3, t7, t6);
        F2 = F1 ? 0 : BETWEEN(t5, t7, t1);
        t8 = F1 ? SUC(t7) : PRED(t7);
        break;
    case 3:
        F1 = BETWEEN(t5, t7, t4);
        t8 = SUC(t7);
        break;
    case 4:
        F1 = BETWEEN(t6, t7, t1);
        t8 = F1 ? PRED(t7) : BETWEEN(t2, t7, t4) ? SUC(t7) : PRED(t7);
        break;
    case 5:
        F1 = BETWEEN(t4, t7, t1);
        F2 = F1 ? 0 : BETWEEN(t6, t7, t3);
        t8 = PRED(t7);
        break;
    case 6:
        F1 = BETWEEN(t4, t7, t1);
        F2 = F1 ? 0 : BETWEEN(t5, t7, t3);
        t8 = F1 ? PRED(t7) : SUC(t7);
        break;
    case 7:
    case 8:
        F1 = BETWEEN(t2, t7, t3);
        t8 = SUC(t7);
        break;
    default: return e;
    }
    if (Case6 == 8 && !F1 && !BETWEEN(t4, t7, t5))
        return e;
    KlsNode* neighbours[2] = {t8, OtherNeighbour(t7, t8)};
    for (int X8 = 1; X8 <= 2; ++X8) {
        KlsNode* t = neighbours[X8 - 1];
        if (SameEdge(t7, t, t1, t2) || SameEdge(t7, t, t3, t4))
            continue;
        bool closes = false;
        switch (Case6) {
        case 3:
            if (!F1 && (X8 == 1) == BETWEEN(t3, t7, t1))
                continue;
            closes = F1;
            break;
        case 4:
            if (F1 && X8 == 2)
                continue;
            closes = !F1;
            break;
        case 7:
            if (!F1 && (X8 == 1) == BETWEEN(t5, t7, t1))
                continue;
            closes = F1;
            break;
        case 8: closes = false; break;
        default: closes = X8 == 1; break;
        }
        e.choices.Add(t, X8 == 1 ? Case6 : Case6 + 8, closes && t != t1);
    }
    return e;
}

// t9 may not be t1 nor re-add an edge added at the first two levels.
inline bool SkipsNinth(const KlsNode* t1, const KlsNode* t2, const KlsNode* t3,
                       const KlsNode* t4, const KlsNode* t5, const KlsNode* t8,
                       const KlsNode* t9) {
    return t9 == t1 || SameEdge(t8, t9, t2, t3) || SameEdge(t8, t9, t4, t5);
}

// The 5-opt search's t10 choices and Case10 (1 ... 52).
inline ShapeChoices FiveOptTenthChoices(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4,
                                        KlsNode* t5, KlsNode* t6, KlsNode* t7, KlsNode* t8,
                                        KlsNode* t9, int Case8, int F1, int F2) {
    ShapeChoices c;
    int Case10 = 0;
    bool pred = false;  // t10 = PRED(t9) rather than SUC(t9)
    switch (Case8) {
    case 1:
        Case10 = 22;
        pred = F1   ? BETWEEN(t8, t9, t5) || BETWEEN(t3, t9, t1)
               : F2 ? BETWEEN(t7, t9, t1)
                    : BETWEEN(t7, t9, t5);
        break;
    case 2:
        Case10 = 23;
        pred = F1   ? BETWEEN(t8, t9, t4)
               : F2 ? BETWEEN(t7, t9, t1) || BETWEEN(t3, t9, t6)
                    : BETWEEN(t7, t9, t1);
        break;
    case 3:
        if (F1) {
            Case10 = 24;
            pred = BETWEEN(t5, t9, t1);
        } else if (BETWEEN(t5, t9, t4)) {
            Case10 = 1;
        }
        break;
    case 4:
        if (!F1) {
            Case10 = 25;
            pred = BETWEEN(t6, t9, t4);
        } else if (BETWEEN(t2, t9, t5)) {
            Case10 = 2;
        }
        break;
    case 5:
        Case10 = 26;
        pred = !(F1 ? !BETWEEN(t7, t9, t1)
                    : (F2 || !BETWEEN(t4, t9, t1)) && !BETWEEN(t7, t9, t5));
        break;
    case 6:
        Case10 = 27;
        pred = F1   ? BETWEEN(t7, t9, t3)
               : F2 ? BETWEEN(t8, t9, t6)
                    : BETWEEN(t4, t9, t1) || BETWEEN(t8, t9, t6);
        break;
    case 7:
        if (F1) {
            Case10 = 28;
            pred = BETWEEN(t5, t9, t3);
        } else if (BETWEEN(t2, t9, t3)) {
            Case10 = 3;
        }
        break;
    case 8:
        if (!F1) {
            if (BETWEEN(t2, t9, t3))
                Case10 = 5;
        } else if (BETWEEN(t4, t9, t5)) {
            Case10 = 4;
        }
        break;
    case 9:
        if (F1) {
            if (BETWEEN(t7, t9, t4))
                Case10 = 6;
        } else if (!F2) {
            if (BETWEEN(t2, t9, t7))
                Case10 = 7;
        } else if (BETWEEN(t6, t9, t7)) {
            Case10 = 8;
        }
        break;
    case 10:
        if (F1) {
            if (BETWEEN(t7, t9, t6))
                Case10 = 9;
        } else if (F2) {
            if (BETWEEN(t2, t9, t7))
                Case10 = 10;
        } else if (BETWEEN(t3, t9, t6) || BETWEEN(t2, t9, t7)) {
            Case10 = 11;
        }
        break;
    case 11:
        if (F1) {
            Case10 = 29;
            pred = BETWEEN(t3, t9, t1);
        } else if (BETWEEN(t5, t9, t4)) {
            Case10 = 12;
        }
        break;
    case 12:
        Case10 = 30;
        pred = BETWEEN(t3, t9, t1);
        break;
    case 13:
        if (F1) {
            if (BETWEEN(t2, t9, t7))
                Case10 = 13;
        } else if (F2) {
            if (BETWEEN(t6, t9, t7))
                Case10 = 14;
        } else if (BETWEEN(t6, t9, t3) || BETWEEN(t2, t9, t7)) {
            Case10 = 15;
        }
        break;
    case 14:
        if (F1) {
            if (BETWEEN(t2, t9, t7))
                Case10 = 16;
        } else if (F2) {
            if (BETWEEN(t7, t9, t3) || BETWEEN(t2, t9, t6))
                Case10 = 17;
        } else if (BETWEEN(t7, t9, t6)) {
            Case10 = 18;
        }
        break;
    case 15:
        if (F1) {
            Case10 = 31;
            pred = BETWEEN(t5, t9, t1);
        } else if (BETWEEN(t2, t9, t3)) {
            Case10 = 19;
        }
        break;
    case 16:
        if (!F1) {
            if (BETWEEN(t2, t9, t3))
                Case10 = 21;
        } else if (BETWEEN(t4, t9, t5)) {
            Case10 = 20;
        }
        break;
    default: break;
    }
    if (Case10 == 0)
        return c;
    KlsNode* first = pred ? PRED(t9) : SUC(t9);
    KlsNode* neighbours[2] = {first, OtherNeighbour(t9, first)};
    const int choices = Case10 <= 21 ? 2 : 1;
    for (int X10 = 1; X10 <= choices; ++X10) {
        KlsNode* t10 = neighbours[X10 - 1];
        if (t10 == t1 || SameEdge(t9, t10, t3, t4) || SameEdge(t9, t10, t5, t6))
            continue;
        c.Add(t10, X10 == 1 ? Case10 : Case10 + 31);
    }
    return c;
}

}  // namespace kls
