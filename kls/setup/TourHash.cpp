// Tour hash table: remembers (hash, cost) pairs of the local optima of a run.
#include <cstdint>
#include <limits>

#include "kls/setup/utilities.hpp"

namespace kls {
namespace {

constexpr int64_t kEmptyCost = std::numeric_limits<int64_t>::min();
constexpr uint32_t kEmptyHash = std::numeric_limits<uint32_t>::max();

int32_t HomeSlot(uint32_t hash) { return static_cast<int32_t>(hash % kTourHashSlots); }
int32_t ProbeStep(uint32_t hash) { return static_cast<int32_t>(hash % 97 + 1); }

int32_t NextSlot(int32_t index, int32_t step) {
    index -= step;
    if (index < 0)
        index += kTourHashSlots;
    return index;
}

}  // namespace

void TourHashClear(KlsTourHashTable* table) {
    for (KlsTourHashSlot& slot : table->Entry) {
        slot.Hash = kEmptyHash;
        slot.Cost = kEmptyCost;
    }
    table->Count = 0;
}

void TourHashInsert(KlsTourHashTable* table, uint32_t hash, int64_t cost) {
    int32_t index = HomeSlot(hash);
    if (table->Count >= kTourHashMaxCount) {
        // Full enough: keep probing short by replacing only a costlier home entry.
        KlsTourHashSlot& home = table->Entry[index];
        if (home.Cost >= cost) {
            home.Hash = hash;
            home.Cost = cost;
        }
        return;
    }
    int32_t step = ProbeStep(hash);
    while (table->Entry[index].Cost != kEmptyCost)
        index = NextSlot(index, step);
    table->Entry[index].Hash = hash;
    table->Entry[index].Cost = cost;
    table->Count++;
}

int TourHashContains(const KlsTourHashTable* table, uint32_t hash, int64_t cost) {
    int32_t index = HomeSlot(hash);
    int32_t step = ProbeStep(hash);
    for (;;) {
        const KlsTourHashSlot& slot = table->Entry[index];
        if (slot.Cost == kEmptyCost)
            return 0;  // an empty slot never answers for a tour it did not store
        if (slot.Hash == hash && slot.Cost == cost)
            return 1;
        index = NextSlot(index, step);
    }
}

}  // namespace kls
