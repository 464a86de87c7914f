// Minimum spanning trees and minimum 1-trees under the node penalties `Pi`.
// The tree is kept in `Dad` / `MinCost`; the node list is left in tree order
// (every parent before its children) with the special leaf first.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "kls/candidates/candidates.hpp"
#include "kls/candidates/compact_bound.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"

namespace kls {
namespace {

bool HasTwoFixedEdges(const KlsNode* a, const KlsNode* b) {
    return a->FixedPartner2 != nullptr || b->FixedPartner2 != nullptr;
}

// Offers the candidate edges of the tree node `x` to the nodes still in the
// heap; the root's candidates set the keys unconditionally. The key test
// comes before the fixed-edge test: it reads the cache line already loaded.
void ScanCandidates(KlsNode* x, bool root) {
    for (KlsCandidate* c = x->Candidates; c->To != nullptr; c++) {
        KlsNode* to = c->To;
        if (to->HeapIndex == 0)
            continue;
        std::int64_t d = PenalisedCost(x, c->Cost, to);
        if (RequiredEdge(x, to)) {
            to->Dad = x;
            to->MinCost = ClampToInt32(d);
            to->Rank = INT_MIN;
            HeapSiftUp(to);
        } else if ((root || d < to->Rank) && !HasTwoFixedEdges(x, to)) {
            to->Dad = x;
            to->Rank = to->MinCost = ClampToInt32(d);
            HeapSiftUp(to);
        }
    }
}

void SparseSpanningTree() {
    KlsNode* blue = HeadNode;
    blue->Dad = nullptr;
    for (KlsNode* n = blue->Suc; n != HeadNode; n = n->Suc) {
        n->Dad = blue;
        n->Rank = n->MinCost = INT_MAX;
        HeapLazyInsert(n);
    }
    ScanCandidates(blue, true);
    while (KlsNode* n = HeapDeleteMin()) {
        Follow(n, blue);
        blue = n;
        if (blue->Candidates != nullptr)
            ScanCandidates(blue, false);
    }
}

// SparseSpanningTree when no edge is required: the heap keys, heap slots
// and penalties live in one small record per node id, so a candidate costs
// a read of that record rather than of the other node's. The heap is a copy
// of the node heap's operations, so every key, tie and extraction falls as
// there; the list ends up in extraction order, as Follow leaves it.
void CompactSparseSpanningTree() {
    struct Entry {
        int slot = 0;  // heap slot, 0 when not in the heap
        int rank = INT_MAX;
        int pi = 0;
        int dad = 0;
    };
    const std::size_t size = static_cast<std::size_t>(Dimension) + 1;
    std::vector<Entry> entries(size);
    std::vector<int> heap_array(size, 0);
    Entry* const e = entries.data();
    int* const heap = heap_array.data();
    for (int id = 1; id <= Dimension; id++)
        e[id].pi = NodeArray[id].Pi;
    int count = 0;
    const auto sift_up = [e, heap](int node) {
        int k = e[node].slot;
        const int key = e[node].rank;
        while (k > 1) {
            const int parent = heap[k / 2];
            if (key >= e[parent].rank)
                break;
            heap[k] = parent;
            e[parent].slot = k;
            k /= 2;
        }
        heap[k] = node;
        e[node].slot = k;
    };
    const auto sift_down = [e, heap, &count](int node) {
        int k = e[node].slot;
        const int key = e[node].rank;
        while (k <= count / 2) {
            int child = 2 * k;
            if (child < count && e[heap[child + 1]].rank < e[heap[child]].rank)
                child++;
            const int c = heap[child];
            if (e[c].rank >= key)
                break;
            heap[k] = c;
            e[c].slot = k;
            k = child;
        }
        heap[k] = node;
        e[node].slot = k;
    };
    const auto delete_min = [e, heap, &count, &sift_down]() {
        if (count == 0)
            return 0;
        const int top = heap[1];
        const int last = heap[count];
        count--;
        if (last != top) {
            heap[1] = last;
            e[last].slot = 1;
            sift_down(last);
        }
        e[top].slot = 0;
        return top;
    };

    FlatCandidates own;
    const FlatCandidates* flat = AscentFlatCandidates;
    if (flat == nullptr) {
        own.Build();
        flat = &own;
    }
    const int* const start = flat->start.data();
    const int* const to_of = flat->to.data();
    const int* const cost_of = flat->cost.data();
    const auto scan = [&](int x, bool root) {
        const std::int64_t x_pi = e[x].pi;
        const int end = start[x + 1];
        for (int k = start[x]; k < end; k++) {
            const int to = to_of[k];
            Entry& t = e[to];
            if (t.slot == 0)
                continue;
            const std::int64_t d = x_pi + cost_of[k] + t.pi;
            if (root || d < t.rank) {
                t.dad = x;
                t.rank = ClampToInt32(d);  // the key is the MinCost too
                sift_up(to);
            }
        }
    };

    const int head = HeadNode->Id;
    std::vector<int> order;
    order.reserve(size - 1);
    order.push_back(head);
    for (KlsNode* n = HeadNode->Suc; n != HeadNode; n = n->Suc) {
        e[n->Id].dad = head;
        heap[++count] = n->Id;
        e[n->Id].slot = count;
    }
    scan(head, true);
    while (const int n = delete_min()) {
        order.push_back(n);
        if (NodeArray[n].Candidates != nullptr)
            scan(n, false);
    }

    HeadNode->Dad = nullptr;
    for (std::size_t k = 0; k < order.size(); k++) {
        KlsNode* n = &NodeArray[order[k]];
        n->Suc = &NodeArray[order[k + 1 < order.size() ? k + 1 : 0]];
        n->Pred = &NodeArray[order[k > 0 ? k - 1 : order.size() - 1]];
        if (k == 0)
            continue;
        const int id = order[k];
        n->HeapIndex = 0;
        n->Dad = &NodeArray[e[id].dad];
        n->Rank = e[id].rank;
        n->MinCost = e[id].rank;
    }
}

void DenseSpanningTree() {
    KlsNode* blue = HeadNode;
    blue->Dad = nullptr;
    for (KlsNode* n = blue->Suc; n != HeadNode; n = n->Suc) {
        n->Dad = blue;
        n->MinCost = INT_MAX;
    }
    while (blue->Suc != HeadNode) {
        KlsNode* next_blue = nullptr;
        KlsNode* forced = nullptr;
        for (KlsNode* n = blue->Suc; n != HeadNode; n = n->Suc) {
            if (RequiredEdge(blue, n)) {
                n->Dad = blue;
                n->MinCost = PiCostFn(blue, n);
                forced = n;
            } else if ((LowerBoundFn == nullptr || LowerBoundFn(blue, n) < n->MinCost) &&
                       !HasTwoFixedEdges(blue, n) && !Forbidden(blue, n)) {
                int d = PiCostFn(blue, n);
                if (d < n->MinCost) {
                    n->MinCost = d;
                    n->Dad = blue;
                }
            }
            if (next_blue == nullptr || n->MinCost < next_blue->MinCost)
                next_blue = n;
        }
        if (forced != nullptr)
            next_blue = forced;
        Follow(next_blue, blue);
        blue = next_blue;
    }
}

// The nodes of the list in list order with their bound data in compact
// arrays; only where every pair is ordinary (CompactBoundApplies).
struct CompactList {
    std::vector<KlsNode*> node;
    CompactBound bound;

    void Build() {
        KlsNode* n = HeadNode;
        do {
            node.push_back(n);
        } while ((n = n->Suc) != HeadNode);
        bound.Reset(node.size());
        for (std::size_t i = 0; i < node.size(); i++)
            bound.Set(i, node[i]);
    }
};

// DenseSpanningTree on compact arrays: the nodes not yet in the tree are
// kept in list order, so every choice and tie falls as in the list walk.
void CompactDenseSpanningTree() {
    CompactList list;
    list.Build();
    const std::size_t size = list.node.size();
    std::vector<int> min_cost(size, INT_MAX);
    std::vector<std::size_t> dad(size, 0);
    std::vector<std::size_t> rest(size - 1);
    std::iota(rest.begin(), rest.end(), std::size_t{1});
    std::size_t blue = 0;
    for (std::size_t step = 1; step < size; step++) {
        KlsNode* blue_node = list.node[blue];
        std::size_t kept = 0;
        std::size_t next = size;
        for (const std::size_t i : rest) {
            if (i == blue)
                continue;  // joined the tree in the last step
            rest[kept++] = i;
            if (list.bound(blue, i) < min_cost[i]) {
                const int d = PiCostFn(blue_node, list.node[i]);
                if (d < min_cost[i]) {
                    min_cost[i] = d;
                    dad[i] = blue;
                }
            }
            if (next == size || min_cost[i] < min_cost[next])
                next = i;
        }
        rest.resize(kept);
        Follow(list.node[next], blue_node);
        blue = next;
    }
    list.node[0]->Dad = nullptr;
    for (std::size_t i = 1; i < size; i++) {
        list.node[i]->Dad = list.node[dad[i]];
        list.node[i]->MinCost = min_cost[i];
    }
}

// The dense branch of FindSpecialNodeEdge for the leaf at `leaf_index` of
// the compact list.
void CompactFindSpecialNodeEdge(const CompactList& list, std::size_t leaf_index, int32_t best) {
    KlsNode* leaf = list.node[leaf_index];
    leaf->NextMinCost = INT_MAX;
    leaf->AuxNext = nullptr;
    for (std::size_t i = 0; i < list.node.size(); i++) {
        KlsNode* n = list.node[i];
        if (n == leaf || n == leaf->Dad || list.bound(leaf_index, i) >= leaf->NextMinCost ||
            n->Dad == leaf)
            continue;
        const int d = PiCostFn(leaf, n);
        if (d >= leaf->NextMinCost)
            continue;
        leaf->NextMinCost = d;
        if (d <= best)
            return;
        leaf->AuxNext = n;
    }
}

// Relinks the node list along the 1-tree when that tree is a tour: from the
// special node over its special edge, around the cycle back to its parent.
void RelinkTourShapedTree(KlsNode* special) {
    std::vector<KlsNode*> first(static_cast<size_t>(Dimension) + 1, nullptr);
    std::vector<KlsNode*> second(static_cast<size_t>(Dimension) + 1, nullptr);
    auto link = [&](KlsNode* a, KlsNode* b) {
        (first[a->Id] == nullptr ? first[a->Id] : second[a->Id]) = b;
        (first[b->Id] == nullptr ? first[b->Id] : second[b->Id]) = a;
    };
    KlsNode* n = HeadNode;
    do {
        if (n->Dad != nullptr)
            link(n, n->Dad);
    } while ((n = n->Suc) != HeadNode);
    link(special, special->AuxNext);

    KlsNode* prev = special;
    KlsNode* cur = special->AuxNext;
    while (cur != special) {
        KlsNode* next = first[cur->Id] != prev ? first[cur->Id] : second[cur->Id];
        if (next == nullptr)
            FatalError("Minimum 1-tree: tour-shaped tree is not a cycle");
        Follow(cur, prev);
        prev = cur;
        cur = next;
    }
    n = HeadNode;
    do {
        n->Dad = n->Pred;
        n->MinCost = PiCostFn(n, n->Pred);
    } while ((n = n->Suc) != HeadNode);
    HeadNode->Suc->Dad = nullptr;
}

}  // namespace

void CheckNodeListIsNodeArray() {
    int count = 0;
    KlsNode* n = HeadNode;
    do {
        if (n < NodeArray + 1 || n > NodeArray + Dimension || ++count > Dimension)
            FatalError("Minimum 1-tree: node list does not hold nodes 1..Dimension");
    } while ((n = n->Suc) != HeadNode);
    if (count != Dimension)
        FatalError("Minimum 1-tree: node list does not hold nodes 1..Dimension");
}

void MinimumSpanningTree(int sparse) {
    if (sparse && HeadNode->Candidates != nullptr) {
        // The copy of the heap starts empty with the root outside it.
        if (HeapCount == 0 && HeapCapacity >= Dimension - 1 && HeadNode->HeapIndex == 0 &&
            NoRequiredEdges())
            CompactSparseSpanningTree();
        else
            SparseSpanningTree();
    } else if (CompactBoundApplies()) {
        CompactDenseSpanningTree();
    } else {
        DenseSpanningTree();
    }
}

void FindSpecialNodeEdge(KlsNode* leaf, int32_t best, int sparse) {
    leaf->NextMinCost = INT_MAX;
    leaf->AuxNext = nullptr;
    if (sparse && CandidateCount(leaf->Candidates) >= 2) {
        for (KlsCandidate* c = leaf->Candidates; c->To != nullptr; c++) {
            KlsNode* to = c->To;
            if (to == leaf->Dad || to->Dad == leaf)
                continue;
            std::int64_t d = PenalisedCost(leaf, c->Cost, to);
            if (RequiredEdge(leaf, to)) {
                leaf->AuxNext = to;
                leaf->NextMinCost = ClampToInt32(d);
                return;
            }
            if (d >= leaf->NextMinCost || HasTwoFixedEdges(leaf, to) || Forbidden(leaf, to))
                continue;
            leaf->NextMinCost = ClampToInt32(d);
            if (d <= best)
                return;  // this leaf can no longer be the special one
            leaf->AuxNext = to;
        }
        return;
    }
    KlsNode* n = HeadNode;
    do {
        if (n == leaf || n == leaf->Dad || n->Dad == leaf)
            continue;
        if (RequiredEdge(leaf, n)) {
            leaf->AuxNext = n;
            leaf->NextMinCost = PiCostFn(leaf, n);
            return;
        }
        if (HasTwoFixedEdges(leaf, n) || Forbidden(leaf, n))
            continue;
        if (LowerBoundFn != nullptr && LowerBoundFn(leaf, n) >= leaf->NextMinCost)
            continue;
        int d = PiCostFn(leaf, n);
        if (d >= leaf->NextMinCost)
            continue;
        leaf->NextMinCost = d;
        if (d <= best)
            return;
        leaf->AuxNext = n;
    } while ((n = n->Suc) != HeadNode);
}

int64_t Minimum1TreeCost(int sparse) {
    MinimumSpanningTree(sparse);
    std::int64_t pi_sum = 0;
    for (KlsNode& node : NodeRecords()) {
        node.DegreeExcess = -2;
        pi_sum += node.Pi;
    }
    std::int64_t w = -2 * pi_sum;
    for (KlsNode& node : NodeRecords()) {
        if (&node == HeadNode)
            continue;  // the root has no parent
        node.DegreeExcess++;
        node.Dad->DegreeExcess++;
        w += node.MinCost;
        node.AuxNext = nullptr;
    }
    HeadNode->Dad = HeadNode->Suc;
    HeadNode->MinCost = HeadNode->Suc->MinCost;

    KlsNode* special = nullptr;
    int32_t best = INT_MIN;
    const auto consider = [&](KlsNode* leaf) {
        if (leaf->AuxNext != nullptr && (special == nullptr || leaf->NextMinCost > best)) {
            special = leaf;
            best = leaf->NextMinCost;
        }
    };
    if (!sparse && CompactBoundApplies()) {
        CompactList list;
        list.Build();
        for (std::size_t i = 0; i < list.node.size(); i++) {
            if (list.node[i]->DegreeExcess != -1)
                continue;
            CompactFindSpecialNodeEdge(list, i, best);
            consider(list.node[i]);
        }
    } else {
        KlsNode* n = HeadNode;
        do {
            if (n->DegreeExcess != -1)
                continue;
            FindSpecialNodeEdge(n, best, sparse);
            consider(n);
        } while ((n = n->Suc) != HeadNode);
    }
    if (special == nullptr)
        FatalError("Minimum 1-tree: no leaf of the spanning tree has a non-tree edge");

    special->DegreeExcess++;
    special->AuxNext->DegreeExcess++;
    std::int64_t norm = 0;
    for (const KlsNode& node : NodeRecords())
        norm += static_cast<std::int64_t>(node.DegreeExcess) * node.DegreeExcess;
    Norm = ClampToInt32(norm);

    if (special != HeadNode) {
        Precede(special, HeadNode);
        HeadNode->Dad = nullptr;
        HeadNode = special;
    } else {
        special->Suc->Dad = nullptr;
    }
    if (Norm == 0)
        RelinkTourShapedTree(special);
    return w + special->NextMinCost;
}

}  // namespace kls
