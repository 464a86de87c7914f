/*
 * Tests the bridge's entry points through BridgeFixture: argument checks, the one-instance rule,
 * reset, cutting error text to the buffer, candidate export, and the order of GPX2's checks. Each
 * test starts from a fresh engine. Most tests create an instance with the fixture's init, which
 * writes a TSPLIB file and a parameter file into a private directory and then calls
 * kls_bridge_init. After each call the test checks the returned status and the text left in
 * error_, which a successful init leaves empty. Any call made after a reset, or before an init,
 * must answer "not initialized" and not touch an old instance.
 */
#include <cstring>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"

namespace kls_test {
namespace {

using namespace kls;

// Ten points from a fixed seed, so every test that calls this gets the same instance.
TestProblem ten_points() { return random_points(10, 42); }

TEST_F(BridgeFixture, InitChecksArgumentsAndState) {
    std::int32_t dim = 0;
    // An empty path is refused like a null one, with the same message. All four calls here answer
    // bad arguments, and none of them creates an instance.
    EXPECT_EQ(kls_bridge_init("", 8000, &dim, error_, sizeof error_), kBridgeBadArguments);
    EXPECT_STREQ(error_, "parameter file and dimension output are required");
    EXPECT_EQ(kls_bridge_init(nullptr, 8000, &dim, error_, sizeof error_), kBridgeBadArguments);
    EXPECT_EQ(kls_bridge_init("x.par", -1, &dim, error_, sizeof error_), kBridgeBadArguments);
    EXPECT_EQ(kls_bridge_init("x.par", 8000, nullptr, error_, sizeof error_), kBridgeBadArguments);

    // The ten points give dimension 10, and a successful init clears the error text.
    ASSERT_EQ(init(ten_points()), kBridgeOk) << error_;
    EXPECT_EQ(dimension_, 10);
    EXPECT_STREQ(error_, "");
    const std::string par = (dir_ / "bridge.par").string();
    // A second init is refused even with a valid file while an instance exists. The candidate
    // check below shows the first instance is still there.
    EXPECT_EQ(kls_bridge_init(par.c_str(), 8000, &dim, error_, sizeof error_), kBridgeAlreadyInitialized);
    EXPECT_STREQ(error_, "a KLS instance is already initialized");
    EXPECT_GT(kls_bridge_candidate_count(0), 0);  // the instance is untouched

    kls_bridge_reset();
    // A reset with no instance is accepted, so calling reset twice is allowed.
    kls_bridge_reset();
    EXPECT_EQ(kls_bridge_candidate_count(0), -1);
    // bound is preset to 123 so the test can see that lower_bound writes nothing and returns 0
    // when there is no instance.
    std::int64_t bound = 123;
    EXPECT_EQ(kls_bridge_lower_bound(&bound), 0);
    EXPECT_EQ(bound, 123);
    EXPECT_EQ(seed(1).status, kBridgeNotInitialized);
    EXPECT_STREQ(error_, "KLS is not initialized");
    // The tour {0, 1, 2} has the wrong length, yet the answer is "not initialized", so that check
    // comes before any check on the tour.
    EXPECT_EQ(polish({0, 1, 2}, 0, 0).status, kBridgeNotInitialized);
}

TEST_F(BridgeFixture, ResetDropsTheInstanceAndKeepsParametersAndSeed) {
    // SEED 5 with two seed runs leaves Seed at 7, which is 5 plus the run count.
    ASSERT_EQ(init(ten_points(), {{"SEED", "5"}, {"MAX_TRIALS", "3"}, {"MOVE_TYPE", "3"}}), kBridgeOk) << error_;
    std::int64_t bound = 0;
    ASSERT_EQ(kls_bridge_lower_bound(&bound), 1);
    EXPECT_GT(bound, 0);
    ASSERT_EQ(seed(2).status, kBridgeOk) << error_;
    EXPECT_EQ(Seed, 7u);

    // Reset clears the instance state and the saved move functions checked below. Per the comment
    // further down, it does not clear the parameter globals.
    kls_bridge_reset();
    EXPECT_EQ(Dimension, 0);
    EXPECT_EQ(DimensionSaved, 0);
    EXPECT_EQ(HeadNode, nullptr);
    EXPECT_EQ(SavedMoveSearchFn, nullptr);
    EXPECT_EQ(SavedSubsequentMoveSearchFn, nullptr);
    EXPECT_TRUE(ParameterFileName.empty());
    EXPECT_EQ(ActiveNodeBudget, 0u);
    // The parameter globals and the seed stay until the next init reads a file.
    EXPECT_EQ(Seed, 7u);
    EXPECT_EQ(MaxTrials, 3);
    EXPECT_EQ(MoveType, 3);

    // A set built without an ascent never exports the bound of the earlier instance.
    ASSERT_EQ(init(random_points(12, 9), {{"CANDIDATE_SET_TYPE", "QUADRANT"}}), kBridgeOk) << error_;
    EXPECT_EQ(dimension_, 12);
    // bound is preset to -1, so reading 0 shows the call really wrote a zero and did not keep the
    // earlier instance's positive bound.
    bound = -1;
    ASSERT_EQ(kls_bridge_lower_bound(&bound), 1);
    EXPECT_EQ(bound, 0);
}

TEST_F(BridgeFixture, InitFailuresAnswerFourAndLeaveTheEngineUsable) {
    struct Case {
        std::string name;
        std::vector<Setting> settings;
        std::string type;
        std::string expected;  // part of the message
    };
    // find("") matches at position 0, so the "missing problem" case only requires that some
    // message is present.
    const std::vector<Case> cases = {
        {"unknown keyword", {{"NO_SUCH_KEYWORD", "1"}}, "TSP", "Unknown keyword"},
        {"missing problem", {{"PROBLEM_FILE", "/nonexistent/problem.tsp"}}, "TSP", ""},
        {"not TSP", {}, "ATSP", "the embedded bridge supports symmetric single-tour TSP only"},
    };
    for (const Case& c : cases) {
        // The ATSP case writes a ten-node matrix under TYPE ATSP. The other cases write the ten
        // points under TYPE TSP.
        const TestProblem problem = c.type == "TSP" ? ten_points() : random_matrix(10, 3);
        EXPECT_EQ(init(problem, c.settings, c.type), kBridgeEngineError) << c.name;
        EXPECT_NE(std::string(error_), "") << c.name;
        EXPECT_NE(std::string(error_).find(c.expected), std::string::npos) << c.name << ": " << error_;
        // After each failed init, candidate_count answers -1, so no instance is left behind.
        EXPECT_EQ(kls_bridge_candidate_count(0), -1) << c.name;
    }
    // A normal init still succeeds, so a failed init does not block the next one.
    ASSERT_EQ(init(ten_points()), kBridgeOk) << error_;
    EXPECT_EQ(dimension_, 10);
}

TEST_F(BridgeFixture, ErrorTextIsCutToTheBuffer) {
    std::int32_t dim = 0;
    char small[4] = {'x', 'x', 'x', 'x'};
    // The message "parameter file and dimension output are required" is cut to three characters
    // plus the terminating zero, which gives "par".
    EXPECT_EQ(kls_bridge_init("", 8000, &dim, small, sizeof small), kBridgeBadArguments);
    EXPECT_EQ(std::string(small), "par");
    char untouched[4] = {'x', 'x', 'x', 'x'};
    // With a size of 0 nothing is written, not even the terminating zero.
    EXPECT_EQ(kls_bridge_init("", 8000, &dim, untouched, 0), kBridgeBadArguments);
    EXPECT_EQ(std::memcmp(untouched, "xxxx", 4), 0);
    // A null buffer with a nonzero size is accepted and only the status comes back.
    EXPECT_EQ(kls_bridge_init("", 8000, &dim, nullptr, 16), kBridgeBadArguments);
}

TEST_F(BridgeFixture, CandidateExport) {
    ASSERT_EQ(init(ten_points()), kBridgeOk) << error_;
    // Node ids outside 0..9 answer -1, both for the count and for the list.
    EXPECT_EQ(kls_bridge_candidate_count(-1), -1);
    EXPECT_EQ(kls_bridge_candidate_count(10), -1);
    std::int32_t parent = -7;
    std::vector<std::int32_t> ids(16), alphas(16);
    EXPECT_EQ(kls_bridge_candidates(-1, &parent, ids.data(), alphas.data(), 16), -1);
    EXPECT_EQ(kls_bridge_candidates(10, &parent, ids.data(), alphas.data(), 16), -1);
    int roots = 0;
    for (std::int32_t node = 0; node < 10; ++node) {
        const std::int32_t count = kls_bridge_candidate_count(node);
        ASSERT_GT(count, 0);
        // Each list holds at most 5 entries because the fixture's parameter file sets
        // MAX_CANDIDATES to 5.
        ASSERT_LE(count, 5);
        parent = -7;
        // A capacity one short of the count answers -1. The parent is still written, and across
        // all nodes at most one node reports -1 as its parent.
        EXPECT_EQ(kls_bridge_candidates(node, &parent, ids.data(), alphas.data(), count - 1), -1);
        EXPECT_GE(parent, -1);  // written before the capacity test
        EXPECT_LT(parent, 10);
        roots += parent == -1;
        // A null alpha buffer is refused, while a null parent pointer is accepted on the next
        // line.
        EXPECT_EQ(kls_bridge_candidates(node, nullptr, ids.data(), nullptr, count), -1);
        ASSERT_EQ(kls_bridge_candidates(node, nullptr, ids.data(), alphas.data(), count), count);
        std::vector<std::int32_t> seen;
        // Each entry must be a different node in range, with a non-negative alpha. Alphas come in
        // non-decreasing order, and after sorting, adjacent_find shows there are no repeated ids.
        for (std::int32_t k = 0; k < count; ++k) {
            EXPECT_NE(ids[k], node);
            EXPECT_GE(ids[k], 0);
            EXPECT_LT(ids[k], 10);
            EXPECT_GE(alphas[k], 0);
            if (k > 0) {
                EXPECT_LE(alphas[k - 1], alphas[k]);
            }
            seen.push_back(ids[k]);
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    }
    EXPECT_LE(roots, 1);
    std::int64_t bound = 0;
    // A null output pointer answers 0. With an instance built by ALPHA, the bound is written and
    // positive.
    EXPECT_EQ(kls_bridge_lower_bound(nullptr), 0);
    ASSERT_EQ(kls_bridge_lower_bound(&bound), 1);
    EXPECT_GT(bound, 0);
}

TEST_F(BridgeFixture, Gpx2ChecksArgumentsBeforeTheCosts) {
    ASSERT_EQ(init(ten_points()), kBridgeOk) << error_;
    std::vector<std::int32_t> a(10), out(10);
    std::iota(a.begin(), a.end(), 0);
    std::int64_t cost = 0;
    std::uint64_t components = 0;
    // Both parents are the identity tour. The checks come in order: length 9 against dimension 10
    // first, then a null cost output, and only then the expected costs. Those costs are 0 here and
    // cannot match the real tour cost.
    EXPECT_EQ(kls_bridge_gpx2(a.data(), a.data(), 9, 0, 0, out.data(), &cost, &components, error_, sizeof error_),
              kBridgeDimensionMismatch);
    EXPECT_STREQ(error_, "GPX2 tour dimension does not match KLS");
    EXPECT_EQ(kls_bridge_gpx2(a.data(), a.data(), 10, 0, 0, out.data(), nullptr, &components, error_, sizeof error_),
              kBridgeBadArguments);
    EXPECT_STREQ(error_, "GPX2 output buffers are required");
    EXPECT_EQ(kls_bridge_gpx2(a.data(), a.data(), 10, 0, 0, out.data(), &cost, &components, error_, sizeof error_),
              kBridgeCostDisagreement);
    EXPECT_NE(std::string(error_).find("disagree"), std::string::npos) << error_;
}

TEST_F(BridgeFixture, DelaunayOnThreeDimensionalPointsIsRefused) {
    // DELAUNAY on three-dimensional points is an engine error. The same points with QUADRANT then
    // succeed, which also shows the failed init left nothing behind.
    EXPECT_EQ(init(random_points(12, 5, 3), {{"CANDIDATE_SET_TYPE", "DELAUNAY"}}), kBridgeEngineError);
    EXPECT_NE(std::string(error_), "");
    ASSERT_EQ(init(random_points(12, 5, 3), {{"CANDIDATE_SET_TYPE", "QUADRANT"}}), kBridgeOk) << error_;
}

}  // namespace
}  // namespace kls_test
