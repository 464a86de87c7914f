// Candidate arrays from exact alpha-nearness over all node pairs: the alpha
// value of an edge is how much a minimum 1-tree grows when forced to hold it.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "kls/candidates.hpp"
#include "kls/fatal.hpp"
#include "kls/node_list.hpp"
#include "kls/search.hpp"
#include "kls/state.hpp"

namespace kls {
namespace {

// An edge is in the 1-tree when either end is the other's Dad.
bool IsTreeEdge(const KlsNode* a, const KlsNode* b) { return b == a->Dad || a == b->Dad; }

// Cost of a 1-tree edge as the tree holds it (the child's MinCost).
int TreeEdgeCost(const KlsNode* a, const KlsNode* b) {
    // A tree node's MinCost is the weight of its edge to its Dad, so the child end holds the cost.
    return b == a->Dad ? a->MinCost : b->MinCost;
}

// Inserts (to, cost, alpha) into a sorted array of `count` entries and
// capacity `m`, after entries of equal alpha and lower or equal cost.
void InsertSorted(KlsCandidate* array, int& count, int m, KlsNode* to, int cost, int alpha) {
    // Scans back past entries that sort after the new one, so equal entries keep insertion order.
    // With alphas 0, 3, 5, m = 3 and a new alpha 4, j stops at 2, nothing shifts, and the new
    // entry replaces alpha 5.
    int j = count;
    while (j > 0 && (array[j - 1].Alpha > alpha ||
                     (array[j - 1].Alpha == alpha && array[j - 1].Cost > cost)))
        j--;
    // Full array and the new entry sorts last: it is dropped.
    if (j >= m)
        return;
    int last = count < m ? count : m - 1;
    for (int i = last; i > j; i--)
        array[i] = array[i - 1];
    array[j] = KlsCandidate{to, cost, alpha};
    if (count < m)
        count++;
    // Arrays hold m + 1 slots, so index m is in range for the null terminator.
    array[count].To = nullptr;
}

}  // namespace

void GenerateAlphaCandidates(int32_t m, int32_t max_alpha, int symmetric) {
    if (TraceLevel >= 2)
        PrintTrace("Generating candidates ... ");
    // Clears MarkNode so no stale mark can match a `from` in the Beta pass below.
    FreeCandidateArrays();
    KlsNode* n = HeadNode;
    do {
        n->MarkNode = nullptr;
    } while ((n = n->Suc) != HeadNode);

    // With m ≤ 0 only tour edges become candidates, and a node left with none is fatal.
    if (m <= 0) {
        AddTourEdgeCandidates();
        n = HeadNode;
        do {
            if (n->Candidates == nullptr)
                FatalError("MAX_CANDIDATES = 0: No candidates");
        } while ((n = n->Suc) != HeadNode);
        return;
    }

    n = HeadNode;
    do {
        n->Candidates = new KlsCandidate[static_cast<size_t>(m) + 1]();
    } while ((n = n->Suc) != HeadNode);

    KlsNode* from = HeadNode;
    do {
        // Sets each ancestor's Beta to the largest non-required edge weight on its tree path to
        // `from`, and marks it with `from`.
        if (from != HeadNode) {
            // Beta of every ancestor: the largest edge weight on its path to `from`.
            from->Beta = INT_MIN;
            for (KlsNode* child = from; child->Dad != nullptr; child = child->Dad) {
                KlsNode* up = child->Dad;
                up->Beta = RequiredEdge(child, up) ? child->Beta
                                                    : std::max(child->Beta, child->MinCost);
                up->MarkNode = from;
            }
        }
        KlsCandidate* array = from->Candidates;
        int count = 0;
        for (KlsNode* to = HeadNode;; to = to->Suc) {
            if (to != from) {
                const bool required = RequiredEdge(from, to);
                bool exact = required || LowerBoundFn == nullptr;
                int cost = exact ? PiCostFn(from, to) : LowerBoundFn(from, to);
                std::int64_t d;
                // The edge of HeadNode to its Dad has alpha 0; any other HeadNode edge costs its
                // weight minus NextMinCost.
                if (from == HeadNode)
                    d = to == from->Dad ? 0 : static_cast<std::int64_t>(cost) - from->NextMinCost;
                else if (to == HeadNode)
                    d = from == to->Dad ? 0 : static_cast<std::int64_t>(cost) - to->NextMinCost;
                else {
                    // Unmarked nodes take Beta from their Dad's, so this relies on the Dad's Beta
                    // being current for this `from`.
                    if (to->MarkNode != from)
                        to->Beta = RequiredEdge(to, to->Dad)
                                       ? to->Dad->Beta
                                       : std::max(to->MinCost, to->Dad->Beta);
                    // For example, cost 50 against Beta 30 gives an alpha of 20.
                    d = static_cast<std::int64_t>(cost) - to->Beta;
                }

                bool keep = true;
                int alpha = 0;
                if (required) {
                    // INT_MIN sorts required edges ahead of every other candidate.
                    alpha = INT_MIN;
                } else if (from->FixedPartner2 != nullptr || to->FixedPartner2 != nullptr ||
                           Forbidden(from, to)) {
                    keep = false;
                } else if (InInputTour(from, to)) {
                    alpha = 0;
                    if (!exact)
                        cost = PiCostFn(from, to);
                } else if (!exact) {
                    if (d > max_alpha)
                        keep = false;
                    else if (count == m && (array[m - 1].Alpha < d ||
                                            (array[m - 1].Alpha == d && array[m - 1].Cost <= cost)))
                        keep = false;
                    else if (IsTreeEdge(from, to)) {
                        alpha = 0;
                        cost = TreeEdgeCost(from, to);
                    } else {
                        int exact_cost = PiCostFn(from, to);
                        d += static_cast<std::int64_t>(exact_cost) - cost;
                        cost = exact_cost;
                        if (d > max_alpha)
                            keep = false;
                        else
                            alpha = ClampToInt32(d);
                    }
                } else if (d > max_alpha) {
                    keep = false;
                } else {
                    alpha = IsTreeEdge(from, to) ? 0 : ClampToInt32(d);
                }
                if (keep && IsAdmissibleCandidate(from, to))
                    InsertSorted(array, count, m, to, cost, alpha);
            }
            if (to->Suc == HeadNode)
                break;
        }
    } while ((from = from->Suc) != HeadNode);

    // Tour edges are added after the alpha pass and before any symmetrisation.
    AddTourEdgeCandidates();
    if (symmetric)
        SymmetrizeCandidates();
    if (TraceLevel >= 2)
        PrintTrace("done\n");
}

}  // namespace kls
