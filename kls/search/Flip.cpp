// The 2-opt exchange on a plain one-level list (ranks are positions along
// Suc); the two-level list hands a flip here when it has a single segment.
#include <utility>

#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"

namespace kls {

void Flip(KlsNode* t1, KlsNode* t2, KlsNode* t3) {
    if (t2 != t1->Pred && t2 != t1->Suc)
        FatalError("Flip: t2 is not a neighbour of t1");
    if (t3 == t2->Pred || t3 == t2->Suc)
        return;
    KlsNode *A, *B, *C, *D;
    if (t1->Suc == t2) {
        A = t2, B = t1, C = t3->Pred, D = t3;
    } else {
        A = t1, B = t2, C = t3, D = t3->Suc;
    }
    int R = A->Rank - D->Rank;
    if (R < 0)
        R += Dimension;
    if (!(2 * static_cast<long long>(R) > Dimension)) {
        std::swap(A, D);
        std::swap(B, C);
    }
    const int C1 = PairCost(D, A);
    const int C2 = PairCost(B, C);
    C->Suc = nullptr;
    int i = C->Rank;
    for (KlsNode* s = A; s != nullptr;) {
        KlsNode* next = s->Suc;
        s->Rank = i--;
        std::swap(s->Pred, s->Suc);
        std::swap(s->PredCost, s->SucCost);
        s = next;
    }
    A->Suc = D;
    D->Pred = A;
    B->Suc = C;
    C->Pred = B;
    D->PredCost = A->SucCost = C1;
    B->SucCost = C->PredCost = C2;
    if (SwapCount >= SwapStackCapacity)
        FatalError("Swap stack overflow (%d records)", SwapStackCapacity);
    SwapStack[SwapCount++] = {C, D, A, B};
    auto h = [](const KlsNode* x) { return HashRandom[x->Id]; };
    TourHash ^= (h(C) * h(D)) ^ (h(A) * h(B)) ^ (h(D) * h(A)) ^ (h(B) * h(C));
}

}  // namespace kls
