// Small helpers over the engine's circular node list and candidate arrays,
// shared by the candidate-set, lower-bound and tour-construction code.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls {

// The node records 1..Dimension, which the node list holds in some order.
// Loops whose result does not depend on that order walk this array instead:
// once the list is relinked in tree order, every list step is a cache miss.
inline std::span<KlsNode> NodeRecords() {
    return {NodeArray + 1, static_cast<std::size_t>(Dimension)};
}

// Checks that the node list holds exactly the records of NodeRecords().
void CheckNodeListIsNodeArray();

// Moves `node` directly behind `prev` in the circular Pred/Suc list.
inline void Follow(KlsNode* node, KlsNode* prev) {
    if (node == prev || prev->Suc == node)
        return;
    node->Pred->Suc = node->Suc;
    node->Suc->Pred = node->Pred;
    node->Pred = prev;
    node->Suc = prev->Suc;
    prev->Suc->Pred = node;
    prev->Suc = node;
}

// Moves `node` directly in front of `next` in the circular Pred/Suc list.
inline void Precede(KlsNode* node, KlsNode* next) { Follow(node, next->Pred); }

// Saturates a 64-bit intermediate into the 32-bit range the records store.
inline int ClampToInt32(std::int64_t value) {
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Transformed cost Pi(a) + cost + Pi(b) of a candidate entry taken with zero
// penalties, in 64 bits.
inline std::int64_t PenalisedCost(const KlsNode* a, int cost, const KlsNode* b) {
    return static_cast<std::int64_t>(a->Pi) + cost + b->Pi;
}

// A fixed edge, or an edge common to the merge tours; the common-edge test
// is skipped outright when fewer than two merge tours are loaded, as it then
// never holds (hot loops of the 1-tree and alpha code).
inline bool RequiredEdge(const KlsNode* a, const KlsNode* b) {
    return Fixed(a, b) || (MergeTourFileCount >= 2 && IsCommonEdge(a, b));
}

// Number of entries of a candidate array (0 for none).
inline int CandidateCount(const KlsCandidate* candidates) {
    int count = 0;
    if (candidates != nullptr)
        while (candidates[count].To != nullptr)
            count++;
    return count;
}

}  // namespace kls
