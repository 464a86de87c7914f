// When the all-pairs passes may use the compact Euclidean bound, and the
// flat candidate lists of the sparse spanning trees.
#include "kls/candidates/compact_bound.hpp"

#include <algorithm>
#include <climits>

#include "kls/search/search.hpp"

namespace kls {

void CompactBound::Reset(std::size_t count) {
    x.assign(count, 0.0);
    y.assign(count, 0.0);
    z.assign(count, 0.0);
    pi.assign(count, 0);
    scale = static_cast<double>(Scale);
    three_d = LowerBoundFn == Bound_EUC_3D;
    exact_2d = PiCostFn == D_Function && DistanceFn == Distance_EUC_2D;
}

const FlatCandidates* AscentFlatCandidates = nullptr;
SparseTreeWork* AscentTreeWork = nullptr;

void FlatCandidates::Build() {
    // Indices in breadth-first order over the candidate graph, so that the
    // ends of most entries lie close together in the index arrays and a
    // tree's reads of them hit the cache. Any numbering gives the same trees.
    const std::size_t n = static_cast<std::size_t>(Dimension);
    node.clear();
    node.reserve(n);
    index.assign(n + 1, -1);
    for (int root = 1; root <= Dimension; root++) {
        if (index[static_cast<std::size_t>(root)] >= 0)
            continue;
        index[static_cast<std::size_t>(root)] = static_cast<int>(node.size());
        node.push_back(root);
        for (std::size_t head = node.size() - 1; head < node.size(); head++) {
            if (const KlsCandidate* c = NodeArray[node[head]].Candidates)
                for (; c->To != nullptr; c++) {
                    int& to = index[static_cast<std::size_t>(c->To - NodeArray)];
                    if (to < 0) {
                        to = static_cast<int>(node.size());
                        node.push_back(static_cast<int>(c->To - NodeArray));
                    }
                }
        }
    }
    start.assign(n + 1, 0);
    edge.clear();
    fewest = INT_MAX;
    longest = 0;
    for (std::size_t i = 0; i < n; i++) {
        start[i] = static_cast<int>(edge.size());
        if (const KlsCandidate* c = NodeArray[node[i]].Candidates)
            for (; c->To != nullptr; c++)
                edge.push_back({index[static_cast<std::size_t>(c->To - NodeArray)], c->Cost});
        fewest = std::min(fewest, static_cast<int>(edge.size()) - start[i]);
        longest = std::max(longest, static_cast<int>(edge.size()) - start[i]);
    }
    start[n] = static_cast<int>(edge.size());
    no_required_edges = NoRequiredEdges();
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
