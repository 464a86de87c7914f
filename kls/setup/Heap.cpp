// Binary min-heap of nodes keyed by `Rank` (1-based array).
#include "kls/setup/fatal.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"

namespace kls {

// Slot 0 stays unused, so the node at k has its parent at k / 2 and its children at 2k and 2k + 1.
std::vector<KlsNode*> HeapNodes;
int32_t HeapCapacity = 0;
int32_t HeapCount = 0;

void HeapCreate(int32_t capacity) {
    if (capacity < 0)
        capacity = 0;
    // capacity + 1 slots for the 1-based layout; a negative capacity is treated as 0.
    HeapNodes.assign(static_cast<size_t>(capacity) + 1, nullptr);
    HeapCapacity = capacity;
    HeapCount = 0;
}

void HeapFree() {
    HeapNodes.clear();
    HeapNodes.shrink_to_fit();
    HeapCapacity = 0;
    HeapCount = 0;
}

void HeapSiftUp(KlsNode* node) {
    int32_t k = node->HeapIndex;
    // Parents with a larger Rank move down one level each and the node is written once at its
    // final slot; an equal Rank stops the climb.
    while (k > 1) {
        KlsNode* parent = HeapNodes[k / 2];
        if (node->Rank >= parent->Rank)
            break;
        HeapNodes[k] = parent;
        parent->HeapIndex = k;
        k /= 2;
    }
    HeapNodes[k] = node;
    node->HeapIndex = k;
}

void HeapSiftDown(KlsNode* node) {
    int32_t k = node->HeapIndex;
    // k <= HeapCount / 2 means k has at least one child, and child < HeapCount means a right child
    // exists: with 5 nodes, slot 2 has children 4 and 5.
    while (k <= HeapCount / 2) {
        int32_t child = 2 * k;
        if (child < HeapCount && HeapNodes[child + 1]->Rank < HeapNodes[child]->Rank)
            child++;
        KlsNode* c = HeapNodes[child];
        if (c->Rank >= node->Rank)
            break;
        HeapNodes[k] = c;
        c->HeapIndex = k;
        k = child;
    }
    HeapNodes[k] = node;
    node->HeapIndex = k;
}

KlsNode* HeapDeleteMin() {
    if (HeapCount == 0)
        return nullptr;
    KlsNode* top = HeapNodes[1];
    KlsNode* last = HeapNodes[HeapCount];
    HeapNodes[HeapCount] = nullptr;
    HeapCount--;
    // last equals top only when the heap held one node, which then needs no sifting.
    if (last != top) {
        HeapNodes[1] = last;
        last->HeapIndex = 1;
        HeapSiftDown(last);
    }
    // HeapIndex 0 marks a node as outside the heap.
    top->HeapIndex = 0;
    return top;
}

// Appends without restoring order; after lazy inserts, Heapify must run before HeapDeleteMin.
void HeapLazyInsert(KlsNode* node) {
    if (HeapCount >= HeapCapacity)
        FatalError("Assertion failed: HeapCount < HeapCapacity");
    HeapCount++;
    HeapNodes[HeapCount] = node;
    node->HeapIndex = HeapCount;
}

void HeapInsert(KlsNode* node) {
    HeapLazyInsert(node);
    HeapSiftUp(node);
}

void Heapify() {
    // Bottom-up build from the last parent back to the root.
    for (int32_t k = HeapCount / 2; k >= 1; k--)
        HeapSiftDown(HeapNodes[k]);
}

void HeapClear() {
    // Each member's HeapIndex is reset to 0 so no node still looks as if it were in the heap.
    for (int32_t k = HeapCount; k >= 1; k--) {
        HeapNodes[k]->HeapIndex = 0;
        HeapNodes[k] = nullptr;
    }
    HeapCount = 0;
}

}  // namespace kls
