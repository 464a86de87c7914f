// Minimum spanning trees and minimum 1-trees under the node penalties `Pi`.
// The tree is kept in `Dad` / `MinCost`; the node list is left in tree order
// (every parent before its children) with the special leaf first.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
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

// A node that no candidate edge reaches would join at the unreachable key
// and make every bound over this tree meaningless; the candidate builders
// connect their graphs, so one left out is an engine failure.
[[noreturn]] void NotReached(int id) {
    FatalError("Minimum 1-tree: node %d is not reached by the candidate graph", id);
}

void SparseSpanningTree() {
    KlsNode* blue = HeadNode;
    blue->Dad = nullptr;
    for (KlsNode* n = blue->Suc; n != HeadNode; n = n->Suc) {
        n->Dad = nullptr;  // until a candidate edge reaches it
        n->Rank = n->MinCost = INT_MAX;
        HeapLazyInsert(n);
    }
    ScanCandidates(blue, true);
    while (KlsNode* n = HeapDeleteMin()) {
        if (n->Dad == nullptr)
            NotReached(n->Id);
        Follow(n, blue);
        blue = n;
        if (blue->Candidates != nullptr)
            ScanCandidates(blue, false);
    }
}

// SparseSpanningTree when no edge is required, over the flat candidate
// lists in compact index space. The heap holds {key, index} pairs, so a
// sift compares keys in place; its operations are those of the node heap,
// so every key, tie and extraction falls as there. A candidate's test reads
// one value, `threshold` = rank - pi of the other end while it is in the
// heap: d < rank exactly when pi(x) + cost < rank - pi. Fills work.order
// (extraction order, the root first), work.dad and work.min_cost; `list`
// is the node list by compact index, the root first.
void CompactPrim(const FlatCandidates& flat, SparseTreeWork& work, const std::vector<int>& list) {
    const std::size_t n = flat.node.size();
    work.threshold.resize(n);
    work.slot.resize(n);
    work.pi.resize(n);
    work.dad.resize(n);
    work.min_cost.resize(n);
    work.heap.resize(n + 1);
    work.order.clear();
    std::int64_t* const threshold = work.threshold.data();
    int* const slot = work.slot.data();
    int* const pi = work.pi.data();
    int* const dad = work.dad.data();
    int* const min_cost = work.min_cost.data();
    SparseTreeWork::Keyed* const heap = work.heap.data();
    for (int id = 1; id <= Dimension; id++)  // by id: the records in memory order
        pi[flat.index[static_cast<std::size_t>(id)]] = NodeArray[id].Pi;

    int count = 0;
    const auto sift_up = [slot, heap](int node, int key) {
        int k = slot[node];
        while (k > 1) {
            const SparseTreeWork::Keyed parent = heap[k / 2];
            if (key >= parent.key)
                break;
            heap[k] = parent;
            slot[parent.node] = k;
            k /= 2;
        }
        heap[k] = {key, node};
        slot[node] = k;
    };
    const auto delete_min = [slot, heap, &count](SparseTreeWork::Keyed& top) {
        if (count == 0)
            return false;
        top = heap[1];
        const SparseTreeWork::Keyed last = heap[count];
        count--;
        if (last.node != top.node) {
            int k = 1;
            while (k <= count / 2) {
                // The smaller child without a branch; heap[count + 1] exists
                // (the array holds every node) and is read but never chosen.
                int child = 2 * k;
                child += static_cast<int>(child < count) & static_cast<int>(heap[child + 1].key < heap[child].key);
                if (heap[child].key >= last.key)
                    break;
                heap[k] = heap[child];
                slot[heap[k].node] = k;
                k = child;
            }
            heap[k] = last;
            slot[last.node] = k;
        }
        slot[top.node] = 0;
        return true;
    };

    const int* const start = flat.start.data();
    const FlatCandidates::Edge* const edge = flat.edge.data();
    const auto join = [&](int to, int x, std::int64_t d) {
        dad[to] = x;
        const int rank = ClampToInt32(d);  // the key is the MinCost too
        threshold[to] = static_cast<std::int64_t>(rank) - pi[to];
        sift_up(to, rank);
    };

    // Nodes the list does not hold never join.
    for (std::size_t i = 0; i < n; i++) {
        threshold[i] = INT64_MIN;
        slot[i] = 0;
    }
    const int root = list[0];
    for (std::size_t k = 1; k < list.size(); k++) {
        const int i = list[k];
        dad[i] = -1;  // until a candidate edge reaches it
        threshold[i] = static_cast<std::int64_t>(INT_MAX) - pi[i];
        heap[++count] = {INT_MAX, i};
        slot[i] = count;
    }
    threshold[root] = INT64_MIN;
    slot[root] = 0;
    work.order.push_back(root);
    for (int k = start[root]; k < start[root + 1]; k++) {
        const int to = edge[k].to;
        if (slot[to] != 0)  // the root's candidates set the keys unconditionally
            join(to, root, static_cast<std::int64_t>(pi[root]) + edge[k].cost + pi[to]);
    }
    work.passing.resize(static_cast<std::size_t>(flat.longest));
    int* const passing = work.passing.data();
    SparseTreeWork::Keyed top;
    while (delete_min(top)) {
        const int x = top.node;
        if (dad[x] < 0)
            NotReached(flat.node[static_cast<std::size_t>(x)]);
        // The new top is most often the next node out: fetch its entries
        // while this node's are scanned.
        if (count > 0)
            __builtin_prefetch(&edge[start[heap[1].node]]);
        min_cost[x] = top.key;
        threshold[x] = INT64_MIN;
        work.order.push_back(x);
        const std::int64_t x_pi = pi[x];
        const int end = start[x + 1];
        // Few entries improve a key: gather them without branches, then
        // test each again, in order, before it joins (a key only falls, so
        // no entry left out could pass after an earlier one joined).
        int passed = 0;
        for (int k = start[x]; k < end; k++) {
            passing[passed] = k;
            passed += x_pi + edge[k].cost < threshold[edge[k].to];
        }
        for (int p = 0; p < passed; p++) {
            const int k = passing[p];
            const int to = edge[k].to;
            const std::int64_t partial = x_pi + edge[k].cost;
            if (partial < threshold[to])
                join(to, x, partial + pi[to]);
        }
    }
}

// The node list by compact index, from HeadNode.
void ReadNodeList(const FlatCandidates& flat, std::vector<int>& list) {
    list.clear();
    KlsNode* n = HeadNode;
    do {
        list.push_back(flat.index[static_cast<std::size_t>(n->Id)]);
    } while ((n = n->Suc) != HeadNode);
}

void CompactSparseSpanningTree() {
    FlatCandidates own;
    const FlatCandidates* flat = AscentFlatCandidates;
    if (flat == nullptr) {
        own.Build();
        flat = &own;
    }
    SparseTreeWork work;
    std::vector<int> list;
    ReadNodeList(*flat, list);
    CompactPrim(*flat, work, list);

    const std::vector<int>& order = work.order;
    const std::vector<int>& node = flat->node;
    HeadNode->Dad = nullptr;
    for (std::size_t k = 0; k < order.size(); k++) {
        KlsNode* n = &NodeArray[node[order[k]]];
        n->Suc = &NodeArray[node[order[k + 1 < order.size() ? k + 1 : 0]]];
        n->Pred = &NodeArray[node[order[k > 0 ? k - 1 : order.size() - 1]]];
        if (k == 0)
            continue;
        const int i = order[k];
        n->HeapIndex = 0;
        n->Dad = &NodeArray[node[work.dad[i]]];
        n->Rank = work.min_cost[i];
        n->MinCost = work.min_cost[i];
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
                const int d = list.bound.cost(blue, i, blue_node, list.node[i]);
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
        const int d = list.bound.cost(leaf_index, i, leaf, n);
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

// Whether Minimum1TreeCost(1) may run entirely on compact arrays: the
// conditions of CompactSparseSpanningTree, only loops forbidden, and every
// node with at least two candidates (a leaf with fewer scans all nodes) and
// no required edge, which the caller checks on the flat lists.
bool CompactOneTreeApplies() {
    return Dimension >= 3 && HeadNode->Candidates != nullptr && HeapCount == 0 &&
           HeapCapacity >= Dimension - 1 && HeadNode->HeapIndex == 0 && Salesmen == 1 &&
           (ProblemType == ProblemTypeCode::TSP || ProblemType == ProblemTypeCode::HCP ||
            ProblemType == ProblemTypeCode::HPP);
}

// Minimum1TreeCost(1) on compact arrays (CompactOneTreeApplies): the same
// tree, degrees, special leaf and list order, written to the node records
// in one pass by node id. The list order it leaves is kept in work.list.
// Nothing, with nothing changed, when the list holds some nodes only.
std::optional<std::int64_t> CompactMinimum1TreeCost(const FlatCandidates& flat, SparseTreeWork& work) {
    const std::size_t n = flat.node.size();
    const std::vector<int>& node = flat.node;
    const auto record = [&node](int i) { return &NodeArray[node[static_cast<std::size_t>(i)]]; };
    // The cached order is the list's as long as nothing else relinked it.
    if (work.list.size() != n || record(work.list[0]) != HeadNode ||
        record(work.list[1]) != HeadNode->Suc || record(work.list[n - 1]) != HeadNode->Pred) {
        ReadNodeList(flat, work.list);
        if (work.list.size() != n) {
            work.list.clear();
            return std::nullopt;  // a list of some nodes only: the general path
        }
    }
    CompactPrim(flat, work, work.list);
    const std::vector<int>& order = work.order;
    int* const dad = work.dad.data();
    const int* const pi = work.pi.data();
    const int* const min_cost = work.min_cost.data();
    const int root = order[0];

    work.degree.assign(n, -2);
    int* const degree = work.degree.data();
    std::int64_t pi_sum = 0;
    for (std::size_t i = 0; i < n; i++)
        pi_sum += pi[i];
    std::int64_t w = -2 * pi_sum;
    for (std::size_t k = 1; k < n; k++) {
        const int i = order[k];
        degree[i]++;
        degree[dad[i]]++;
        w += min_cost[i];
    }
    // The root's parent is its first child while leaves are scanned.
    dad[root] = order[1];

    // Special leaf: the cheapest non-tree candidate edge of every leaf, in
    // list order, as FindSpecialNodeEdge finds it. A leaf's scan result
    // lives in `next` (NextMinCost) and `aux` (AuxNext index, -1 for none,
    // kNotLeaf for the nodes that are not scanned).
    constexpr int kNotLeaf = -2;
    const int* const start = flat.start.data();
    const FlatCandidates::Edge* const edge = flat.edge.data();
    work.next.resize(n);
    work.aux.assign(n, kNotLeaf);
    int* const next = work.next.data();
    int* const aux = work.aux.data();
    int special = -1;
    int32_t best = INT_MIN;
    for (std::size_t k = 0; k < n; k++) {
        const int leaf = order[k];
        if (degree[leaf] != -1)
            continue;
        int next_min = INT_MAX;
        int next_to = -1;
        for (int e = start[leaf]; e < start[leaf + 1]; e++) {
            const int to = edge[e].to;
            if (to == dad[leaf] || dad[to] == leaf || to == leaf)
                continue;
            const std::int64_t d = static_cast<std::int64_t>(pi[leaf]) + edge[e].cost + pi[to];
            if (d >= next_min)
                continue;
            next_min = ClampToInt32(d);
            if (d <= best)
                break;  // this leaf can no longer be the special one
            next_to = to;
        }
        next[leaf] = next_min;
        aux[leaf] = next_to;
        if (next_to >= 0 && (special < 0 || next_min > best)) {
            special = leaf;
            best = next_min;
        }
    }
    if (special < 0)
        FatalError("Minimum 1-tree: no leaf of the spanning tree has a non-tree edge");
    degree[special]++;
    degree[aux[special]]++;
    std::int64_t norm = 0;
    for (std::size_t i = 0; i < n; i++)
        norm += static_cast<std::int64_t>(degree[i]) * degree[i];
    Norm = ClampToInt32(norm);

    // The list from the special leaf on: it moves in front of the root.
    std::vector<int>& list = work.list;
    list.clear();
    list.push_back(special);
    for (const int i : order)
        if (i != special)
            list.push_back(i);
    // Positions in the list, reusing the threshold array.
    std::int64_t* const position = work.threshold.data();
    for (std::size_t k = 0; k < n; k++)
        position[list[k]] = static_cast<std::int64_t>(k);
    // The root's parent after the special leaf took its place at the head.
    const int first_child = order[1];
    for (int id = 1; id <= Dimension; id++) {
        KlsNode* r = &NodeArray[id];
        const int i = flat.index[static_cast<std::size_t>(id)];
        const std::size_t k = static_cast<std::size_t>(position[i]);
        r->Suc = record(list[k + 1 < n ? k + 1 : 0]);
        r->Pred = record(list[k > 0 ? k - 1 : n - 1]);
        r->DegreeExcess = degree[i];
        if (i == root) {
            r->MinCost = min_cost[first_child];
            r->Dad = special != root ? nullptr : record(first_child);
        } else {
            r->HeapIndex = 0;
            r->Rank = min_cost[i];
            r->MinCost = min_cost[i];
            r->Dad = special == root && i == first_child ? nullptr : record(dad[i]);
            r->AuxNext = nullptr;
        }
        if (aux[i] != kNotLeaf) {
            r->NextMinCost = next[i];
            r->AuxNext = aux[i] >= 0 ? record(aux[i]) : nullptr;
        }
    }
    HeadNode = record(special);
    if (Norm == 0) {
        list.clear();
        RelinkTourShapedTree(HeadNode);
    }
    return w + next[special];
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
    if (sparse && CompactOneTreeApplies()) {
        if (AscentFlatCandidates != nullptr && AscentTreeWork != nullptr) {
            if (AscentFlatCandidates->fewest >= 2 && AscentFlatCandidates->no_required_edges)
                if (const auto w = CompactMinimum1TreeCost(*AscentFlatCandidates, *AscentTreeWork))
                    return *w;
        } else if (NoRequiredEdges()) {
            FlatCandidates flat;
            flat.Build();
            SparseTreeWork work;
            if (flat.fewest >= 2)
                if (const auto w = CompactMinimum1TreeCost(flat, work))
                    return *w;
        }
    }
    if (AscentTreeWork != nullptr)
        AscentTreeWork->list.clear();  // the list is relinked below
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
