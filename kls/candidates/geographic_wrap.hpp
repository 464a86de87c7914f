// Second pass of a candidate builder with every longitude shifted by 180
// degrees, so that geographic problems get edges across the 180-degree
// meridian; the pass's entries are merged into the arrays built before.
#pragma once

#include <vector>

#include "kls/candidates/candidates.hpp"
#include "kls/candidates/kd_tree.hpp"
#include "kls/setup/state.hpp"

namespace kls {

// True when some node's longitude lies on the other side of 0 from HeadNode's.
inline bool LongitudesOnBothSides() {
    KlsNode* n = HeadNode;
    do {
        if ((n->Y > 0) != (HeadNode->Y > 0))
            return true;
    } while ((n = n->Suc) != HeadNode);
    return false;
}

template <typename Pass>
void RunShiftedLongitudePass(Pass pass) {
    const size_t size = static_cast<size_t>(Dimension) + 1;
    std::vector<KlsCandidate*> parked(size, nullptr);
    std::vector<double> saved_y(size, 0.0);
    KlsNode* n = HeadNode;
    do {
        parked[n->Id] = n->Candidates;
        n->Candidates = nullptr;
        saved_y[n->Id] = n->Y;
        n->Y = ShiftLongitude(n->Y);
    } while ((n = n->Suc) != HeadNode);
    pass();
    std::vector<KlsCandidate*> wrapped(size, nullptr);
    n = HeadNode;
    do {
        n->Y = saved_y[n->Id];
        wrapped[n->Id] = n->Candidates;
        n->Candidates = parked[n->Id];
    } while ((n = n->Suc) != HeadNode);
    n = HeadNode;
    do {
        if (KlsCandidate* added = wrapped[n->Id]) {
            for (KlsCandidate* c = added; c->To != nullptr; c++)
                AppendCandidate(n, c->To, c->Cost, c->Alpha);
            delete[] added;
        }
    } while ((n = n->Suc) != HeadNode);
}

}  // namespace kls
