/*
 * Tests kls_bridge_polish through BridgeFixture. Search modes 3, 0 and 2 must improve a rotated
 * identity tour, keep the input's first node, and return a local optimum that a second pass leaves
 * unchanged. A node budget and a time limit must stop the work with their own stop reasons. The
 * refusal tests cover an unknown mode, a missing output, a wrong length, a broken permutation and
 * a cost disagreement. After these calls, saved_moves_in_force checks that the move-search globals
 * equal their saved copies, so the parameter file's move settings are back in force.
 */
#include <numeric>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"
#include "kls/search/search.hpp"

namespace kls_test {
namespace {

using namespace kls;

// The identity order 0, 1, ..., n-1, which takes no account of where the random points lie.
std::vector<std::int32_t> input_order(int n) {
    std::vector<std::int32_t> tour(static_cast<std::size_t>(n));
    std::iota(tour.begin(), tour.end(), 0);
    return tour;
}

bool saved_moves_in_force() {
    return MoveSearchFn == SavedMoveSearchFn && SubsequentMoveSearchFn == SavedSubsequentMoveSearchFn &&
           Backtracking == SavedBacktracking && Gain23Enabled == SavedGain23Enabled && MaxSwaps == SavedMaxSwaps;
}

TEST_F(BridgeFixture, PolishModesImproveAndKeepTheFirstNode) {
    const TestProblem p = random_points(80, 11);
    ASSERT_EQ(init(p), kBridgeOk) << error_;
    std::vector<std::int32_t> start = input_order(80);
    // After the rotation the first node is 5, not 0, so the check below shows the result keeps the
    // input's start rather than node 0.
    std::rotate(start.begin(), start.begin() + 5, start.end());
    const std::int64_t start_cost = p.tour_cost(start);
    for (std::uint32_t mode : {3u, 0u, 2u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const PolishResult r = polish(start, start_cost, mode);
        ASSERT_EQ(r.status, kBridgeOk) << error_;
        EXPECT_STREQ(error_, "");
        ASSERT_TRUE(is_permutation_of_nodes(r.tour, 80));
        EXPECT_EQ(r.tour.front(), start.front());
        EXPECT_EQ(r.cost, p.tour_cost(r.tour));
        EXPECT_LT(r.cost, start_cost);
        EXPECT_EQ(r.stop_reason, 0);
        // Stop reason 0 with at least 80 processed: a full pass finished without hitting a limit.
        EXPECT_GE(r.processed, 80u);
        EXPECT_TRUE(saved_moves_in_force());

        // The result is a local optimum of the same moves: a second pass
        // starts every node once and changes nothing.
        const PolishResult again = polish(r.tour, r.cost, mode);
        ASSERT_EQ(again.status, kBridgeOk) << error_;
        EXPECT_EQ(again.cost, r.cost);
        // On a local optimum, exactly 80 nodes are processed, one for each node.
        EXPECT_EQ(again.processed, 80u);
        EXPECT_EQ(again.stop_reason, 0);
    }
}

TEST_F(BridgeFixture, PolishBudgetAndTimeLimit) {
    const TestProblem p = random_points(600, 12);
    ASSERT_EQ(init(p, {{"CANDIDATE_SET_TYPE", "QUADRANT"}}), kBridgeOk) << error_;
    const std::vector<std::int32_t> start = input_order(600);
    const std::int64_t start_cost = p.tour_cost(start);

    // A budget of 1 stops after one processed node with stop reason 2. The tour is still valid and
    // no worse.
    const PolishResult one = polish(start, start_cost, 0, 1);
    ASSERT_EQ(one.status, kBridgeOk) << error_;
    EXPECT_EQ(one.processed, 1u);
    EXPECT_EQ(one.stop_reason, 2);
    EXPECT_LE(one.cost, start_cost);
    EXPECT_EQ(one.cost, p.tour_cost(one.tour));

    // A limit of 1e-9 seconds stops the work with stop reason 1. A limit of 0.0 on the next call
    // means no limit and gives reason 0.
    const PolishResult timed = polish(start, start_cost, 2, 0, 1e-9);
    ASSERT_EQ(timed.status, kBridgeOk) << error_;
    EXPECT_EQ(timed.stop_reason, 1);
    EXPECT_LE(timed.cost, start_cost);
    EXPECT_EQ(timed.cost, p.tour_cost(timed.tour));

    const PolishResult unlimited = polish(start, start_cost, 2, 0, 0.0);
    ASSERT_EQ(unlimited.status, kBridgeOk) << error_;
    EXPECT_EQ(unlimited.stop_reason, 0);
}

TEST_F(BridgeFixture, PolishRefusals) {
    const TestProblem p = random_points(10, 13);
    ASSERT_EQ(init(p), kBridgeOk) << error_;
    const std::vector<std::int32_t> tour = input_order(10);
    const std::int64_t cost = p.tour_cost(tour);
    std::vector<std::int32_t> out(10);
    std::int64_t out_cost = 0;
    std::uint64_t processed = 0;
    std::int32_t reason = 0;

    // Mode 1 is not a polish mode and is refused as bad arguments.
    EXPECT_EQ(polish(tour, cost, 1).status, kBridgeBadArguments);
    EXPECT_STREQ(error_, "unknown KLS search mode");
    // A null stop_reason pointer is refused like the other missing outputs.
    EXPECT_EQ(kls_bridge_polish(tour.data(), 10, cost, 1, 0, out.data(), 0, &out_cost, &processed, nullptr, error_,
                                sizeof error_),
              kBridgeBadArguments);
    EXPECT_STREQ(error_, "polish output buffers are required");
    EXPECT_EQ(kls_bridge_polish(tour.data(), 9, cost, 0, 0, out.data(), 0, &out_cost, &processed, &reason, error_,
                                sizeof error_),
              kBridgeDimensionMismatch);
    EXPECT_STREQ(error_, "tour dimension does not match the initialized KLS instance");
    // A null tour answers not-a-permutation, not bad arguments.
    EXPECT_EQ(kls_bridge_polish(nullptr, 10, cost, 0, 0, out.data(), 0, &out_cost, &processed, &reason, error_,
                                sizeof error_),
              kBridgeNotPermutation);

    const std::vector<std::vector<std::int32_t>> broken = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}, {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    for (const auto& b : broken) {
        EXPECT_EQ(polish(b, cost, 0).status, kBridgeNotPermutation);
        EXPECT_STREQ(error_, "input tour is not a permutation of the KLS nodes");
    }

    // The expected cost is ten times the real one. The message contains both numbers, and the move
    // settings stay as saved.
    const PolishResult disagree = polish(tour, cost * 10, 0);
    EXPECT_EQ(disagree.status, kBridgeCostDisagreement);
    EXPECT_NE(std::string(error_).find(std::to_string(cost * 10)), std::string::npos) << error_;
    EXPECT_NE(std::string(error_).find(std::to_string(cost)), std::string::npos) << error_;
    EXPECT_TRUE(saved_moves_in_force());

    // Still usable after every refusal.
    EXPECT_EQ(polish(tour, cost, 0).status, kBridgeOk) << error_;
}

}  // namespace
}  // namespace kls_test
