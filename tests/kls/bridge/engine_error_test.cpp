// An engine error below the seed, polish and GPX2 entries (the engine's
// fatal-error routine raised in the middle of the work): status 4 with the
// engine's message, the parameter file's move settings back in force after a
// polish, and the instance still usable.
#include <numeric>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"
#include "kls/search/search.hpp"

namespace kls_test {
namespace {

using namespace kls;

// A cost function that answers like the problem's for a number of calls and
// then raises an engine error, as a failing allocator or reader would.
DistanceFunction RealCostFn = nullptr;
int CostsLeft = 0;

int FailingCost(KlsNode* a, KlsNode* b) {
    if (CostsLeft-- <= 0) FatalError("engine failure after %d costs", 7);
    return RealCostFn(a, b);
}

// Installs FailingCost for its lifetime.
class FailingCostScope {
public:
    explicit FailingCostScope(int allowed) {
        RealCostFn = CostFn;
        CostsLeft = allowed;
        CostFn = FailingCost;
    }
    ~FailingCostScope() { CostFn = RealCostFn; }
    FailingCostScope(const FailingCostScope&) = delete;
    FailingCostScope& operator=(const FailingCostScope&) = delete;
};

bool saved_moves_in_force() {
    return MoveSearchFn == SavedMoveSearchFn && SubsequentMoveSearchFn == SavedSubsequentMoveSearchFn &&
           Backtracking == SavedBacktracking && Gain23Enabled == SavedGain23Enabled && MaxSwaps == SavedMaxSwaps;
}

constexpr const char* kMessage = "engine failure after 7 costs";

class EngineErrorFixture : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        problem_ = random_points(n_, 31);
        ASSERT_EQ(init(problem_), kBridgeOk) << error_;
        order_.resize(n_);
        std::iota(order_.begin(), order_.end(), 0);
    }
    static constexpr int n_ = 60;
    TestProblem problem_;
    std::vector<std::int32_t> order_;  // 0 1 2 ...: far from a local optimum
};

TEST_F(EngineErrorFixture, PolishAnswersFourAndRestoresTheMoveSettings) {
    const std::int64_t cost = problem_.tour_cost(order_);
    for (const std::uint32_t mode : {2u, 3u, 0u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        PolishResult failed{};
        {
            // The input cost check reads n costs; the pass fails on its first.
            FailingCostScope scope(n_);
            failed = polish(order_, cost, mode);
        }
        EXPECT_EQ(failed.status, kBridgeEngineError);
        EXPECT_STREQ(error_, kMessage);
        EXPECT_TRUE(saved_moves_in_force());

        const PolishResult again = polish(order_, cost, mode);
        ASSERT_EQ(again.status, kBridgeOk) << error_;
        EXPECT_STREQ(error_, "");
        EXPECT_LT(again.cost, cost);
        EXPECT_EQ(again.cost, problem_.tour_cost(again.tour));
    }
}

TEST_F(EngineErrorFixture, SeedAnswersFour) {
    SeedResult failed{};
    {
        FailingCostScope scope(3 * n_);
        failed = seed(1);
    }
    EXPECT_EQ(failed.status, kBridgeEngineError);
    EXPECT_STREQ(error_, kMessage);
    EXPECT_TRUE(saved_moves_in_force());

    const SeedResult again = seed(1);
    ASSERT_EQ(again.status, kBridgeOk) << error_;
    EXPECT_TRUE(is_permutation_of_nodes(again.tour, n_));
    EXPECT_EQ(again.cost, problem_.tour_cost(again.tour));
}

TEST_F(EngineErrorFixture, Gpx2AnswersFour) {
    std::vector<std::int32_t> other = order_;
    std::reverse(other.begin() + 10, other.begin() + 40);
    const std::int64_t cost1 = problem_.tour_cost(order_);
    const std::int64_t cost2 = problem_.tour_cost(other);
    std::vector<std::int32_t> out(n_);
    std::int64_t out_cost = 0;
    std::uint64_t components = 0;
    std::int32_t status = 0;
    {
        // Both parents' costs are checked first (2n costs); the recombination
        // fails on its first.
        FailingCostScope scope(2 * n_);
        status = kls_bridge_gpx2(order_.data(), other.data(), n_, cost1, cost2, out.data(), &out_cost, &components,
                                 error_, sizeof error_);
    }
    EXPECT_EQ(status, kBridgeEngineError);
    EXPECT_STREQ(error_, kMessage);

    ASSERT_EQ(kls_bridge_gpx2(order_.data(), other.data(), n_, cost1, cost2, out.data(), &out_cost, &components,
                              error_, sizeof error_),
              kBridgeOk)
        << error_;
    EXPECT_TRUE(is_permutation_of_nodes(out, n_));
    EXPECT_EQ(out_cost, problem_.tour_cost(out));
    EXPECT_LE(out_cost, cost1);
}

}  // namespace
}  // namespace kls_test
