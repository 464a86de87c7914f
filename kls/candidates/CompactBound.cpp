// When the all-pairs passes may use the compact Euclidean bound.
#include "kls/candidates/compact_bound.hpp"

#include "kls/search/search.hpp"

namespace kls {

void CompactBound::Reset(std::size_t count) {
    x.assign(count, 0.0);
    y.assign(count, 0.0);
    z.assign(count, 0.0);
    pi.assign(count, 0);
    scale = static_cast<double>(Scale);
    three_d = LowerBoundFn == Bound_EUC_3D;
}

bool NoRequiredEdges() {
    if (MergeTourFileCount >= 2)
        return false;
    for (const KlsNode& node : NodeRecords())
        if (node.FixedPartner1 != nullptr || node.FixedPartner2 != nullptr)
            return false;
    return true;
}

bool CompactBoundApplies() {
    if (LowerBoundFn != Bound_EUC_2D && LowerBoundFn != Bound_EUC_3D)
        return false;
    if (Salesmen != 1 || (ProblemType != ProblemTypeCode::TSP && ProblemType != ProblemTypeCode::HCP &&
                          ProblemType != ProblemTypeCode::HPP))
        return false;
    return NoRequiredEdges();
}

}  // namespace kls
