// The greedy family of tour builders (greedy matching, nearest neighbour,
// Boruvka, quick Boruvka): fragments of chosen edges grown over the
// candidate graph, completed by the cheapest remaining edges.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "kls/setup/fatal.hpp"
#include "kls/candidates/initial_tour.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"

namespace kls {
namespace {

// Number of edges chosen so far; the tour is complete at Dimension, and MayAdd lets a fragment
// close on itself only when this is Dimension - 1.
int EdgesInFragments = 0;
// Sum over chosen edges of the adding node's MinCost minus both nodes' Pi; GreedyTour divides it
// by Precision at the end.
std::int64_t AccumulatedCost = 0;
// Generation number for the breadth-first visit marks in PrevDegreeExcess, so no per-call clearing
// is needed.
int SearchMark = 0;  // kept between calls

bool CompareNodesXY(const KlsNode* a, const KlsNode* b) {
    return a->X < b->X || (a->X == b->X && a->Y < b->Y);
}

bool CompareEdgeCost(const KlsNode* a, const KlsNode* b) { return a->MinCost < b->MinCost; }

// SucBackup of a fragment end is the fragment's other end, so `a->SucBackup != b` stops an edge
// that would close a fragment into a cycle before the last edge.
bool MayAdd(const KlsNode* a, const KlsNode* b) {
    return a != b && a->DegreeExcess < 2 && b->DegreeExcess < 2 &&
           (a->SucBackup != b || EdgesInFragments == Dimension - 1) && !Forbidden(a, b);
}

// Fills the empty Pred slot first, then Suc. It charges a->MinCost, so the caller must have set it
// for this edge; every search below does so for `from`.
void AddEdge(KlsNode* a, KlsNode* b) {
    (a->Pred == nullptr ? a->Pred : a->Suc) = b;
    (b->Pred == nullptr ? b->Pred : b->Suc) = a;
    a->DegreeExcess++;
    b->DegreeExcess++;
    // Merges the two fragments: the far ends ta and tb now point at each other. Two single nodes
    // (SucBackup to themselves) become the ends of one two-node fragment.
    KlsNode* ta = a->SucBackup;
    KlsNode* tb = b->SucBackup;
    ta->SucBackup = tb;
    tb->SucBackup = ta;
    EdgesInFragments++;
    AccumulatedCost += static_cast<std::int64_t>(a->MinCost) - a->Pi - b->Pi;
}

// The end of `n`'s fragment to continue from when `n` is saturated.
KlsNode* ContinueFrom(KlsNode* n) {
    // Follows SucBackup links while the node is saturated, capped at Dimension steps so the walk
    // always ends.
    for (int steps = 0; n->DegreeExcess == 2 && steps < Dimension; steps++)
        n = n->SucBackup;
    return n;
}

// Removes n from the SavedSuc/SavedPred ring of open nodes, moving the anchor on if it was n, so
// later scans start from a node still in the ring.
void Unlink(KlsNode* n, KlsNode*& anchor) {
    if (anchor == n)
        anchor = n->SavedSuc;
    n->SavedSuc->SavedPred = n->SavedPred;
    n->SavedPred->SavedSuc = n->SavedSuc;
}

void BuildNearestNeighbor() {
    if (EdgesInFragments >= Dimension)
        return;
    KlsNode* from = ContinueFrom(HeadNode);
    for (;;) {
        KlsNode* to;
        // Takes candidate edges greedily from the current fragment end until none is admissible.
        while ((to = NearestCandidateNode(from)) != nullptr) {
            AddEdge(from, to);
            if (EdgesInFragments == Dimension)
                return;
            from = to->DegreeExcess < 2 ? to : ContinueFrom(to->SucBackup);
        }
        // No admissible candidate: the cheapest admissible node of all.
        KlsNode* best = nullptr;
        int best_cost = INT_MAX;
        KlsNode* n = HeadNode;
        do {
            // In a do-while, `continue` jumps to the condition, so n still advances around the
            // AuxNext ring.
            if (!MayAdd(from, n))
                continue;
            // Skips a node whose lower bound already reaches the best cost, avoiding a CostFn call
            // that cannot win.
            if (best != nullptr && LowerBoundFn != nullptr && LowerBoundFn(from, n) >= best_cost)
                continue;
            int d = CostFn(from, n);
            if (best == nullptr || d < best_cost) {
                best = n;
                best_cost = d;
                // Keeps from->MinCost equal to best_cost so AddEdge charges the chosen edge.
                from->MinCost = d;
            }
        } while ((n = n->AuxNext) != HeadNode);
        if (best == nullptr)
            FatalError("Nearest-neighbor tour: no admissible node left for node %d", from->Id);
        AddEdge(from, best);
        if (EdgesInFragments == Dimension)
            return;
        // If `to` became saturated, the walk continues from an end of its fragment.
        from = best->DegreeExcess < 2 ? best : ContinueFrom(best->SucBackup);
    }
}

void BuildGreedy() {
    // GreedyTour only lazily inserted the nodes; this builds the heap before the first deletion.
    Heapify();
    // Pops the node with the cheapest nearest edge; a node is reinserted with its next nearest
    // until none is left, which ends the loop.
    while (KlsNode* from = HeapDeleteMin()) {
        if (from->Nearest != nullptr && MayAdd(from, from->Nearest))
            AddEdge(from, from->Nearest);
        from->Nearest = NearestCandidateNode(from);
        if (from->Nearest != nullptr) {
            from->Rank = from->MinCost;
            HeapInsert(from);
        }
    }
}

void BuildBoruvka(bool quick, int k) {
    std::vector<KlsNode*> nodes;
    nodes.reserve(static_cast<size_t>(k));
    KlsNode* n = HeadNode;
    do {
        if (n->Nearest != nullptr)
            nodes.push_back(n);
    } while ((n = n->AuxNext) != HeadNode);
    if (quick) {
        // Quick variant: one pass in X-then-Y order, each node taking candidate edges until it is
        // saturated or has none.
        std::stable_sort(nodes.begin(), nodes.end(), CompareNodesXY);
        for (KlsNode* x : nodes)
            for (KlsNode* to; (to = NearestCandidateNode(x)) != nullptr;)
                AddEdge(x, to);
        return;
    }
    size_t count = nodes.size();
    while (count > 0) {
        // Each round adds every node's nearest edge in rising MinCost order, checked again because
        // earlier edges in the round change degrees and fragments.
        std::stable_sort(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(count),
                         CompareEdgeCost);
        for (size_t i = 0; i < count; i++)
            if (MayAdd(nodes[i], nodes[i]->Nearest))
                AddEdge(nodes[i], nodes[i]->Nearest);
        for (size_t i = 0; i < count;) {
            KlsNode* to = NearestCandidateNode(nodes[i]);
            if (to != nullptr) {
                nodes[i]->Nearest = to;
                i++;
            } else {
                // Drops a node with no candidate left by moving the last node into its place; i is
                // not advanced so the moved node is processed.
                nodes[i] = nodes[--count];
            }
        }
    }
}

// Joins the remaining fragments by their cheapest admissible edges.
void Complete() {
    // Fewer than Dimension edges means the degree sum is below 2 * Dimension, so at least one node
    // is open and open.back() below is valid.
    if (EdgesInFragments >= Dimension)
        return;
    std::vector<KlsNode*> open;
    KlsNode* n = HeadNode;
    do {
        if (n->DegreeExcess < 2)
            open.push_back(n);
    } while ((n = n->AuxNext) != HeadNode);
    const size_t count = open.size();
    // Links the open nodes into a ring through SavedPred and SavedSuc, which NearestRemainingNode
    // walks from the anchor.
    for (size_t i = 0; i < count; i++) {
        open[i]->SavedPred = open[(i + 1) % count];
        open[i]->SavedSuc = open[(i + count - 1) % count];
    }
    KlsNode* anchor = open.back();
    n = anchor;
    for (size_t i = 0; i < count; i++, n = n->SavedSuc) {
        n->Nearest = NearestRemainingNode(n, anchor);
        if (n->Nearest != nullptr) {
            n->Rank = n->MinCost;
            HeapLazyInsert(n);
        }
    }
    Heapify();
    while (KlsNode* from = HeapDeleteMin()) {
        KlsNode* to = from->Nearest;
        if (to != nullptr && MayAdd(from, to)) {
            AddEdge(from, to);
            // Saturated nodes leave the ring so later scans only visit nodes that can still take
            // an edge.
            if (from->DegreeExcess == 2)
                Unlink(from, anchor);
            if (to->DegreeExcess == 2)
                Unlink(to, anchor);
        }
        if (from->DegreeExcess < 2) {
            from->Nearest = NearestRemainingNode(from, anchor);
            if (from->Nearest != nullptr) {
                from->Rank = from->MinCost;
                HeapInsert(from);
            }
        }
    }
}

// Gives every node its tour neighbours in Pred / Suc order from HeadNode.
void Orient() {
    // Walks the undirected Pred/Suc pairs from HeadNode, swapping where Suc points back to the
    // node just left, so Suc always leads onward.
    KlsNode* prev = HeadNode->Pred;
    KlsNode* cur = HeadNode;
    for (int i = 0; i < Dimension; i++) {
        if (cur->Suc == prev)
            std::swap(cur->Pred, cur->Suc);
        prev = cur;
        cur = cur->Suc;
    }
    // After Dimension steps prev is the node before HeadNode on the walk.
    HeadNode->Pred = prev;
}

}  // namespace

KlsNode* NearestCandidateNode(KlsNode* from) {
    if (from->DegreeExcess == 2 || from->Candidates == nullptr)
        return nullptr;
    for (KlsCandidate* c = from->Candidates; c->To != nullptr; c++) {
        KlsNode* to = c->To;
        // A fixed or common edge is taken before any cost comparison.
        if ((Fixed(from, to) || IsCommonEdge(from, to)) && MayAdd(from, to)) {
            from->MinCost = c->Cost;
            return to;
        }
    }
    // Skips 0, the value GreedyTour resets every PrevDegreeExcess to, so a fresh mark never
    // matches an unvisited node.
    if (++SearchMark == 0)
        SearchMark = 1;
    // Breadth-first over the candidate graph; BestPi holds the level and
    // PrevDegreeExcess the search mark.
    static std::vector<KlsNode*> queue;
    queue.clear();
    from->BestPi = 0;
    from->PrevDegreeExcess = SearchMark;
    queue.push_back(from);
    int best = INT_MAX;
    int max_level = Dimension;
    bool first_improvement = true;
    KlsNode* result = nullptr;
    for (size_t head = 0; head < queue.size(); head++) {
        KlsNode* n = queue[head];
        if (n->BestPi >= max_level)
            break;
        if (n->Candidates == nullptr)
            continue;
        for (KlsCandidate* c = n->Candidates; c->To != nullptr; c++) {
            KlsNode* to = c->To;
            if (to->PrevDegreeExcess == SearchMark)
                continue;
            to->PrevDegreeExcess = SearchMark;
            to->BestPi = n->BestPi + 1;
            bool improved = false;
            if (MayAdd(from, to)) {
                // Direct candidates use their stored cost; deeper nodes need CostFn, pruned by the
                // lower bound when one exists.
                bool evaluate = n == from || LowerBoundFn == nullptr ||
                                LowerBoundFn(from, to) < best;
                if (evaluate) {
                    int d = n == from ? c->Cost : CostFn(from, to);
                    if (d < best) {
                        best = d;
                        from->MinCost = d;
                        improved = true;
                        if (first_improvement) {
                            first_improvement = false;
                            // On the first improvement the search stops early in about two of
                            // three calls, which makes the tours vary between runs.
                            if (NextRandom() % 3 != 0)
                                return to;
                        }
                        result = to;
                        // Nodes at or beyond the best node's level are neither expanded nor queued
                        // after this.
                        max_level = to->BestPi;
                    }
                }
            }
            if (!improved && to->BestPi < max_level)
                queue.push_back(to);
        }
    }
    return result;
}

KlsNode* NearestRemainingNode(KlsNode* from, KlsNode* anchor) {
    KlsNode* best = nullptr;
    int best_cost = INT_MAX;
    KlsNode* to = anchor;
    do {
        // The same tests as MayAdd, plus a lower-bound prune; only nodes still in the open ring
        // are visited.
        if (to != from && to->DegreeExcess < 2 &&
            (from->SucBackup != to || EdgesInFragments == Dimension - 1) && !Forbidden(from, to) &&
            (LowerBoundFn == nullptr || best == nullptr || LowerBoundFn(from, to) < best_cost)) {
            int d = CostFn(from, to);
            if (best == nullptr || d < best_cost) {
                best = to;
                best_cost = d;
            }
        }
        to = to->SavedSuc;
    } while (to != anchor);
    if (best != nullptr)
        from->MinCost = best_cost;
    return best;
}

int64_t GreedyTour() {
    AccumulatedCost = 0;
    EdgesInFragments = 0;
    KlsNode* n = HeadNode;
    do {
        // Copies the node ring into AuxNext before Pred and Suc are cleared, since the new tour is
        // built in those fields.
        n->AuxNext = n->Suc;
    } while ((n = n->Suc) != HeadNode);
    n = HeadNode;
    do {
        // Each node starts as its own one-node fragment, both ends being itself.
        n->SucBackup = n;
        n->DegreeExcess = 0;
        n->PrevDegreeExcess = 0;
        n->Pred = n->Suc = nullptr;
    } while ((n = n->AuxNext) != HeadNode);

    int k = 0;
    n = HeadNode;
    do {
        KlsNode* to = NearestCandidateNode(n);
        // Fixed and common edges come first from NearestCandidateNode, so all of them enter before
        // any greedy choice.
        while (to != nullptr && (Fixed(n, to) || IsCommonEdge(n, to))) {
            AddEdge(n, to);
            to = NearestCandidateNode(n);
        }
        n->Nearest = to;
        if (to != nullptr) {
            if (InitialTourAlgorithm == kGreedyTour) {
                n->Rank = n->MinCost;
                HeapLazyInsert(n);
            } else {
                k++;
            }
        }
    } while ((n = n->AuxNext) != HeadNode);

    switch (InitialTourAlgorithm) {
    case kNearestNeighborTour:
        BuildNearestNeighbor();
        break;
    case kGreedyTour:
        BuildGreedy();
        break;
    case kBoruvkaTour:
    case kQuickBoruvkaTour:
        BuildBoruvka(InitialTourAlgorithm == kQuickBoruvkaTour, k);
        break;
    default:
        break;
    }
    // Nearest neighbour keeps going until the tour is closed; the other builders can leave
    // fragments that Complete joins.
    if (InitialTourAlgorithm != kNearestNeighborTour)
        Complete();
    if (EdgesInFragments != Dimension)
        FatalError("Greedy tour: %d edges chosen for %d nodes", EdgesInFragments, Dimension);
    Orient();

    CurrentPenalty = INT64_MAX;
    CurrentPenalty = PenaltyFn != nullptr ? PenaltyFn() : 0;
    // Integer division drops the remainder of the Precision scaling.
    return AccumulatedCost / Precision;
}

}  // namespace kls
