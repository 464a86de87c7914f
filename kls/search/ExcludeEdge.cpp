// Exclusion marks: an edge removed by the move under construction may not be
// removed again until the move is committed or undone.
#include "kls/search/search.hpp"

namespace kls {

int IsExcludable(const KlsNode* a, const KlsNode* b) {
    if (a == b->SavedPred)
        return b->PredExcluded == 0 ? 1 : 0;
    if (a == b->SavedSuc)
        return b->SucExcluded == 0 ? 1 : 0;
    return 0;
}

void ExcludeEdge(KlsNode* a, KlsNode* b) {
    if (a == b->Pred || a == b->Suc)
        return;
    if (a == b->SavedPred)
        b->PredExcluded = 1;
    else if (a == b->SavedSuc)
        b->SucExcluded = 1;
    if (b == a->SavedPred)
        a->PredExcluded = 1;
    else if (b == a->SavedSuc)
        a->SucExcluded = 1;
}

}  // namespace kls
