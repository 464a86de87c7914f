// Quadrant candidate set: per node the nearest neighbours spread over the
// four quadrants (octants in 3-D) around it, filled up with the nearest
// remaining nodes.
#include "kls/candidates/candidates.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/setup/distance.hpp"
#include "kls/candidates/geographic_wrap.hpp"
#include "kls/candidates/geometric_candidates.hpp"
#include "kls/candidates/initial_tour.hpp"
#include "kls/candidates/kd_tree.hpp"
#include "kls/setup/state.hpp"

namespace kls {
namespace {

int AppendFound(KlsNode* node, int alpha) {
    int added = 0;
    for (int i = 0; i < KDResultCount; i++) {
        KlsNode* to = KDResult[static_cast<size_t>(i)].Node;
        added += AppendCandidate(node, to, PiCostFn(node, to), alpha);
    }
    return added;
}

void QuadrantPass(int k) {
    MakeKDTree(1);
    const int quadrants = CoordType == CoordTypeCode::THREED_COORDS ? 8 : 4;
    const int per_quadrant = k / quadrants;
    const int last = static_cast<int>(KDTree.size()) - 1;
    KlsNode* n = HeadNode;
    do {
        if (RequiredEdgeCount(n) == 2)
            continue;
        int added = 0;
        for (int q = 1; q <= quadrants; q++) {
            KDResetSearch(per_quadrant);
            KDTreeNearestSearch(n, q, 0, last, per_quadrant);
            added += AppendFound(n, 1);
        }
        if (added < k) {
            KDResetSearch(k - added);
            KDTreeNearestSearch(n, 0, 0, last, k - added);
            AppendFound(n, 2);
        }
    } while ((n = n->Suc) != HeadNode);
    FreeKDTree();
}

bool IsGeographic() {
    return WeightType == WeightTypeCode::GEO || WeightType == WeightTypeCode::GEOM ||
           WeightType == WeightTypeCode::GEO_MEEUS || WeightType == WeightTypeCode::GEOM_MEEUS;
}

}  // namespace

void CreateQuadrantCandidateSet(int32_t k) {
    if (k < 1)
        return;
    if (TraceLevel >= 2)
        PrintTrace("Creating quadrant candidate set ... ");
    QuadrantPass(k);
    if (IsGeographic() && LongitudesOnBothSides())
        RunShiftedLongitudePass([k] { QuadrantPass(k); });
    NormalizeCandidateSet();
    AddTourEdgeCandidates();
    if (MaxCandidatesSymmetric)
        SymmetrizeCandidates();
    if (TraceLevel >= 2)
        PrintTrace("done\n");
}

}  // namespace kls
