// Executor of the sequential 3-opt move shapes as series of flips.
#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"

namespace kls {

void Make3OptMove(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                  KlsNode* t6, int Case) {
    switch (Case) {
    case 1:
    case 2:
        Flip_SL(t1, t2, t3);
        Flip_SL(t6, t5, t4);
        return;
    case 5:
        Flip_SL(t1, t2, t4);
        Flip_SL(t6, t5, t4);
        Flip_SL(t6, t2, t3);
        return;
    case 6:
        Flip_SL(t3, t4, t5);
        Flip_SL(t1, t2, t3);
        return;
    default:
        FatalError("Make3OptMove: Internal error");
    }
}

}  // namespace kls
