// Tour hash table, node heap and the engine's random generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kls/setup/fatal.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"

namespace {

using namespace kls;

TEST(TourHashTable, FindsExactlyWhatWasStored) {
    auto table = std::make_unique<KlsTourHashTable>();
    TourHashClear(table.get());
    EXPECT_EQ(TourHashContains(table.get(), 12345u, 99), 0);
    // An empty slot must not answer for the hash value that marks it empty.
    EXPECT_EQ(TourHashContains(table.get(), UINT32_MAX, 0), 0);

    const uint32_t h = 777u;
    const uint32_t same_home = h + 65521u * 3u;
    TourHashInsert(table.get(), h, 10);
    TourHashInsert(table.get(), same_home, 20);
    EXPECT_EQ(TourHashContains(table.get(), h, 10), 1);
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
    for (uint32_t i = 0; table->Count < kTourHashMaxCount; i++)
        TourHashInsert(table.get(), i, 1000);
    ASSERT_EQ(table->Count, kTourHashMaxCount);
    // Home slot of hash 5 holds (5, 1000).
    TourHashInsert(table.get(), 5u + 65521u, 2000);  // higher cost: ignored
    EXPECT_EQ(TourHashContains(table.get(), 5u + 65521u, 2000), 0);
    EXPECT_EQ(TourHashContains(table.get(), 5u, 1000), 1);
    TourHashInsert(table.get(), 5u + 65521u, 1000);  // equal cost: replaces
    EXPECT_EQ(TourHashContains(table.get(), 5u + 65521u, 1000), 1);
    EXPECT_EQ(TourHashContains(table.get(), 5u, 1000), 0);
    EXPECT_EQ(table->Count, kTourHashMaxCount);
}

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
    SeedRandom(2147483647u);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(NextRandom(), zero[static_cast<size_t>(i)]);
    SeedRandom(1);
    EXPECT_NE(NextRandom(), zero[0]);
    ResetRandom();
}

class HeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        nodes_.resize(11);
        for (int i = 0; i < 11; i++)
            nodes_[static_cast<size_t>(i)].Id = i;
        HeapCreate(10);
    }
    void TearDown() override { HeapFree(); }
    std::vector<KlsNode> nodes_;
    FatalErrorFrame frame_;
};

TEST_F(HeapTest, DeletesInRankOrderWithUpdates) {
    const int ranks[] = {50, 20, 70, 20, 10, 90, 30, 60, 40, 80};
    for (int i = 0; i < 10; i++) {
        nodes_[static_cast<size_t>(i)].Rank = ranks[i];
        HeapLazyInsert(&nodes_[static_cast<size_t>(i)]);
    }
    Heapify();
    nodes_[5].Rank = 5;  // 90 becomes the smallest
    HeapSiftUp(&nodes_[5]);
    std::vector<int> order;
    while (KlsNode* n = HeapDeleteMin()) {
        order.push_back(n->Rank);
        EXPECT_EQ(n->HeapIndex, 0);
    }
    EXPECT_EQ(order, (std::vector<int>{5, 10, 20, 20, 30, 40, 50, 60, 70, 80}));
    EXPECT_EQ(HeapDeleteMin(), nullptr);
}

TEST_F(HeapTest, SingleNodeClearAndOverflow) {
    nodes_[0].Rank = 3;
    HeapInsert(&nodes_[0]);
    EXPECT_EQ(nodes_[0].HeapIndex, 1);
    EXPECT_EQ(HeapDeleteMin(), &nodes_[0]);
    EXPECT_EQ(HeapCount, 0);
    EXPECT_EQ(nodes_[0].HeapIndex, 0);

    for (int i = 0; i < 10; i++)
        HeapInsert(&nodes_[static_cast<size_t>(i)]);
    EXPECT_THROW(HeapLazyInsert(&nodes_[10]), KlsFatalError);
    HeapClear();
    EXPECT_EQ(HeapCount, 0);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(nodes_[static_cast<size_t>(i)].HeapIndex, 0);
}

}  // namespace
