// GPX2 recombination slot, selected by RECOMBINATION = GPX2: reduces the two
// parents to the nodes where they differ, runs the partition crossover on the
// reduced instance and expands an offspring that beats both parents.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "kls/setup/fatal.hpp"
#include "kls/recombine/gpx.hpp"
#include "kls/bridge/runs.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls {

namespace {

// The reduced node order refers into NodeArray; it never outlives the call.
class NodeOrderRelease {
public:
    // Clears Gpx2NodeOrder and releases its memory by swapping it with an empty vector, and resets
    // Gpx2Size to 0, on every return from RecombineGPX2.
    NodeOrderRelease() = default;
    ~NodeOrderRelease() {
        std::vector<KlsNode*>().swap(Gpx2NodeOrder);
        Gpx2Size = 0;
    }
    NodeOrderRelease(const NodeOrderRelease&) = delete;
    NodeOrderRelease& operator=(const NodeOrderRelease&) = delete;
};

// Casts to 64 bits before subtracting both Pi values, so the sums of many edges in this file are
// taken as 64-bit values.
std::int64_t PiCost(KlsNode* a, KlsNode* b) {
    return static_cast<std::int64_t>(CostFn(a, b)) - a->Pi - b->Pi;
}

// A tour edge that a path of the two parents shares (one end unmarked).
bool SharedEdge(const KlsNode* a, const KlsNode* b) { return a->DegreeExcess == 0 || b->DegreeExcess == 0; }

// Walks Suc from HeadNode back to HeadNode, so the Suc links must form one cycle through HeadNode
// or the loop does not end.
std::int64_t CurrentCost() {
    std::int64_t sum = 0;
    KlsNode* a = HeadNode;
    do {
        sum += PiCost(a, a->Suc);
        a = a->Suc;
    } while (a != HeadNode);
    return sum;
}

// Penalty of the second parent, made the current tour for a moment.
std::int64_t SecondParentPenalty() {
    // Saves the current links in SavedSuc/SavedPred, then puts the second parent's AuxNext/AuxPrev
    // in their place. AuxPrev must already be filled, which the caller's first loop does before
    // calling this.
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* n = &NodeArray[i];
        n->SavedSuc = n->Suc;
        n->SavedPred = n->Pred;
    }
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* n = &NodeArray[i];
        n->Suc = n->AuxNext;
        n->Pred = n->AuxPrev;
    }
    // The same INT64_MAX reset that precedes the first parent's PenaltyFn call.
    CurrentPenalty = INT64_MAX;
    const std::int64_t penalty = PenaltyFn();
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* n = &NodeArray[i];
        n->Suc = n->SavedSuc;
        n->Pred = n->SavedPred;
    }
    return penalty;
}

// Full tour from the reduced offspring in SavedSuc / SavedPred: shared paths
// are followed through the parents' links, the rest through the offspring's.
std::vector<KlsNode*> ExpandOffspring(KlsNode* start) {
    // A non-null MarkNode means the node is already in order, so each node is taken at most once.
    for (int i = 1; i <= Dimension; ++i)
        NodeArray[i].MarkNode = nullptr;
    std::vector<KlsNode*> order;
    order.reserve(static_cast<std::size_t>(Dimension));
    KlsNode* current = start;
    for (;;) {
        current->MarkNode = current;
        order.push_back(current);
        // Stops after Dimension nodes; the edge from the last node back to start comes from the
        // wrap in the caller's (k+1) % Dimension.
        if (static_cast<int>(order.size()) == Dimension)
            break;
        KlsNode* next = nullptr;
        // Follows a parent link that is shared and not yet visited first. Only when neither parent
        // link qualifies does it use the reduced offspring links, and only at a marked node.
        if (current->Suc->MarkNode == nullptr && SharedEdge(current, current->Suc)) {
            next = current->Suc;
        } else if (current->Pred->MarkNode == nullptr && SharedEdge(current, current->Pred)) {
            next = current->Pred;
        } else if (current->DegreeExcess != 0) {
            // Only marked nodes carry offspring links.
            next = current->SavedSuc;
            if (next->MarkNode != nullptr)
                next = current->SavedPred;
            if (next->MarkNode != nullptr)
                next = nullptr;
        }
        // No unvisited continuation means the walk met a visited node before covering all
        // Dimension nodes.
        if (next == nullptr)
            FatalError("GPX2: the expanded offspring does not visit every node once");
        current = next;
    }
    return order;
}

}  // namespace

std::int64_t RecombineGPX2() {
    // Its destructor clears the reduced node order on every return, including the early ones.
    NodeOrderRelease release;
    try {
        std::int64_t p1 = 0, p2 = 0;
        if (PenaltyFn != nullptr) {
            CurrentPenalty = INT64_MAX;
            p1 = PenaltyFn();
        }
        // Derives AuxPrev from AuxNext and Pred from Suc, and keeps Suc in SucBackup.
        // SecondParentPenalty needs AuxPrev, so this loop must run first.
        for (int i = 1; i <= Dimension; ++i) {
            KlsNode* n = &NodeArray[i];
            n->AuxNext->AuxPrev = n;
            n->Suc->Pred = n;
            n->SucBackup = n->Suc;
        }
        if (PenaltyFn != nullptr)
            p2 = SecondParentPenalty();

        // First-parent cost and the marks of the nodes where the parents differ.
        std::int64_t cost1 = 0;
        int m = 0;
        KlsNode* last_marked = nullptr;
        {
            KlsNode* n = HeadNode;
            do {
                cost1 += PiCost(n, n->Suc);
                // Edges are undirected here, so a node stays unmarked (DegreeExcess 0) only when
                // both of its first-parent neighbours are also its second-parent neighbours, in
                // either order.
                const bool pred_shared = n->Pred == n->AuxNext || n->Pred == n->AuxPrev;
                const bool suc_shared = n->Suc == n->AuxNext || n->Suc == n->AuxPrev;
                n->DegreeExcess = pred_shared && suc_shared ? 0 : 1;
                if (n->DegreeExcess != 0) {
                    ++m;
                    last_marked = n;
                }
                n = n->Suc;
            } while (n != HeadNode);
        }
        // No marked node means the parents are the same tour, so the tour is left as it is.
        if (m == 0) {
            CurrentPenalty = p1;
            return cost1 / Precision;
        }

        // The reduced instance: marked nodes in first-parent order from the
        // last marked node met, and their order in the second parent.
        KlsNode* const c = last_marked;
        // Both orders start at the marked node c, so c gets rank 0, blue is the identity 0 ...
        // m-1, and red[0] is 0.
        Gpx2Size = m;
        Gpx2NodeOrder.clear();
        Gpx2NodeOrder.reserve(static_cast<std::size_t>(m));
        std::vector<int> blue(static_cast<std::size_t>(m)), red, offspring(static_cast<std::size_t>(m));
        red.reserve(static_cast<std::size_t>(m));
        {
            KlsNode* n = c;
            do {
                if (n->DegreeExcess != 0) {
                    n->Rank = static_cast<int>(Gpx2NodeOrder.size());
                    Gpx2NodeOrder.push_back(n);
                }
                n = n->Suc;
            } while (n != c);
            n = c;
            do {
                if (n->DegreeExcess != 0)
                    red.push_back(n->Rank);
                n = n->AuxNext;
            } while (n != c);
        }
        // Fewer than m ranks on the AuxNext cycle from c means that cycle misses some marked
        // nodes.
        if (static_cast<int>(red.size()) != m)
            FatalError("GPX2: the second parent does not visit every node once");
        // Relinks the marked nodes into the two reduced cycles. SavedSuc/SavedPred take the blue
        // order and AuxNext/AuxPrev the red order, overwriting the second parent's links at marked
        // nodes. For example, with red = {0, 2, 1}, rank 0's AuxNext becomes rank 2, rank 2's
        // becomes rank 1, and rank 1's becomes rank 0.
        for (int k = 0; k < m; ++k) {
            blue[static_cast<std::size_t>(k)] = k;
            KlsNode* a = Gpx2NodeOrder[static_cast<std::size_t>(k)];
            KlsNode* b = Gpx2NodeOrder[static_cast<std::size_t>((k + 1) % m)];
            a->SavedSuc = b;
            b->SavedPred = a;
            KlsNode* ra = Gpx2NodeOrder[static_cast<std::size_t>(red[static_cast<std::size_t>(k)])];
            KlsNode* rb = Gpx2NodeOrder[static_cast<std::size_t>(red[static_cast<std::size_t>((k + 1) % m)])];
            ra->AuxNext = rb;
            rb->AuxPrev = ra;
        }
        std::int64_t reduced1 = 0, reduced2 = 0;
        for (int k = 0; k < m; ++k) {
            reduced1 += Gpx2_EdgeCost(blue[static_cast<std::size_t>(k)], blue[static_cast<std::size_t>((k + 1) % m)]);
            reduced2 += Gpx2_EdgeCost(red[static_cast<std::size_t>(k)], red[static_cast<std::size_t>((k + 1) % m)]);
        }

        const std::int64_t o = Gpx2_Crossover(blue, red, offspring);
        // The offspring is used only if it is strictly cheaper than both reduced parents;
        // otherwise the first parent stays and its penalty p1 is restored.
        if (o >= std::min(reduced1, reduced2)) {
            CurrentPenalty = p1;
            return cost1 / Precision;
        }

        // Writes the offspring order into SavedSuc/SavedPred, which ExpandOffspring follows at
        // marked nodes.
        for (int k = 0; k < m; ++k) {
            KlsNode* a = Gpx2NodeOrder[static_cast<std::size_t>(offspring[static_cast<std::size_t>(k)])];
            KlsNode* b = Gpx2NodeOrder[static_cast<std::size_t>(offspring[static_cast<std::size_t>((k + 1) % m)])];
            a->SavedSuc = b;
            b->SavedPred = a;
        }
        const std::vector<KlsNode*> order = ExpandOffspring(c);
        for (int k = 0; k < Dimension; ++k) {
            KlsNode* a = order[static_cast<std::size_t>(k)];
            KlsNode* b = order[static_cast<std::size_t>((k + 1) % Dimension)];
            a->Suc = b;
            b->Pred = a;
        }

        if (!SettleRecombinedPenalty(p1, p2))
            return cost1 / Precision;
        // The cost is summed again over the full expanded tour rather than taken from the reduced
        // value o.
        return CurrentCost() / Precision;
    } catch (const std::bad_alloc&) {
        FatalError("Allocation Error");
    }
}

}  // namespace kls
