// The sequential 4-opt move search is not available in this build: its
// slot reports so through FatalError instead of searching.
#include "kls/fatal.hpp"
#include "kls/search.hpp"

namespace kls {

KlsNode* Search4OptMove(KlsNode* /*t1*/, KlsNode* /*t2*/, std::int64_t* /*G0*/,
                         std::int64_t* /*Gain*/) {
    FatalError("Search4OptMove is not available (MOVE_TYPE 4 needs PATCHING_C >= 1)");
}

}  // namespace kls
