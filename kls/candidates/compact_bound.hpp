// Node coordinates and penalties copied into compact arrays for the passes
// that evaluate the Euclidean cost bound between most node pairs (alpha
// candidates, dense spanning trees, the special-edge scan of 1-trees): the
// value of LowerBoundFn, and of PiCostFn over exact 2-D distances, without
// reading the large node records through a function pointer. Also the flat
// candidate lists and the workspace of the sparse 1-trees. Used by the
// candidate and lower-bound code.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kls/candidates/node_list.hpp"
#include "kls/setup/distance.hpp"
#include "kls/setup/state.hpp"
#include "metric/exact_distance.hpp"

namespace kls {

struct CompactBound {
    std::vector<double> x, y, z;
    std::vector<int> pi;
    double scale = 1;
    bool three_d = false;
    bool exact_2d = false;  // PiCostFn is D_Function over Distance_EUC_2D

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
    // PiCostFn of the nodes `na` and `nb` of entries a and b (no fixed edge
    // between them), computed from the entries where it is D_Function over
    // Distance_EUC_2D.
    [[gnu::always_inline]] int cost(std::size_t a, std::size_t b, KlsNode* na, KlsNode* nb) const {
        if (!exact_2d)
            return PiCostFn(na, nb);
        const std::int64_t distance = ClampToInt32(trovane::exact_2d_distance(x[a], y[a], x[b], y[b], Scale));
        return ClampToInt32(distance * Precision + pi[a] + pi[b]);
    }
};

// The candidate lists as flat arrays over compact node indices: a spanning
// tree reads them without touching the node records. The subgradient loop
// builds many trees over unchanged lists and keeps one copy for all of them.
struct FlatCandidates {
    struct Edge {
        int to;    // compact index of the other end
        int cost;  // the entry's Cost
    };
    std::vector<int> node;   // compact index -> node id
    std::vector<int> index;  // node id -> compact index (entry 0 unused)
    std::vector<int> start;  // index i's entries: start[i] .. start[i + 1] - 1
    std::vector<Edge> edge;
    int fewest = 0;   // fewest entries of any node
    int longest = 0;  // most entries of any node
    bool no_required_edges = false;  // NoRequiredEdges() when built

    void Build();
};

// Scratch arrays of the compact sparse 1-tree, by compact index. The
// subgradient loop keeps one across its trees, so that a tree neither
// allocates nor walks the node list to find its order.
struct SparseTreeWork {
    // The node list as the last compact 1-tree left it, by compact index;
    // empty when unknown (the other 1-tree paths clear it, and a tree checks
    // it against the list's head and its neighbours before use).
    std::vector<int> list;
    std::vector<std::int64_t> threshold;  // rank - pi while in the heap, else the minimum
    std::vector<int> slot;                // heap slot, 0 when not in the heap
    std::vector<int> pi;
    std::vector<int> dad;
    std::vector<int> min_cost;
    std::vector<int> order;    // extraction order, the root first
    std::vector<int> passing;  // entries of one node that may improve a key
    std::vector<int> degree;
    std::vector<int> next;  // a leaf's NextMinCost
    std::vector<int> aux;   // a leaf's AuxNext index
    struct Keyed {
        int key;
        int node;
    };
    std::vector<Keyed> heap;  // 1-based
};

// The subgradient loop's copies while its candidate lists stay unchanged,
// else null.
extern const FlatCandidates* AscentFlatCandidates;
extern SparseTreeWork* AscentTreeWork;

// True when no edge is fixed or common to merge tours: then no pair is
// required and none is excluded for joining two fixed edges.
bool NoRequiredEdges();

// True when the compact bound gives LowerBoundFn and every pair of distinct
// nodes is an ordinary one: the bound is Bound_EUC_2D or Bound_EUC_3D, no
// edge is fixed or common to merge tours, and no variant forbids edges.
bool CompactBoundApplies();

}  // namespace kls
