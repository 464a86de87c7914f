// Small mechanisms the whole KLS engine shares: the tour hash table that
// remembers which local optima a run has produced, the min-heap of nodes keyed
// by `Rank` (spanning trees, greedy tours), and the engine's own subtractive
// random generator. All state is engine-global and single-threaded.
#pragma once

#include <cstdint>
#include <vector>

namespace kls {

struct KlsNode;

// Open-addressing table of (tour hash, cost) pairs; never grows.
inline constexpr int32_t kTourHashSlots = 65521;     // a prime
inline constexpr int32_t kTourHashMaxCount = 49141;  // first integer above 3/4 of the slots

struct KlsTourHashSlot {
    uint32_t Hash;  // UINT32_MAX when empty
    int64_t Cost;   // INT64_MIN marks an empty slot
};

struct KlsTourHashTable {
    KlsTourHashSlot Entry[kTourHashSlots];
    int32_t Count;  // occupied slots
};

// Empties every slot.
void TourHashClear(KlsTourHashTable* table);
// Stores (hash, cost); past kTourHashMaxCount entries only replaces the home
// slot when that slot holds an equal or higher cost.
void TourHashInsert(KlsTourHashTable* table, uint32_t hash, int64_t cost);
// 1 when exactly (hash, cost) was stored, else 0.
int TourHashContains(const KlsTourHashTable* table, uint32_t hash, int64_t cost);

// Node heap: 1-based array of node pointers, key `Rank` (smaller first); a
// node's `HeapIndex` is its slot, 0 when not in the heap.
extern std::vector<KlsNode*> HeapNodes;  // HeapCapacity + 1 slots, slot 0 unused
extern int32_t HeapCapacity;
extern int32_t HeapCount;

// New empty heap for `capacity` nodes, replacing the previous array.
void HeapCreate(int32_t capacity);
// Releases the heap array (capacity and count 0).
void HeapFree();
void HeapSiftUp(KlsNode* node);
void HeapSiftDown(KlsNode* node);
// Removes and returns the node of least `Rank`; null when empty.
KlsNode* HeapDeleteMin();
// Appends without restoring order; a full heap is an engine error.
void HeapLazyInsert(KlsNode* node);
void HeapInsert(KlsNode* node);
void Heapify();
// Empties the heap, clearing `HeapIndex` of its nodes; the array stays.
void HeapClear();

// Subtractive lagged-Fibonacci generator (lags 55 and 24, modulus 2^31 - 1).
void SeedRandom(uint32_t seed);
// Next value in 0 .. 2^31 - 2; seeds itself with 7913 on first use.
uint32_t NextRandom();
// Forgets the seeding, as at process start (full engine reset of tests).
void ResetRandom();

}  // namespace kls
