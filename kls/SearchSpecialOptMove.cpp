// The special move search (MOVE_TYPE ... SPECIAL) is not available in this
// build: its slot reports so through FatalError instead of searching.
#include "kls/fatal.hpp"
#include "kls/search.hpp"

namespace kls {

KlsNode* SearchSpecialOptMove(KlsNode* /*t1*/, KlsNode* /*t2*/, std::int64_t* /*G0*/,
                              std::int64_t* /*Gain*/) {
    FatalError("SearchSpecialOptMove is not available");
}

}  // namespace kls
