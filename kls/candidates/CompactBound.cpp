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

const FlatCandidates* AscentFlatCandidates = nullptr;

void FlatCandidates::Build() {
    start.assign(static_cast<std::size_t>(Dimension) + 2, 0);
    to.clear();
    cost.clear();
    for (int id = 1; id <= Dimension; id++) {
        start[static_cast<std::size_t>(id)] = static_cast<int>(to.size());
        if (const KlsCandidate* c = NodeArray[id].Candidates)
            for (; c->To != nullptr; c++) {
                to.push_back(static_cast<int>(c->To - NodeArray));
                cost.push_back(c->Cost);
            }
    }
    start[static_cast<std::size_t>(Dimension) + 1] = static_cast<int>(to.size());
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
