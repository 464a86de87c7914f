// Node coordinates and penalties copied into compact arrays for the passes
// that evaluate the Euclidean cost bound between most node pairs (alpha
// candidates, dense spanning trees, the special-edge scan of 1-trees): the
// value of LowerBoundFn without reading the large node records through a
// function pointer. Used by the candidate and lower-bound code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kls/candidates/node_list.hpp"
#include "kls/setup/distance.hpp"
#include "kls/setup/state.hpp"

namespace kls {

struct CompactBound {
    std::vector<double> x, y, z;
    std::vector<int> pi;
    double scale = 1;
    bool three_d = false;

    // Sized for `count` entries, with the current Scale and bound kind.
    void Reset(std::size_t count);
    void Set(std::size_t i, const KlsNode* node) {
        x[i] = node->X;
        y[i] = node->Y;
        z[i] = node->Z;
        pi[i] = node->Pi;
    }
    // LowerBoundFn of the nodes of entries a and b (no fixed edge between them).
    [[gnu::always_inline]] int operator()(std::size_t a, std::size_t b) const {
        const int term = three_d ? EuclideanBoundTerm(scale, x[a] - x[b], y[a] - y[b], z[a] - z[b])
                                 : EuclideanBoundTerm(scale, x[a] - x[b], y[a] - y[b]);
        return ClampToInt32(static_cast<std::int64_t>(pi[a]) + pi[b] +
                            static_cast<std::int64_t>(term) * Precision);
    }
};

// The candidate lists as flat arrays by node id: a spanning tree reads them
// without touching the node records. The subgradient loop builds many trees
// over unchanged lists and keeps one copy for all of them.
struct FlatCandidates {
    std::vector<int> start;  // node id's entries: start[id] .. start[id + 1] - 1
    std::vector<int> to;     // node id of the other end
    std::vector<int> cost;   // the entry's Cost

    void Build();
};

// The subgradient loop's copy while its candidate lists stay unchanged, else
// null.
extern const FlatCandidates* AscentFlatCandidates;

// True when no edge is fixed or common to merge tours: then no pair is
// required and none is excluded for joining two fixed edges.
bool NoRequiredEdges();

// True when the compact bound gives LowerBoundFn and every pair of distinct
// nodes is an ordinary one: the bound is Bound_EUC_2D or Bound_EUC_3D, no
// edge is fixed or common to merge tours, and no variant forbids edges.
bool CompactBoundApplies();

}  // namespace kls
