// The 4-opt, 5-opt and special move searches driven through the bridge's
// polish entry, as a parameter file installs them.
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "tests/kls/bridge/bridge_fixture.hpp"

namespace kls_test {
namespace {

using namespace kls;

// Makes count random orderings of the 0-based labels 0..n-1 from one engine seeded once, so a
// given seed always yields the same list of starts, while the tours within that list differ from
// one another.
std::vector<std::vector<std::int32_t>> random_tours(int n, int count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<std::int32_t>> tours;
    for (int i = 0; i < count; ++i) {
        std::vector<std::int32_t> tour(static_cast<std::size_t>(n));
        std::iota(tour.begin(), tour.end(), 0);
        std::shuffle(tour.begin(), tour.end(), rng);
        tours.push_back(tour);
    }
    return tours;
}

// Adds a helper that polishes a batch of starts; init, polish, error_ and dimension_ come from
// BridgeFixture.
class KoptPolish : public BridgeFixture {
protected:
    // Polishes every start with parameter-file moves; checks each result and
    // returns the mean cost.
    double polish_all(const TestProblem& p, const std::vector<std::vector<std::int32_t>>& starts) {
        // Costs are summed in 64 bits so that many tours on large instances cannot overflow the
        // total.
        std::int64_t sum = 0;
        for (const auto& start : starts) {
            const std::int64_t start_cost = p.tour_cost(start);
            const PolishResult r = polish(start, start_cost, 0);
            EXPECT_EQ(r.status, kBridgeOk) << error_;
            // The failed status is already recorded above, so the loop stops here instead of
            // checking a tour that is not valid.
            if (r.status != kBridgeOk)
                return 0.0;
            // Each result must be a permutation of the nodes, cost exactly what it reports, be
            // strictly cheaper than its random start, and end with stop reason 0.
            EXPECT_TRUE(is_permutation_of_nodes(r.tour, p.size()));
            EXPECT_EQ(r.cost, p.tour_cost(r.tour));
            EXPECT_LT(r.cost, start_cost);
            EXPECT_EQ(r.stop_reason, 0);
            sum += r.cost;
        }
        // Mean over the batch; starts must not be empty, since its size is the divisor.
        return static_cast<double>(sum) / static_cast<double>(starts.size());
    }
};

TEST_F(KoptPolish, DeeperMovesGiveValidToursNoWorseThanThreeOpt) {
    struct Case {
        const char* name;
        TestProblem problem;
    };
    // One instance of each kind, a point set and a cost matrix, so each search is run on both.
    const std::vector<Case> problems = {{"points", random_points(120, 21)},
                                        {"matrix", random_matrix(60, 22)}};
    for (const Case& c : problems) {
        SCOPED_TRACE(c.name);
        // Every move type polishes the same starts (seed 7), so the means compare the searches on
        // equal input.
        const auto starts = random_tours(c.problem.size(), 20, 7);
        // Indexed directly by move type, so only entries 3, 4 and 5 are used.
        double mean[6] = {};
        for (int move_type : {3, 4, 5}) {
            SCOPED_TRACE("MOVE_TYPE " + std::to_string(move_type));
            // The full reset keeps one move type's installed state from carrying over into the
            // next init.
            kls_bridge_full_reset_for_tests();
            // Only MOVE_TYPE changes between runs; PATCHING_C and GAIN23 are held at the same
            // values for all three.
            ASSERT_EQ(init(c.problem, {{"MOVE_TYPE", std::to_string(move_type)},
                                       {"PATCHING_C", "0"},
                                       {"GAIN23", "NO"}}),
                      kBridgeOk)
                << error_;
            // Confirms the parameter file installed the search that matches MOVE_TYPE before
            // anything is measured.
            ASSERT_EQ(MoveSearchFn, move_type == 3   ? Search3OptMove
                                    : move_type == 4 ? Search4OptMove
                                                     : Search5OptMove);
            mean[move_type] = polish_all(c.problem, starts);
        }
        // The means go into the test report as properties, for example "points_mean_4".
        for (int k : {3, 4, 5})
            RecordProperty(std::string(c.name) + "_mean_" + std::to_string(k),
                           std::to_string(mean[k]));
        // On average, 4-opt and 5-opt must each be no worse than 3-opt; 5-opt is not compared with
        // 4-opt.
        EXPECT_LE(mean[4], mean[3]);
        EXPECT_LE(mean[5], mean[3]);
    }
}

TEST_F(KoptPolish, SettingsAroundTheSearchesKeepToursValid) {
    const TestProblem p = random_points(90, 31);
    const auto starts = random_tours(p.size(), 4, 8);
    // Each entry pairs the 4-opt or 5-opt search with other settings; only the validity checks in
    // polish_all matter here, and the mean is discarded.
    const std::vector<std::vector<Setting>> settings = {
        {{"MOVE_TYPE", "4"}, {"PATCHING_C", "0"}, {"BACKTRACKING", "YES"}},
        {{"MOVE_TYPE", "5"}, {"PATCHING_C", "0"}, {"BACKTRACKING", "YES"}},
        {{"MOVE_TYPE", "5"},
         {"PATCHING_C", "0"},
         {"MAX_BREADTH", "2"},
         {"RESTRICTED_SEARCH", "NO"}},
        {{"MOVE_TYPE", "4"}, {"PATCHING_C", "0"}, {"MAX_SWAPS", "0"}},
        {{"MOVE_TYPE", "5"}, {"SUBSEQUENT_MOVE_TYPE", "4"}, {"PATCHING_C", "0"}},
        {{"MOVE_TYPE", "5"}, {"PATCHING_C", "2"}, {"SUBSEQUENT_PATCHING", "NO"}},
    };
    for (const auto& s : settings) {
        std::string name;
        // The trace label lists every setting, as in "MOVE_TYPE=4 PATCHING_C=0 MAX_SWAPS=0 ".
        for (const Setting& kv : s)
            name += kv.first + "=" + kv.second + " ";
        SCOPED_TRACE(name);
        kls_bridge_full_reset_for_tests();
        ASSERT_EQ(init(p, s), kBridgeOk) << error_;
        polish_all(p, starts);
    }
}

TEST_F(KoptPolish, SpecialSearchIsReachedByTheParameterFile) {
    struct Case {
        std::vector<Setting> settings;
        int k;  // move type the special search runs with
    };
    const TestProblem points = random_points(80, 41);
    const TestProblem matrix = random_matrix(50, 42);
    // The last case gives a bare SPECIAL keyword with no MOVE_TYPE and expects the special search
    // to run with move type 5.
    const std::vector<Case> cases = {
        {{{"MOVE_TYPE", "3 SPECIAL"}}, 3},
        {{{"MOVE_TYPE", "5 SPECIAL"}}, 5},
        {{{"MOVE_TYPE", "5 SPECIAL"}, {"BACKTRACKING", "YES"}}, 5},
        {{{"MOVE_TYPE", "5 SPECIAL"}, {"PATCHING_C", "3"}, {"PATCHING_A", "2"}}, 5},
        {{{"SPECIAL", ""}}, 5},
    };
    for (const TestProblem* p : {&points, &matrix}) {
        const auto starts = random_tours(p->size(), 4, 9);
        for (const Case& c : cases) {
            // The trace shows only the first setting of each case.
            SCOPED_TRACE(c.settings.front().first + " " + c.settings.front().second);
            kls_bridge_full_reset_for_tests();
            ASSERT_EQ(init(*p, c.settings), kBridgeOk) << error_;
            // Both the first and the subsequent search must be the special one.
            ASSERT_EQ(MoveSearchFn, SearchSpecialOptMove);
            ASSERT_EQ(SubsequentMoveSearchFn, SearchSpecialOptMove);
            EXPECT_EQ(MoveType, c.k);
            polish_all(*p, starts);
        }
    }
}

// The problem file's GROUPS value belongs to the problem; the tour list keeps
// its segment count apart.
TEST_F(KoptPolish, SearchLeavesTheGroupsKeywordAlone) {
    const TestProblem p = random_points(100, 51);
    std::string text = p.tsplib();
    // The GROUPS line goes just before the EDGE_WEIGHT_TYPE line, which the generated text must
    // contain.
    text.insert(text.find("EDGE_WEIGHT_TYPE"), "GROUPS: 3\n");
    const std::string problem_path = write("problem.tsp", text);
    const std::string par = write(
        "bridge.par", parameters(problem_path, {{"MOVE_TYPE", "5"}, {"PATCHING_C", "0"}}));
    std::int32_t dimension = 0;
    // The bridge is initialised directly from the written parameter file instead of through init,
    // so the dimension it reports is copied into the fixture next.
    ASSERT_EQ(kls_bridge_init(par.c_str(), 8000, &dimension, error_, sizeof error_), kBridgeOk)
        << error_;
    dimension_ = dimension;
    // Both values are checked before and after polishing; the polish must change neither.
    EXPECT_EQ(Groups, 3);
    EXPECT_EQ(SegmentGroups, 10);
    polish_all(p, random_tours(p.size(), 2, 10));
    EXPECT_EQ(Groups, 3);
    EXPECT_EQ(SegmentGroups, 10);
}

}  // namespace
}  // namespace kls_test
