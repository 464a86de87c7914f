// Executor of a 2-opt move.
#include "kls/search/search.hpp"

namespace kls {

void Make2OptMove(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* /*t4*/) { Flip_SL(t1, t2, t3); }

}  // namespace kls
