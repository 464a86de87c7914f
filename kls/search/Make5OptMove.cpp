// Executor of the sequential 5-opt move shapes as series of flips; the case
// number is the one the 5-opt search assigns when it chooses t10.
#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"

namespace kls {

// Every number from 1 to 52 has a branch of four or five Flip_SL calls, and any other number
// reaches FatalError. Several branches hold the same set of calls in a different order, such as
// the two branches of case 17, so the order of the calls, not just which calls are made, is what
// tells them apart.
void Make5OptMove(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                  KlsNode* t6, KlsNode* t7, KlsNode* t8, KlsNode* t9, KlsNode* t10,
                  int Case10) {
    // This is the same orientation toggle as in Make4OptMove, and it is likewise left in place for
    // LinKernighan to reset.
    if (SUC(t1) != t2)
        TourReversed ^= 1;
    // Every condition below reads the tour before the first flip.
    switch (Case10) {
    // Case 12 begins with the same three flips and differs only in the fourth, which takes t5,
    // t10, t1 there instead of t10, t5, t4.
    case 1:
        Flip_SL(t1, t2, t3);
        Flip_SL(t8, t7, t6);
        Flip_SL(t10, t9, t8);
        Flip_SL(t10, t5, t4);
        return;
    case 2:
        // The first branch is exactly the sequence of cases 32 and 43; the second is exactly the
        // first branch of case 33.
        if (!BETWEEN(t2, t9, t4)) {
            Flip_SL(t1, t2, t3);
            Flip_SL(t7, t8, t9);
            Flip_SL(t6, t5, t4);
            Flip_SL(t7, t10, t1);
        } else {
            Flip_SL(t1, t2, t3);
            Flip_SL(t5, t6, t7);
            Flip_SL(t10, t9, t8);
            Flip_SL(t5, t10, t1);
        }
        return;
    case 3:
        // These are the same four calls as the first of case 16's three sequences, with the second
        // and third swapped.
        Flip_SL(t3, t4, t5);
        Flip_SL(t7, t8, t9);
        Flip_SL(t1, t2, t3);
        Flip_SL(t7, t10, t1);
        return;
    case 4:
        // Cases 4, 5, 13, 14 and 15 need five flips in every branch they have; every other case
        // uses four.
        Flip_SL(t5, t6, t8);
        Flip_SL(t1, t2, t3);
        Flip_SL(t10, t9, t8);
        Flip_SL(t1, t4, t5);
        Flip_SL(t6, t10, t1);
        return;
    case 5:
        Flip_SL(t5, t6, t10);
        Flip_SL(t1, t2, t3);
        Flip_SL(t6, t10, t1);
        Flip_SL(t8, t7, t6);
        Flip_SL(t8, t4, t5);
        return;
    case 6:
        Flip_SL(t1, t2, t3);
        Flip_SL(t9, t10, t1);
        Flip_SL(t7, t8, t9);
        Flip_SL(t6, t5, t4);
        return;
    case 7:
        // Three sequences, picked by where t9 lies against t3 and t7 and then against t6 and t4.
        // The first of them is the same as the first inner branch of cases 10 and 38.
        if (!BETWEEN(t3, t9, t7)) {
            if (!BETWEEN(t6, t9, t4)) {
                Flip_SL(t1, t2, t3);
                Flip_SL(t6, t5, t4);
                Flip_SL(t7, t8, t9);
                Flip_SL(t7, t10, t1);
            } else {
                Flip_SL(t3, t4, t5);
                Flip_SL(t8, t7, t6);
                Flip_SL(t9, t10, t1);
                Flip_SL(t9, t2, t3);
            }
        } else {
            Flip_SL(t3, t4, t5);
            Flip_SL(t8, t7, t6);
            Flip_SL(t10, t9, t8);
            Flip_SL(t1, t2, t3);
        }
        return;
    case 8:
        // These are the same four calls as the third of case 16's sequences, with the second and
        // third swapped.
        Flip_SL(t3, t4, t5);
        Flip_SL(t9, t10, t1);
        Flip_SL(t8, t7, t6);
        Flip_SL(t8, t3, t2);
        return;
    case 9:
        // Its last three flips match case 42's second branch; only the first differs, t10, t9, t8
        // here against t7, t8, t9 there.
        Flip_SL(t10, t9, t8);
        Flip_SL(t5, t6, t7);
        Flip_SL(t1, t2, t3);
        Flip_SL(t1, t4, t5);
        return;
    case 10:
        // Its first inner branch matches case 7's first sequence; its second inner branch holds
        // the four calls of case 41's last branch in another order.
        if (!BETWEEN(t5, t9, t7)) {
            if (BETWEEN(t3, t9, t6)) {
                Flip_SL(t1, t2, t3);
                Flip_SL(t6, t5, t4);
                Flip_SL(t7, t8, t9);
                Flip_SL(t7, t10, t1);
            } else {
                Flip_SL(t1, t2, t3);
                Flip_SL(t9, t10, t1);
                Flip_SL(t5, t6, t7);
                Flip_SL(t5, t8, t9);
            }
        } else {
            Flip_SL(t5, t6, t7);
            Flip_SL(t9, t10, t1);
            Flip_SL(t4, t3, t2);
            Flip_SL(t4, t9, t8);
        }
        return;
    case 11:
        // Its second branch shares its first three flips with case 37's second branch; the fourth
        // takes t7, t8, t9 here and t8, t7, t6 there.
        if (!BETWEEN(t3, t9, t6)) {
            Flip_SL(t5, t6, t7);
            Flip_SL(t10, t9, t8);
            Flip_SL(t2, t1, t10);
            Flip_SL(t4, t3, t2);
        } else {
            Flip_SL(t1, t2, t3);
            Flip_SL(t6, t5, t4);
            Flip_SL(t9, t10, t1);
            Flip_SL(t7, t8, t9);
        }
        return;
    case 12:
        Flip_SL(t1, t2, t3);
        Flip_SL(t8, t7, t6);
        Flip_SL(t10, t9, t8);
        Flip_SL(t5, t10, t1);
        return;
    case 13:
        // Each of the three sequences has five flips and ends with a flip whose last two nodes are
        // t1 and t10. The first two open with the same t10, t9, t1 flip, as do case 14 and the
        // second branch of case 15.
        if (!BETWEEN(t4, t9, t7)) {
            if (!BETWEEN(t6, t9, t3)) {
                Flip_SL(t10, t9, t1);
                Flip_SL(t4, t3, t2);
                Flip_SL(t5, t6, t7);
                Flip_SL(t5, t8, t10);
                Flip_SL(t9, t1, t10);
            } else {
                Flip_SL(t10, t9, t1);
                Flip_SL(t7, t8, t9);
                Flip_SL(t3, t4, t5);
                Flip_SL(t3, t6, t7);
                Flip_SL(t3, t1, t10);
            }
        } else {
            Flip_SL(t7, t8, t10);
            Flip_SL(t5, t6, t7);
            Flip_SL(t1, t2, t3);
            Flip_SL(t5, t9, t1);
            Flip_SL(t9, t1, t10);
        }
        return;
    case 14:
        Flip_SL(t10, t9, t1);
        Flip_SL(t5, t6, t7);
        Flip_SL(t5, t8, t9);
        Flip_SL(t3, t4, t5);
        Flip_SL(t3, t1, t10);
        return;
    case 15:
        if (!BETWEEN(t6, t9, t3)) {
            Flip_SL(t1, t2, t6);
            Flip_SL(t3, t4, t5);
            Flip_SL(t8, t7, t6);
            Flip_SL(t10, t9, t8);
            Flip_SL(t2, t10, t1);
        } else {
            Flip_SL(t10, t9, t1);
            Flip_SL(t3, t4, t5);
            Flip_SL(t6, t3, t2);
            Flip_SL(t8, t7, t6);
            Flip_SL(t9, t1, t10);
        }
        return;
    case 16:
        // Three sequences are chosen by t9's place against t4 and t7, then against t5 and t3, and
        // all of them begin with the flip on t3, t4, t5.
        if (!BETWEEN(t4, t9, t7)) {
            if (!BETWEEN(t5, t9, t3)) {
                Flip_SL(t3, t4, t5);
                Flip_SL(t1, t2, t3);
                Flip_SL(t7, t8, t9);
                Flip_SL(t7, t10, t1);
            } else {
                Flip_SL(t3, t4, t5);
                Flip_SL(t9, t10, t1);
                Flip_SL(t6, t3, t2);
                Flip_SL(t7, t8, t9);
            }
        } else {
            Flip_SL(t3, t4, t5);
            Flip_SL(t8, t7, t6);
            Flip_SL(t9, t10, t1);
            Flip_SL(t8, t3, t2);
        }
        return;
    case 17:
        // Both branches make the same four calls; only their order changes, and the t3, t6, t7
        // flip comes last in each.
        if (!BETWEEN(t7, t9, t3)) {
            Flip_SL(t7, t8, t9);
            Flip_SL(t2, t1, t10);
            Flip_SL(t3, t4, t5);
            Flip_SL(t3, t6, t7);
        } else {
            Flip_SL(t3, t4, t5);
            Flip_SL(t7, t8, t9);
            Flip_SL(t2, t1, t10);
            Flip_SL(t3, t6, t7);
        }
        return;
    case 18:
        // This is identical to the first branch of case 48.
        Flip_SL(t3, t4, t5);
        Flip_SL(t7, t8, t9);
        Flip_SL(t3, t6, t7);
        Flip_SL(t1, t2, t3);
        return;
    case 19:
        // These are the same four calls as case 32 with the first two swapped; this order also
        // forms the first branch of case 41 and the second inner branch of case 44.
        Flip_SL(t7, t8, t9);
        Flip_SL(t1, t2, t3);
        Flip_SL(t6, t5, t4);
        Flip_SL(t7, t10, t1);
        return;
    case 20:
        Flip_SL(t7, t8, t9);
        Flip_SL(t3, t4, t5);
        Flip_SL(t10, t7, t6);
        Flip_SL(t3, t10, t1);
        return;
    case 21:
        Flip_SL(t5, t6, t7);
        Flip_SL(t5, t8, t9);
        Flip_SL(t1, t2, t3);
        Flip_SL(t4, t1, t10);
        return;
    case 22:
    // Cases 22 to 29 and 31 replay a Make4OptMove sequence and then flip t9, t10, t1: here that of
    // 4-opt cases 1 and 2, then 3 and 4, 5, 6, 7 and 11 in turn, and for 31 case 15.
    case 23:
        Flip_SL(t1, t2, t3);
        Flip_SL(t6, t5, t4);
        Flip_SL(t7, t8, t1);
        Flip_SL(t9, t10, t1);
        return;
    case 24:
    case 25:
        Flip_SL(t1, t2, t3);
        Flip_SL(t8, t7, t6);
        Flip_SL(t5, t8, t1);
        Flip_SL(t9, t10, t1);
        return;
    case 26:
        // The three-way choice is Make4OptMove case 5 unchanged and is made before any flip, so
        // the final flip on t9, t10, t1 is the only addition.
        if (!BETWEEN(t2, t7, t3)) {
            Flip_SL(t5, t6, t7);
            Flip_SL(t2, t1, t4);
            Flip_SL(t1, t4, t5);
        } else if (BETWEEN(t2, t7, t6)) {
            Flip_SL(t5, t6, t7);
            Flip_SL(t5, t8, t3);
            Flip_SL(t3, t8, t1);
        } else {
            Flip_SL(t1, t2, t7);
            Flip_SL(t7, t2, t3);
            Flip_SL(t4, t7, t6);
        }
        Flip_SL(t9, t10, t1);
        return;
    case 27:
        Flip_SL(t3, t4, t5);
        Flip_SL(t6, t3, t2);
        Flip_SL(t1, t6, t7);
        Flip_SL(t9, t10, t1);
        return;
    case 28:
        Flip_SL(t6, t5, t8);
        Flip_SL(t2, t1, t4);
        Flip_SL(t8, t5, t4);
        Flip_SL(t9, t10, t1);
        return;
    case 29:
        Flip_SL(t1, t2, t7);
        Flip_SL(t3, t4, t5);
        Flip_SL(t3, t6, t7);
        Flip_SL(t9, t10, t1);
        return;
    case 30:
        // Unlike its neighbours, this case is not a 4-opt sequence plus one flip; its test places
        // t7 against t3 and t5, the only branching test apart from case 26's that does not place
        // t9.
        if (!BETWEEN(t3, t7, t5)) {
            Flip_SL(t3, t4, t5);
            Flip_SL(t3, t6, t7);
            Flip_SL(t1, t2, t3);
        } else {
            Flip_SL(t3, t4, t5);
            Flip_SL(t7, t8, t1);
            Flip_SL(t7, t2, t3);
        }
        Flip_SL(t9, t10, t1);
        return;
    case 31:
        Flip_SL(t3, t4, t5);
        Flip_SL(t3, t6, t7);
        Flip_SL(t8, t3, t2);
        Flip_SL(t9, t10, t1);
        return;
    case 32:
        Flip_SL(t1, t2, t3);
        Flip_SL(t7, t8, t9);
        Flip_SL(t6, t5, t4);
        Flip_SL(t7, t10, t1);
        return;
    case 33:
        // Its first branch repeats the second branch of case 2.
        if (BETWEEN(t3, t9, t5)) {
            Flip_SL(t1, t2, t3);
            Flip_SL(t5, t6, t7);
            Flip_SL(t10, t9, t8);
            Flip_SL(t5, t10, t1);
        } else {
            Flip_SL(t1, t2, t3);
            Flip_SL(t7, t8, t9);
            Flip_SL(t7, t10, t1);
            Flip_SL(t5, t6, t7);
        }
        return;
    case 34:
        Flip_SL(t7, t8, t9);
        Flip_SL(t1, t2, t3);
        Flip_SL(t1, t4, t5);
        Flip_SL(t7, t10, t1);
        return;
    case 35:
        Flip_SL(t9, t10, t1);
        Flip_SL(t5, t6, t7);
        Flip_SL(t4, t3, t2);
        Flip_SL(t9, t4, t5);
        return;
    case 36:
        // These are the same four calls as the second of case 16's three sequences, in a different
        // order.
        Flip_SL(t9, t10, t1);
        Flip_SL(t7, t8, t9);
        Flip_SL(t3, t4, t5);
        Flip_SL(t6, t3, t2);
        return;
    case 37:
        if (!BETWEEN(t6, t9, t4)) {
            Flip_SL(t9, t10, t1);
            Flip_SL(t3, t4, t5);
            Flip_SL(t3, t6, t7);
            Flip_SL(t3, t8, t9);
        } else {
            Flip_SL(t1, t2, t3);
            Flip_SL(t6, t5, t4);
            Flip_SL(t9, t10, t1);
            Flip_SL(t8, t7, t6);
        }
        return;
    case 38:
        if (!BETWEEN(t3, t9, t7)) {
            if (BETWEEN(t6, t9, t4)) {
                Flip_SL(t1, t2, t3);
                Flip_SL(t6, t5, t4);
                Flip_SL(t7, t8, t9);
                Flip_SL(t7, t10, t1);
            } else {
                Flip_SL(t3, t4, t5);
                Flip_SL(t9, t10, t1);
                Flip_SL(t8, t7, t6);
                Flip_SL(t3, t8, t9);
            }
        } else {
            Flip_SL(t1, t2, t3);
            Flip_SL(t7, t8, t9);
            Flip_SL(t6, t5, t4);
            Flip_SL(t6, t1, t10);
        }
        return;
    case 39:
        Flip_SL(t1, t2, t3);
        Flip_SL(t7, t8, t9);
        Flip_SL(t5, t6, t7);
        Flip_SL(t1, t4, t5);
        return;
    case 40:
        Flip_SL(t9, t10, t1);
        Flip_SL(t4, t3, t2);
        Flip_SL(t5, t6, t7);
        Flip_SL(t5, t8, t9);
        return;
    case 41:
        if (BETWEEN(t5, t9, t7)) {
            Flip_SL(t7, t8, t9);
            Flip_SL(t1, t2, t3);
            Flip_SL(t6, t5, t4);
            Flip_SL(t7, t10, t1);
        } else if (!BETWEEN(t3, t9, t6)) {
            Flip_SL(t5, t6, t7);
            Flip_SL(t9, t10, t1);
            Flip_SL(t2, t9, t8);
            Flip_SL(t3, t4, t5);
        } else {
            Flip_SL(t1, t2, t3);
            Flip_SL(t5, t6, t7);
            Flip_SL(t9, t10, t1);
            Flip_SL(t5, t8, t9);
        }
        return;
    case 42:
        // The first branch is identical to case 49 and to the first inner branch of case 44.
        if (!BETWEEN(t3, t9, t6)) {
            Flip_SL(t9, t10, t1);
            Flip_SL(t5, t6, t7);
            Flip_SL(t3, t4, t5);
            Flip_SL(t3, t8, t9);
        } else {
            Flip_SL(t7, t8, t9);
            Flip_SL(t5, t6, t7);
            Flip_SL(t1, t2, t3);
            Flip_SL(t1, t4, t5);
        }
        return;
    case 43:
        Flip_SL(t1, t2, t3);
        Flip_SL(t7, t8, t9);
        Flip_SL(t6, t5, t4);
        Flip_SL(t7, t10, t1);
        return;
    case 44:
        if (!BETWEEN(t4, t9, t7)) {
            if (BETWEEN(t6, t9, t3)) {
                Flip_SL(t9, t10, t1);
                Flip_SL(t5, t6, t7);
                Flip_SL(t3, t4, t5);
                Flip_SL(t3, t8, t9);
            } else {
                Flip_SL(t7, t8, t9);
                Flip_SL(t1, t2, t3);
                Flip_SL(t6, t5, t4);
                Flip_SL(t7, t10, t1);
            }
        } else {
            Flip_SL(t7, t8, t9);
            Flip_SL(t5, t6, t7);
            Flip_SL(t1, t2, t3);
            Flip_SL(t5, t10, t1);
        }
        return;
    case 45:
        Flip_SL(t9, t10, t1);
        Flip_SL(t3, t4, t5);
        Flip_SL(t7, t8, t9);
        Flip_SL(t3, t6, t7);
        return;
    case 46:
        Flip_SL(t7, t8, t9);
        Flip_SL(t5, t6, t7);
        Flip_SL(t3, t4, t5);
        Flip_SL(t1, t2, t3);
        return;
    case 47:
        // The outer second branch holds the calls of case 41's last branch with the first two
        // swapped.
        if (!BETWEEN(t4, t9, t7)) {
            if (!BETWEEN(t5, t9, t3)) {
                Flip_SL(t7, t8, t9);
                Flip_SL(t3, t4, t5);
                Flip_SL(t3, t6, t7);
                Flip_SL(t2, t1, t10);
            } else {
                Flip_SL(t9, t10, t1);
                Flip_SL(t7, t8, t9);
                Flip_SL(t5, t6, t7);
                Flip_SL(t3, t4, t5);
            }
        } else {
            Flip_SL(t5, t6, t7);
            Flip_SL(t1, t2, t3);
            Flip_SL(t9, t10, t1);
            Flip_SL(t5, t8, t9);
        }
        return;
    case 48:
        // The second branch matches the third of case 16's sequences except for its third flip,
        // which takes t2, t1, t10 instead of t9, t10, t1.
        if (!BETWEEN(t7, t9, t3)) {
            Flip_SL(t3, t4, t5);
            Flip_SL(t7, t8, t9);
            Flip_SL(t3, t6, t7);
            Flip_SL(t1, t2, t3);
        } else {
            Flip_SL(t3, t4, t5);
            Flip_SL(t8, t7, t6);
            Flip_SL(t2, t1, t10);
            Flip_SL(t8, t3, t2);
        }
        return;
    case 49:
        Flip_SL(t9, t10, t1);
        Flip_SL(t5, t6, t7);
        Flip_SL(t3, t4, t5);
        Flip_SL(t3, t8, t9);
        return;
    case 50:
        // These are the same flips as case 31, except that t9, t10, t1 comes third instead of
        // last.
        Flip_SL(t3, t4, t5);
        Flip_SL(t3, t6, t7);
        Flip_SL(t9, t10, t1);
        Flip_SL(t8, t3, t2);
        return;
    case 51:
        // It shares its first and last flips with the outer second branch of case 10.
        Flip_SL(t5, t6, t7);
        Flip_SL(t1, t2, t3);
        Flip_SL(t9, t10, t1);
        Flip_SL(t4, t9, t8);
        return;
    case 52:
        // These are the same calls as case 49, with t9, t10, t1 moved from first to third.
        Flip_SL(t5, t6, t7);
        Flip_SL(t3, t4, t5);
        Flip_SL(t9, t10, t1);
        Flip_SL(t3, t8, t9);
        return;
    default:
        FatalError("Make5OptMove: Internal error");
    }
}

}  // namespace kls
