// Tour hash table, node heap and the engine's random generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "kls/setup/fatal.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"

namespace {

using namespace kls;

TEST(TourHashTable, FindsExactlyWhatWasStored) {
    // The table is built on the heap and cleared before any lookup. The later probing test shows
    // that an empty slot holds Hash UINT32_MAX and Cost INT64_MIN.
    auto table = std::make_unique<KlsTourHashTable>();
    TourHashClear(table.get());
    EXPECT_EQ(TourHashContains(table.get(), 12345u, 99), 0);
    // An empty slot must not answer for the hash value that marks it empty.
    EXPECT_EQ(TourHashContains(table.get(), UINT32_MAX, 0), 0);

    const uint32_t h = 777u;
    // The home slot is the hash mod 65521, so 777 and 777 + 3·65521 = 197340 share home slot 777.
    // The second insert therefore has to probe past it.
    const uint32_t same_home = h + 65521u * 3u;
    TourHashInsert(table.get(), h, 10);
    TourHashInsert(table.get(), same_home, 20);
    EXPECT_EQ(TourHashContains(table.get(), h, 10), 1);
    // A lookup matches the cost as well as the hash: the stored hash with another cost is not
    // found.
    EXPECT_EQ(TourHashContains(table.get(), h, 11), 0);
    EXPECT_EQ(TourHashContains(table.get(), same_home, 20), 1);
    EXPECT_EQ(TourHashContains(table.get(), same_home, 10), 0);
    EXPECT_EQ(table->Count, 2);

    TourHashClear(table.get());
    EXPECT_EQ(TourHashContains(table.get(), h, 10), 0);
    EXPECT_EQ(table->Count, 0);
}

TEST(TourHashTable, ReplacesOnlyCostlierHomeSlotsWhenFull) {
    auto table = std::make_unique<KlsTourHashTable>();
    TourHashClear(table.get());
    // Hashes 0, 1, 2, … are inserted with cost 1000 until Count reaches the cap.
    for (uint32_t i = 0; table->Count < kTourHashMaxCount; i++)
        TourHashInsert(table.get(), i, 1000);
    ASSERT_EQ(table->Count, kTourHashMaxCount);
    // Home slot of hash 5 holds (5, 1000).
    TourHashInsert(table.get(), 5u + 65521u, 2000);  // higher cost: ignored
    EXPECT_EQ(TourHashContains(table.get(), 5u + 65521u, 2000), 0);
    EXPECT_EQ(TourHashContains(table.get(), 5u, 1000), 1);
    TourHashInsert(table.get(), 5u + 65521u, 1000);  // equal cost: replaces
    EXPECT_EQ(TourHashContains(table.get(), 5u + 65521u, 1000), 1);
    // Replacing a pair evicts it, so hash 5 is no longer found.
    EXPECT_EQ(TourHashContains(table.get(), 5u, 1000), 0);
    // A replacement overwrites a slot instead of adding one, so Count stays at the cap.
    EXPECT_EQ(table->Count, kTourHashMaxCount);
}

// For a hash of every probe-step residue (small and near the top of the
// range): with the first k slots of its probe sequence (home, then steps of
// hash mod 97 + 1 downwards, wrapping) taken, the pair lands in the k-th and
// is found there; k runs up to the last slot, so every slot is reachable.
TEST(TourHashTable, ProbesEverySlotInStepOrderForEveryStepResidue) {
    // One table is reused across all cases. Slots are marked taken by hand, and after each case
    // only the slots that were touched are reset to empty.
    auto table = std::make_unique<KlsTourHashTable>();
    TourHashClear(table.get());
    const int32_t n = kTourHashSlots;
    std::vector<int32_t> sequence(static_cast<size_t>(n));
    std::vector<char> seen(static_cast<size_t>(n));
    for (uint32_t residue = 0; residue < 97; residue++) {
        const uint32_t top = UINT32_MAX - 1;
        // Two hashes per residue: one small, and the largest value not above UINT32_MAX − 1 with
        // that residue. For residue 0 they are 97·7 = 679 and top − (top mod 97).
        for (const uint32_t hash : {residue + 97u * (40009u * residue + 7u), top - (top % 97 + 97 - residue) % 97}) {
            SCOPED_TRACE("hash " + std::to_string(hash));
            ASSERT_EQ(hash % 97, residue);
            // The step is the residue plus one (1 to 97) and the home is the hash mod 65521. The
            // loop below builds the expected sequence, moving down by step and adding n when the
            // slot would fall below 0.
            const int32_t step = static_cast<int32_t>(residue) + 1;
            int32_t slot = static_cast<int32_t>(hash % 65521u);
            std::fill(seen.begin(), seen.end(), 0);
            int32_t first_wrap = 0;
            for (int32_t k = 0; k < n; k++) {
                sequence[static_cast<size_t>(k)] = slot;
                // No slot may repeat within n steps, so the sequence covers the whole table. This
                // holds only when the step shares no factor with n.
                ASSERT_FALSE(seen[static_cast<size_t>(slot)]) << "slot " << slot << " comes twice";
                seen[static_cast<size_t>(slot)] = 1;
                // Records the index just after the first wrap, so the k values below test both
                // sides of the wrap.
                if (slot - step < 0 && first_wrap == 0) first_wrap = k + 1;
                slot = slot - step < 0 ? slot - step + n : slot - step;
            }
            // Each k marks the first k slots as taken; the pair must then land in slot k of the
            // sequence.
            for (const int32_t k : {0, 1, 2, first_wrap - 1, first_wrap, first_wrap + 1, n / 2, n - 2, n - 1}) {
                for (int32_t i = 0; i < k; i++) {
                    KlsTourHashSlot& taken = table->Entry[sequence[static_cast<size_t>(i)]];
                    // XOR with a nonzero constant changes the hash, so a taken slot never matches
                    // the probed hash.
                    taken.Hash = hash ^ 0x5A5Au;
                    taken.Cost = 7;
                }
                // The slots were filled without Insert, so Count is zeroed to keep the table from
                // counting as full.
                table->Count = 0;
                EXPECT_EQ(TourHashContains(table.get(), hash, 42), 0);
                TourHashInsert(table.get(), hash, 42);
                const KlsTourHashSlot& landed = table->Entry[sequence[static_cast<size_t>(k)]];
                EXPECT_EQ(landed.Hash, hash) << "k " << k;
                EXPECT_EQ(landed.Cost, 42) << "k " << k;
                EXPECT_EQ(TourHashContains(table.get(), hash, 42), 1) << "k " << k;
                if (k < n - 1) {
                    EXPECT_EQ(TourHashContains(table.get(), hash, 43), 0) << "k " << k;
                }
                if (landed.Hash != hash) {
                    TourHashClear(table.get());  // it landed elsewhere: start the next case afresh
                    continue;
                }
                for (int32_t i = 0; i <= k; i++) {
                    KlsTourHashSlot& used = table->Entry[sequence[static_cast<size_t>(i)]];
                    // Marks the slots empty again with the same pair of values that a cleared slot
                    // holds.
                    used.Hash = UINT32_MAX;
                    used.Cost = INT64_MIN;
                }
            }
        }
    }
}

// The first five values after a reset equal those after seeding with 7913.
TEST(RandomGenerator, SeedsAreReproducibleAndDefaultIs7913) {
    ResetRandom();
    std::vector<uint32_t> unseeded;
    for (int i = 0; i < 5; i++)
        unseeded.push_back(NextRandom());
    SeedRandom(7913);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(NextRandom(), unseeded[static_cast<size_t>(i)]);

    SeedRandom(0);
    std::vector<uint32_t> zero;
    for (int i = 0; i < 100; i++) {
        zero.push_back(NextRandom());
        EXPECT_LT(zero.back(), 2147483647u);
    }
    // Seed 0 and seed 2147483647 give the same 100 values, every one below 2147483647; seed 1
    // gives a different first value.
    SeedRandom(2147483647u);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(NextRandom(), zero[static_cast<size_t>(i)]);
    SeedRandom(1);
    EXPECT_NE(NextRandom(), zero[0]);
    // Restores the default seed so that later tests start from the same stream.
    ResetRandom();
}

class HeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // There are 11 nodes for a heap of capacity 10, so node 10 is the one that overflows.
        nodes_.resize(11);
        for (int i = 0; i < 11; i++)
            nodes_[static_cast<size_t>(i)].Id = i;
        HeapCreate(10);
    }
    void TearDown() override { HeapFree(); }
    std::vector<KlsNode> nodes_;
    // A FatalErrorFrame lives for each test; the overflow case expects the fatal error to surface
    // as a thrown KlsFatalError.
    FatalErrorFrame frame_;
};

TEST_F(HeapTest, DeletesInRankOrderWithUpdates) {
    const int ranks[] = {50, 20, 70, 20, 10, 90, 30, 60, 40, 80};
    for (int i = 0; i < 10; i++) {
        nodes_[static_cast<size_t>(i)].Rank = ranks[i];
        // LazyInsert only appends, so Heapify must run before the first DeleteMin.
        HeapLazyInsert(&nodes_[static_cast<size_t>(i)]);
    }
    Heapify();
    nodes_[5].Rank = 5;  // 90 becomes the smallest
    // Node 5's rank is lowered from 90 to 5 after heapifying, and SiftUp restores the heap order.
    HeapSiftUp(&nodes_[5]);
    std::vector<int> order;
    while (KlsNode* n = HeapDeleteMin()) {
        order.push_back(n->Rank);
        // A removed node gets HeapIndex 0.
        EXPECT_EQ(n->HeapIndex, 0);
    }
    EXPECT_EQ(order, (std::vector<int>{5, 10, 20, 20, 30, 40, 50, 60, 70, 80}));
    EXPECT_EQ(HeapDeleteMin(), nullptr);
}

TEST_F(HeapTest, SingleNodeClearAndOverflow) {
    nodes_[0].Rank = 3;
    HeapInsert(&nodes_[0]);
    // Heap positions start at 1, so 0 means the node is not in the heap.
    EXPECT_EQ(nodes_[0].HeapIndex, 1);
    EXPECT_EQ(HeapDeleteMin(), &nodes_[0]);
    EXPECT_EQ(HeapCount, 0);
    EXPECT_EQ(nodes_[0].HeapIndex, 0);

    for (int i = 0; i < 10; i++)
        HeapInsert(&nodes_[static_cast<size_t>(i)]);
    // Ten inserts fill the capacity of 10, so an eleventh insert, even a lazy one, is fatal.
    EXPECT_THROW(HeapLazyInsert(&nodes_[10]), KlsFatalError);
    HeapClear();
    EXPECT_EQ(HeapCount, 0);
    // Clear resets the HeapIndex of every node it held.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(nodes_[static_cast<size_t>(i)].HeapIndex, 0);
}

}  // namespace
