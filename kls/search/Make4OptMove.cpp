// Executor of the 4-opt move shapes (sequential and the ones Gain23 builds)
// as series of flips.
#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"

namespace kls {

// Ten case numbers are handled (1 to 7, 11, 12 and 15), each by three Flip_SL calls, with cases 1
// and 2 and cases 3 and 4 sharing theirs; any other number ends in FatalError.
void Make4OptMove(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                  KlsNode* t6, KlsNode* t7, KlsNode* t8, int Case) {
    // The orientation flag is toggled when t2 is not t1's successor and left that way after the
    // flips; Make3OptMove does no such toggle, and LinKernighan resets the flag when its search
    // ends.
    if (SUC(t1) != t2)
        TourReversed ^= 1;
    switch (Case) {
    case 1:
    case 2:
        Flip_SL(t1, t2, t3);
        Flip_SL(t6, t5, t4);
        Flip_SL(t7, t8, t1);
        return;
    case 3:
    case 4:
        Flip_SL(t1, t2, t3);
        Flip_SL(t8, t7, t6);
        Flip_SL(t5, t8, t1);
        return;
    case 5:
        // The choice among three sequences rests only on where t7 lies against t2, t3 and t6
        // before any flip is made.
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
        return;
    case 6:
        Flip_SL(t3, t4, t5);
        Flip_SL(t6, t3, t2);
        Flip_SL(t1, t6, t7);
        return;
    case 7:
        Flip_SL(t6, t5, t8);
        Flip_SL(t2, t1, t4);
        Flip_SL(t8, t5, t4);
        return;
    case 11:
        Flip_SL(t1, t2, t7);
        Flip_SL(t3, t4, t5);
        Flip_SL(t3, t6, t7);
        return;
    case 12:
        Flip_SL(t3, t4, t5);
        Flip_SL(t7, t8, t1);
        Flip_SL(t3, t6, t7);
        return;
    case 15:
        Flip_SL(t3, t4, t5);
        Flip_SL(t3, t6, t7);
        Flip_SL(t8, t3, t2);
        return;
    default:
        FatalError("Make4OptMove: Internal error");
    }
}

}  // namespace kls
