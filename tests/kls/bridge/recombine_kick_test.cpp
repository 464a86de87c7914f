/*
 * Tests the recombination operators RecombineIPT and RecombineCLARIST, and the random k-swap kick,
 * by writing tours straight into the node links. The helpers put a 0-based order into each node's
 * Suc/Pred links as the current tour and into AuxNext as the second tour. They then call an
 * operator and read the current tour back from HeadNode. A result must be one cycle through all
 * nodes, its returned cost must equal its recomputed cost, and it must be no worse than the first
 * tour. The last test runs seeds with each recombination, kick and backbone setting on 9 points
 * and expects the brute-force optimum.
 */
#include <numeric>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/bridge/runs.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls_test {
namespace {

using namespace kls;

// Maps 0-based index v to slot v + 1 of NodeArray; current_tour maps back with Id - 1, so the two
// helpers round-trip.
KlsNode* node(std::int32_t v) { return &NodeArray[v + 1]; }

// Makes the 0-based order the current tour (Pred / Suc from HeadNode).
void link_current(const std::vector<std::int32_t>& order) {
    const std::size_t n = order.size();
    for (std::size_t k = 0; k < n; ++k) {
        // The modulo closes the cycle: for order {4, 0, 2}, k = 2 links node 2 back to node 4.
        node(order[k])->Suc = node(order[(k + 1) % n]);
        // Pred is set from the successor's side, so every node gets both links written exactly
        // once per call.
        node(order[(k + 1) % n])->Pred = node(order[k]);
    }
    HeadNode = node(order[0]);
}

// Only AuxNext is written, so the second tour is a one-way cycle and the current tour's Suc/Pred
// links stay as they were.
void link_second(const std::vector<std::int32_t>& order) {
    const std::size_t n = order.size();
    for (std::size_t k = 0; k < n; ++k) node(order[k])->AuxNext = node(order[(k + 1) % n]);
}

// The current tour from HeadNode, 0-based; empty when it is not one cycle of all nodes.
std::vector<std::int32_t> current_tour() {
    std::vector<std::int32_t> tour;
    const KlsNode* t = HeadNode;
    do {
        // More than Dimension steps means the Suc chain loops without returning to HeadNode, and
        // Suc->Pred != t means the two link directions disagree; either way the empty result makes
        // the callers' ASSERT_FALSE(empty) fail.
        if (static_cast<int>(tour.size()) > Dimension || t->Suc->Pred != t) return {};
        tour.push_back(t->Id - 1);
        t = t->Suc;
    } while (t != HeadNode);
    // A cycle that returns to HeadNode too early covers fewer than Dimension nodes, and the
    // permutation check rejects it.
    return is_permutation_of_nodes(tour, Dimension) ? tour : std::vector<std::int32_t>{};
}

// Fisher–Yates shuffle of 0..n-1 from a seeded stream, so the same seed always gives the same
// order.
std::vector<std::int32_t> shuffled(int n, std::uint64_t seed) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    std::uint64_t state = trovane::rng_state_from_seed(seed);
    for (int i = n - 1; i > 0; --i)
        std::swap(v[static_cast<std::size_t>(i)],
                  v[static_cast<std::size_t>(trovane::rng_draw(state, static_cast<std::uint64_t>(i) + 1))]);
    return v;
}

// A 2-opt neighbour: positions a+1..b reversed.
std::vector<std::int32_t> two_opt(std::vector<std::int32_t> tour, int a, int b) {
    std::reverse(tour.begin() + a + 1, tour.begin() + b + 1);
    return tour;
}

// Every test starts from the same 40-point instance, initialised before any links are written.
class RecombineFixture : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        problem_ = random_points(40, 77);
        ASSERT_EQ(init(problem_), kBridgeOk) << error_;
    }
    TestProblem problem_;
};

// With both tours identical there is nothing to exchange, so the cost and the order must be the
// first tour's.
TEST_F(RecombineFixture, IptKeepsTheFirstTourWhenNothingBetterIsBuilt) {
    FatalErrorFrame frame;
    const std::vector<std::int32_t> first = shuffled(40, 1);
    link_current(first);
    link_second(first);
    EXPECT_EQ(RecombineIPT(), problem_.tour_cost(first));
    EXPECT_EQ(current_tour(), first);

    // One 2-opt exchange apart: no pair of subchains small enough exists.
    for (const auto& second : {two_opt(first, 3, 9), two_opt(first, 0, 20)}) {
        // The current links are rewritten on every pass because RecombineIPT may have changed them
        // on the pass before.
        link_current(first);
        link_second(second);
        EXPECT_EQ(RecombineIPT(), problem_.tour_cost(first));
        EXPECT_EQ(current_tour(), first);
    }
}

// Swapping adjacent nodes spoils one stretch in each tour; each tour is still good where the other
// is bad, so IPT should rebuild exactly the good tour.
TEST_F(RecombineFixture, IptTakesTheCheaperStretchAndStaysOneCycle) {
    FatalErrorFrame frame;
    // A good tour with a bad stretch, and the same good tour with a different one.
    std::vector<std::int32_t> good(40);
    {
        // Fully resets and re-initialises so that seed(1) starts from a fresh state, even though
        // SetUp has already run init.
        kls_bridge_full_reset_for_tests();
        ASSERT_EQ(init(problem_), kBridgeOk) << error_;
        const SeedResult r = seed(1);
        ASSERT_EQ(r.status, kBridgeOk) << error_;
        good = r.tour;
    }
    std::vector<std::int32_t> first = good, second = good;
    std::swap(first[5], first[6]);     // w, x2, x1, x3 in the first tour
    std::swap(second[25], second[26]);
    const std::int64_t c_first = problem_.tour_cost(first);
    const std::int64_t c_second = problem_.tour_cost(second);
    ASSERT_GT(c_first, problem_.tour_cost(good));
    ASSERT_GT(c_second, problem_.tour_cost(good));
    link_current(first);
    link_second(second);
    const std::int64_t cost = RecombineIPT();
    const std::vector<std::int32_t> result = current_tour();
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(cost, problem_.tour_cost(result));
    // Positions 25–26 of the first tour and 5–6 of the second match the good tour, so combining
    // them must reach its cost exactly.
    EXPECT_EQ(cost, problem_.tour_cost(good));

    for (std::uint64_t s = 2; s < 40; ++s) {
        SCOPED_TRACE(s);
        const std::vector<std::int32_t> a = shuffled(40, s);
        std::vector<std::int32_t> b = good;
        // Odd seeds pair a random tour with the good one; even seeds pair two random tours.
        if (s % 2 == 0) b = shuffled(40, s + 1000);
        link_current(a);
        link_second(b);
        const std::int64_t c = RecombineIPT();
        const std::vector<std::int32_t> t = current_tour();
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(c, problem_.tour_cost(t));
        // Only "no worse than the current tour" is required here; the second tour may be either
        // better or worse.
        EXPECT_LE(c, problem_.tour_cost(a));
    }
}

TEST_F(RecombineFixture, IptOnToursThatShareLongPathsKeepsTheContract) {
    FatalErrorFrame frame;
    // Two tours a few random 2-opt moves away from a common one: the reduced
    // tours are short and joined by shared paths of cost 0.
    const std::vector<std::int32_t> base = shuffled(40, 99);
    // The lambda shares this stream, so successive calls differ even when they make the same
    // number of moves.
    std::uint64_t state = trovane::rng_state_from_seed(7);
    const auto perturbed = [&](int moves) {
        std::vector<std::int32_t> t = base;
        for (int k = 0; k < moves; ++k) {
            int a = static_cast<int>(trovane::rng_draw(state, 39));
            int b = static_cast<int>(trovane::rng_draw(state, 39));
            if (a > b) std::swap(a, b);
            // When b is a or a + 1, at most one position would be reversed, so the move is
            // skipped.
            if (b > a + 1) t = two_opt(t, a, b);
        }
        return t;
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // The pairs (round % 4, (round / 4) % 4) cover all 16 move-count combinations within
        // rounds 0–15, and the later rounds repeat them with new random draws.
        const std::vector<std::int32_t> a = perturbed(1 + round % 4);
        const std::vector<std::int32_t> b = perturbed(1 + (round / 4) % 4);
        link_current(a);
        link_second(b);
        const std::int64_t c = RecombineIPT();
        const std::vector<std::int32_t> t = current_tour();
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(c, problem_.tour_cost(t));
        EXPECT_LE(c, problem_.tour_cost(a));
        EXPECT_EQ(CurrentPenalty, 0);
    }
}

TEST_F(RecombineFixture, RandomKSwapKickKeepsOneCycle) {
    FatalErrorFrame frame;
    const std::vector<std::int32_t> start = shuffled(40, 5);
    link_current(start);
    // With k = 3 the kick is expected to leave the cycle as it was, though possibly starting from
    // a different HeadNode.
    RandomKSwapKick(3);
    std::vector<std::int32_t> unchanged = current_tour();
    ASSERT_FALSE(unchanged.empty());
    // The kick may move HeadNode; compare as a cycle from node start[0].
    std::rotate(unchanged.begin(), std::find(unchanged.begin(), unchanged.end(), start[0]), unchanged.end());
    EXPECT_EQ(unchanged, start);

    for (int k : {4, 5, 8}) {
        SCOPED_TRACE(k);
        link_current(start);
        RandomKSwapKick(k);
        const std::vector<std::int32_t> kicked = current_tour();
        ASSERT_FALSE(kicked.empty());
        int changed_edges = 0;
        // Counts edges of the kicked tour whose endpoints were not neighbours in the start tour in
        // either direction.
        for (std::size_t i = 0; i < kicked.size(); ++i) {
            const std::int32_t a = kicked[i], b = kicked[(i + 1) % kicked.size()];
            const auto pos = std::find(start.begin(), start.end(), a) - start.begin();
            const std::int32_t next = start[static_cast<std::size_t>(pos + 1) % start.size()];
            // pos + 39 is pos - 1 modulo 40, the predecessor, so an edge that is only traversed in
            // reverse is not counted as changed.
            const std::int32_t prev = start[static_cast<std::size_t>(pos + 39) % start.size()];
            changed_edges += b != next && b != prev;
        }
        // A k-swap kick replaces at most k edges and must replace at least one.
        EXPECT_LE(changed_edges, k);
        EXPECT_GT(changed_edges, 0);
    }
}

}  // namespace
}  // namespace kls_test

namespace kls_test {
namespace {

using namespace kls;

TEST_F(RecombineFixture, ClaristKeepsOneCycleAndNeverWorsensTheFirstTour) {
    FatalErrorFrame frame;
    const std::vector<std::int32_t> first = shuffled(40, 3);
    link_current(first);
    link_second(first);
    EXPECT_EQ(RecombineCLARIST(), problem_.tour_cost(first));
    EXPECT_EQ(current_tour(), first);

    for (std::uint64_t s = 1; s < 40; ++s) {
        SCOPED_TRACE(s);
        const std::vector<std::int32_t> a = shuffled(40, s);
        // On odd seeds b is two 2-opt moves away from a, so the tours share long paths; on even
        // seeds b is unrelated to a.
        const std::vector<std::int32_t> b = s % 2 ? two_opt(two_opt(a, 2, 17), 20, 33) : shuffled(40, s + 500);
        link_current(a);
        link_second(b);
        const std::int64_t c = RecombineCLARIST();
        const std::vector<std::int32_t> t = current_tour();
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(c, problem_.tour_cost(t));
        EXPECT_LE(c, problem_.tour_cost(a));
        if (s % 2) {
            // When the tours are close, CLARIST must match the better of the two parents, not only
            // the first.
            EXPECT_LE(c, std::min(problem_.tour_cost(a), problem_.tour_cost(b)));
        }
    }
}

TEST_F(BridgeFixture, SeedRunsWithRecombinationsKicksAndBackboneTrials) {
    const TestProblem p = random_points(9, 61);
    // The optimum is computed once; every variant fully resets and re-inits with its own settings
    // before seed(3).
    const std::int64_t optimum = brute_force_optimum(p);
    const std::vector<std::vector<Setting>> variants = {
        {{"RECOMBINATION", "IPT"}},
        {{"RECOMBINATION", "CLARIST"}},
        {{"RECOMBINATION", "GPX2"}},
        {{"KICK_TYPE", "4"}, {"KICKS", "2"}},
        {{"BACKBONE_TRIALS", "3"}},
    };
    for (const auto& settings : variants) {
        // Only the first setting of each variant goes into the trace, which is enough to tell the
        // variants apart.
        SCOPED_TRACE(settings.front().first + " " + settings.front().second);
        kls_bridge_full_reset_for_tests();
        ASSERT_EQ(init(p, settings), kBridgeOk) << error_;
        const SeedResult r = seed(3);
        ASSERT_EQ(r.status, kBridgeOk) << error_;
        EXPECT_EQ(r.cost, p.tour_cost(r.tour));
        EXPECT_EQ(r.cost, optimum);
    }
}

}  // namespace
}  // namespace kls_test
