// Tour walking shared by the penalty functions and the initial tours of the
// problem variants: twins of doubled instances, the walking direction from a
// depot, travel values and the early-stop protocol of the penalties.
#pragma once

#include <cstdint>

#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls::variant_walk {

// A node of the problem as read (not the twin of a doubled instance).
inline bool IsProblemNode(const KlsNode* n) { return !Asymmetric || n->Id <= DimensionSaved; }

// The other half of a node of a doubled instance; the node itself otherwise.
inline KlsNode* Twin(const KlsNode* n) {
    if (!Asymmetric)
        return NodeAt(n->Id);
    return NodeAt(n->Id <= DimensionSaved ? n->Id + DimensionSaved : n->Id - DimensionSaved);
}

// The problem node of a node (a twin maps back to its node).
inline KlsNode* ProblemNodeOf(const KlsNode* n) {
    return IsProblemNode(n) ? NodeAt(n->Id) : Twin(n);
}

// Walking direction from `start`: along SUC unless that leads to the twin.
inline bool ForwardFrom(const KlsNode* start) {
    return !Asymmetric || SUC(start) != Twin(start);
}
inline KlsNode* Step(const KlsNode* n, bool forward) { return forward ? SUC(n) : PRED(n); }

// Travel value of an edge: the cost without node penalties over Precision.
inline std::int64_t W(KlsNode* a, KlsNode* b) {
    return (static_cast<std::int64_t>(CostFn(a, b)) - a->Pi - b->Pi) / Precision;
}

// Early-stop protocol: a partial penalty that decides the caller's test.
inline bool Decided(std::int64_t p) {
    return p > CurrentPenalty || (p == CurrentPenalty && MoveGain <= 0);
}
inline std::int64_t StopValue() {
    return MoveGain > 0 ? CurrentPenalty + 1 : CurrentPenalty;
}

// A depot node kept by Id between calls; the depot when it no longer names one.
inline KlsNode* RouteStart(int id) {
    if (id >= 1 && id <= DimensionSaved && NodeArray != nullptr && NodeAt(id)->DepotNumber != 0)
        return NodeAt(id);
    return DepotNode;
}

// Truncated amount by which `value` exceeds `limit`, 0 when it does not.
inline std::int64_t Overrun(double value, double limit) {
    return value > limit ? static_cast<std::int64_t>(value - limit) : 0;
}

// Walks the problem nodes once around the tour from `start` in the walking
// direction: f(prev, node, w) for every problem node reached (the last one is
// `start` again), w being the travel value from the previous problem node.
// f returns false to stop the walk; the result says whether it ran through.
template <class F>
bool WalkProblemNodes(KlsNode* start, F f) {
    const bool forward = ForwardFrom(start);
    KlsNode* n = start;
    KlsNode* prev = start;
    std::int64_t w = 0;
    do {
        KlsNode* next = Step(n, forward);
        w += W(n, next);
        n = next;
        if (!IsProblemNode(n))
            continue;
        if (!f(prev, n, w))
            return false;
        prev = n;
        w = 0;
    } while (n != start);
    return true;
}

// Forget the state the penalty functions and builders keep between calls.
void ResetRouteStarts();
void ResetTourPenaltyState();
void ResetInitialTourState();

}  // namespace kls::variant_walk
