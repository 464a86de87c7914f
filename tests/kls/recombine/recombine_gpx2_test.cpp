// GPX2 through the bridge entry and as the seed runs' recombination: argument
// and input checks, parents that admit no better offspring, a real partition
// crossover of two regions, and offspring of locally optimal parents.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../bridge/bridge_fixture.hpp"
#include "common/rng.hpp"

namespace kls_test {
namespace {

using namespace kls;

// Checks the GPX2 crossover behind kls_bridge_gpx2, and its use as the seed runs' recombination,
// after init has loaded an instance into the engine. Parent tours come from shuffled (a seeded
// Fisher–Yates permutation of 0 .. n - 1), from iota_tour, or from polishing random starts.
// matrix_problem builds distance matrices whose tour costs can be worked out by hand.
// Gpx2Fixture::gpx2 calls the bridge with sentinel-filled outputs and returns the status, child,
// cost and component count together. over_parent_edges, built on edges_of, is the main check on
// any child: it must be a permutation that uses only edges found in one parent or the other.
std::vector<std::int32_t> shuffled(int n, std::uint64_t seed) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    std::uint64_t state = trovane::rng_state_from_seed(seed);
    for (int i = n - 1; i > 0; --i)
        std::swap(v[static_cast<std::size_t>(i)],
                  v[static_cast<std::size_t>(trovane::rng_draw(state, static_cast<std::uint64_t>(i) + 1))]);
    return v;
}

std::vector<std::int32_t> iota_tour(int n) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

using Edge = std::pair<int, int>;
// Builds the undirected edge set of a cyclic tour. Each pair is stored as (smaller, larger) so
// direction does not matter, and the modulo adds the closing edge from the last node back to the
// first. A tour, its reversal and any rotation of it therefore give the same set.
std::set<Edge> edges_of(const std::vector<std::int32_t>& t) {
    std::set<Edge> e;
    for (std::size_t k = 0; k < t.size(); ++k) {
        const int a = t[k], b = t[(k + 1) % t.size()];
        e.insert({std::min(a, b), std::max(a, b)});
    }
    return e;
}

::testing::AssertionResult over_parent_edges(const std::vector<std::int32_t>& child,
                                             const std::vector<std::int32_t>& a,
                                             const std::vector<std::int32_t>& b) {
    // The permutation check comes first because edge sets alone would accept a child that repeats
    // or skips nodes.
    if (!is_permutation_of_nodes(child, static_cast<int>(a.size())))
        return ::testing::AssertionFailure() << "not a permutation";
    const std::set<Edge> ea = edges_of(a), eb = edges_of(b);
    for (const Edge& e : edges_of(child))
        if (!ea.count(e) && !eb.count(e))
            return ::testing::AssertionFailure() << "edge " << e.first << "-" << e.second << " is in no parent";
    return ::testing::AssertionSuccess();
}

class Gpx2Fixture : public BridgeFixture {
protected:
    // Holds everything the bridge writes back for one call: the status code, the child tour, its
    // cost and the component count.
    struct Result {
        std::int32_t status;
        std::vector<std::int32_t> tour;
        std::int64_t cost;
        std::uint64_t components;
    };
    Result gpx2(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, std::int64_t cost_a,
                std::int64_t cost_b) {
        // The tour slots start at -1, the cost at -1 and the components at 99. An output the
        // bridge fails to write then shows up as a mismatch instead of matching by chance.
        Result r{0, std::vector<std::int32_t>(a.size(), -1), -1, 99};
        r.status = kls_bridge_gpx2(a.data(), b.data(), static_cast<std::int32_t>(a.size()), cost_a, cost_b,
                                   r.tour.data(), &r.cost, &r.components, error_, sizeof error_);
        return r;
    }
};

// Costs 10 everywhere but on the edges listed: two 2-opt regions and a region
// where vertices 2 and 6 trade places (four new edges at each: ghosts, then
// fusion).
TestProblem matrix_problem(int n, const std::vector<std::pair<Edge, std::int64_t>>& special) {
    TestProblem p;
    p.dimensions = 0;
    // Fills a full n × n matrix with 10s and a zero diagonal, then writes every special edge in
    // both directions so the matrix stays symmetric.
    p.matrix.assign(static_cast<std::size_t>(n), std::vector<std::int64_t>(static_cast<std::size_t>(n), 10));
    for (int i = 0; i < n; ++i) p.matrix[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 0;
    for (const auto& [e, c] : special)
        p.matrix[static_cast<std::size_t>(e.first)][static_cast<std::size_t>(e.second)] =
            p.matrix[static_cast<std::size_t>(e.second)][static_cast<std::size_t>(e.first)] = c;
    return p;
}

TEST_F(Gpx2Fixture, BeatsBothParentsWhenEachHasACheaperRegion) {
    struct Case {
        const char* name;
        int n;
        std::vector<std::pair<Edge, std::int64_t>> special;
        std::vector<std::int32_t> second;
        std::int64_t cost1, cost2, child;
        std::uint64_t components;
    };
    // Case one, worked: the identity tour uses no special edge, so it costs 12 × 10 = 120. Taking
    // 1-3, 3-2, 2-4 (1 + 10 + 1 = 12) from the second parent in place of 1-2, 2-3, 3-4 (30) saves
    // 18, giving 102. In case two, 1-6, 6-3, 5-2, 2-7 (4) replace 1-2, 2-3, 5-6, 6-7 (40), giving
    // 140 - 36 = 104. The second parents pay 100 on two edges each, which is why they cost 282 and
    // 284.
    const std::vector<Case> cases = {
        {"two 2-opt regions", 12, {{{1, 3}, 1}, {{2, 4}, 1}, {{7, 9}, 100}, {{8, 10}, 100}},
         {0, 1, 3, 2, 4, 5, 6, 7, 9, 8, 10, 11}, 120, 282, 102, 2},
        {"traded vertices and a 2-opt region", 14,
         {{{1, 6}, 1}, {{3, 6}, 1}, {{2, 5}, 1}, {{2, 7}, 1}, {{8, 10}, 100}, {{9, 11}, 100}},
         {0, 1, 6, 3, 4, 5, 2, 7, 8, 10, 9, 11, 12, 13}, 140, 284, 104, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kls_bridge_full_reset_for_tests();
        const TestProblem p = matrix_problem(c.n, c.special);
        ASSERT_EQ(init(p), kBridgeOk) << error_;
        const std::vector<std::int32_t> first = iota_tour(c.n);
        // Parent costs are asserted first, so a wrong expectation in the table fails here and not
        // as a GPX2 result.
        ASSERT_EQ(p.tour_cost(first), c.cost1);
        ASSERT_EQ(p.tour_cost(c.second), c.cost2);
        // Each pair runs in both argument orders, because the child and its cost must not depend
        // on which parent is given first.
        for (int order = 0; order < 2; ++order) {
            const bool swapped = order == 1;
            const Result r = swapped ? gpx2(c.second, first, c.cost2, c.cost1) : gpx2(first, c.second, c.cost1, c.cost2);
            ASSERT_EQ(r.status, kBridgeOk) << error_;
            // A successful call leaves the error buffer empty.
            EXPECT_STREQ(error_, "");
            EXPECT_EQ(r.cost, c.child);
            EXPECT_EQ(p.tour_cost(r.tour), c.child);
            EXPECT_EQ(r.components, c.components);
            EXPECT_TRUE(over_parent_edges(r.tour, first, c.second));
        }
    }
}

TEST_F(Gpx2Fixture, ReturnsTheFirstParentWhenNoOffspringBeatsBoth) {
    const TestProblem p = random_points(30, 11);
    ASSERT_EQ(init(p), kBridgeOk) << error_;
    const std::vector<std::int32_t> first = shuffled(30, 3);
    // This is the same cycle read backwards and started seven places on. Every edge is shared, so
    // there are no components.
    std::vector<std::int32_t> reversed(first.rbegin(), first.rend());
    std::rotate(reversed.begin(), reversed.begin() + 7, reversed.end());
    std::vector<std::int32_t> exchanged = first;  // one 2-opt move: positions 4..12 reversed
    std::reverse(exchanged.begin() + 4, exchanged.begin() + 13);
    struct Case {
        const char* name;
        std::vector<std::int32_t> a, b;
        std::uint64_t components;  // 0 when every edge is shared
    };
    // With no component, or only one, the only possible offspring are the parents themselves. None
    // can beat both, so the first argument comes back unchanged whichever of the two is cheaper.
    const std::vector<Case> cases = {
        {"identical", first, first, 0},
        {"same tour reversed and rotated", first, reversed, 0},
        {"one 2-opt exchange, first parent given first", first, exchanged, 1},
        {"one 2-opt exchange, second parent given first", exchanged, first, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = gpx2(c.a, c.b, p.tour_cost(c.a), p.tour_cost(c.b));
        ASSERT_EQ(r.status, kBridgeOk) << error_;
        EXPECT_EQ(r.tour, c.a);
        EXPECT_EQ(r.cost, p.tour_cost(c.a));
        EXPECT_EQ(r.components, c.components);
    }
}

TEST_F(Gpx2Fixture, RefusesBadCallsWithTheirCodesAndTexts) {
    const std::vector<std::int32_t> tour = iota_tour(10);
    std::vector<std::int32_t> out(10);
    std::int64_t cost = 0;
    std::uint64_t components = 0;
    // Before any init the call is refused with kBridgeNotInitialized, whatever the arguments.
    EXPECT_EQ(kls_bridge_gpx2(tour.data(), tour.data(), 10, 0, 0, out.data(), &cost, &components, error_, sizeof error_),
              kBridgeNotInitialized);
    EXPECT_STREQ(error_, "KLS is not initialized");

    const TestProblem p = random_points(10, 4);
    ASSERT_EQ(init(p), kBridgeOk) << error_;
    const std::int64_t c = p.tour_cost(tour);
    // Node 4 appears twice in repeated, and 10 is one past the largest valid node for n = 10.
    std::vector<std::int32_t> repeated = tour;
    repeated[5] = 4;
    std::vector<std::int32_t> out_of_range = tour;
    out_of_range[0] = 10;
    struct Case {
        const char* name;
        const std::int32_t* a;
        const std::int32_t* b;
        std::int32_t n;
        std::int64_t cost_a, cost_b;
        bool null_out_cost;
        std::int32_t status;
        std::string text;
    };
    // One fixed sentence for either parent, naming the given and the recomputed cost.
    auto disagree = [](std::int64_t given, std::int64_t computed) {
        return "the caller and KLS disagree on a GPX2 parent cost: the caller gives " + std::to_string(given) +
               ", KLS computes " + std::to_string(computed);
    };
    // Each case breaks exactly one thing in an otherwise well-formed call. The dimension case
    // passes 9 for the 10-node instance; the null output case nulls only the cost pointer.
    const std::vector<Case> cases = {
        {"dimension", tour.data(), tour.data(), 9, c, c, false, kBridgeDimensionMismatch,
         "GPX2 tour dimension does not match KLS"},
        {"null output", tour.data(), tour.data(), 10, c, c, true, kBridgeBadArguments, "GPX2 output buffers are required"},
        {"null first", nullptr, tour.data(), 10, c, c, false, kBridgeNotPermutation, "GPX2 input is not a pair of permutations"},
        {"null second", tour.data(), nullptr, 10, c, c, false, kBridgeNotPermutation, "GPX2 input is not a pair of permutations"},
        {"repeated node", tour.data(), repeated.data(), 10, c, c, false, kBridgeNotPermutation,
         "GPX2 input is not a pair of permutations"},
        {"node out of range", out_of_range.data(), tour.data(), 10, c, c, false, kBridgeNotPermutation,
         "GPX2 input is not a pair of permutations"},
        {"first cost off by one", tour.data(), tour.data(), 10, c + 1, c, false, kBridgeCostDisagreement, disagree(c + 1, c)},
        {"second cost off by one", tour.data(), tour.data(), 10, c, c - 1, false, kBridgeCostDisagreement,
         disagree(c - 1, c)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(kls_bridge_gpx2(k.a, k.b, k.n, k.cost_a, k.cost_b, out.data(), k.null_out_cost ? nullptr : &cost,
                                  &components, error_, sizeof error_),
                  k.status);
        EXPECT_EQ(std::string(error_), k.text);
    }
    // The engine is still usable after refusals.
    out.assign(10, -1);
    // Resetting out to -1 beforehand shows this call really wrote the tour. With every edge
    // shared, the answer is the first parent.
    EXPECT_EQ(kls_bridge_gpx2(tour.data(), tour.data(), 10, c, c, out.data(), &cost, &components, error_, sizeof error_),
              kBridgeOk);
    EXPECT_EQ(out, tour);
}

// A node outside 0 .. n - 1 at either end of either parent is refused with
// the parents' own code and text, and the engine stays usable; the extreme
// valid nodes in the same places are accepted.
TEST_F(Gpx2Fixture, RefusesANodeOutsideTheInstanceInEitherParent) {
    const int n = 10;
    const TestProblem p = random_points(n, 5);
    ASSERT_EQ(init(p), kBridgeOk) << error_;
    const std::vector<std::int32_t> tour = iota_tour(n);
    const std::int64_t c = p.tour_cost(tour);
    std::vector<std::int32_t> out(static_cast<std::size_t>(n));
    std::int64_t cost = 0;
    std::uint64_t components = 0;
    for (const bool second : {false, true}) {
        for (const int position : {0, n - 1}) {
            // -1 and n are the nearest values outside 0 .. n - 1; n + 1 and the int32 limits are
            // the farthest.
            for (const std::int32_t node : {-1, n, n + 1, INT32_MIN, INT32_MAX}) {
                SCOPED_TRACE(std::string(second ? "second" : "first") + " parent, position " +
                             std::to_string(position) + ", node " + std::to_string(node));
                std::vector<std::int32_t> bad = tour;
                bad[static_cast<std::size_t>(position)] = node;
                const std::int32_t* a = second ? tour.data() : bad.data();
                const std::int32_t* b = second ? bad.data() : tour.data();
                EXPECT_EQ(kls_bridge_gpx2(a, b, n, c, c, out.data(), &cost, &components, error_, sizeof error_),
                          kBridgeNotPermutation);
                EXPECT_STREQ(error_, "GPX2 input is not a pair of permutations");
            }
        }
        // The highest node first and the lowest last: still a permutation.
        std::vector<std::int32_t> swapped = tour;
        // Swapping 0 and 9 puts the extreme valid nodes at both ends. The swapped tour's own cost
        // is recomputed so the cost check passes and only node handling is under test.
        std::swap(swapped[0], swapped[static_cast<std::size_t>(n - 1)]);
        const std::int64_t cs = p.tour_cost(swapped);
        const std::vector<std::int32_t>& a = second ? tour : swapped;
        const std::vector<std::int32_t>& b = second ? swapped : tour;
        // Each cost goes with its own parent, so the argument order decides which position
        // receives cs.
        EXPECT_EQ(kls_bridge_gpx2(a.data(), b.data(), n, second ? c : cs, second ? cs : c, out.data(), &cost,
                                  &components, error_, sizeof error_),
                  kBridgeOk)
            << error_;
        EXPECT_TRUE(over_parent_edges(out, a, b));
    }
}

// Parents that are 2-opt local optima from different random starts differ in
// many places: every answer is one cycle over their edges at its stated
// cost, never above the first parent, below it only when below both, and
// some pairs give offspring better than both.
TEST_F(Gpx2Fixture, OffspringOfLocalOptimaAreValidAndSometimesBetter) {
    const int n = 150;
    const TestProblem p = random_points(n, 21);
    ASSERT_EQ(init(p), kBridgeOk) << error_;
    int better = 0;
    for (std::uint64_t pair = 0; pair < 12; ++pair) {
        SCOPED_TRACE(pair);
        // The seeds 100 + 2p and 101 + 2p never repeat across the 12 pairs, so each pair starts
        // from two different random tours.
        const std::vector<std::int32_t> start_a = shuffled(n, 100 + 2 * pair), start_b = shuffled(n, 101 + 2 * pair);
        const PolishResult a = polish(start_a, p.tour_cost(start_a), 2);
        const PolishResult b = polish(start_b, p.tour_cost(start_b), 2);
        ASSERT_EQ(a.status, kBridgeOk) << error_;
        ASSERT_EQ(b.status, kBridgeOk) << error_;
        const Result r = gpx2(a.tour, b.tour, a.cost, b.cost);
        ASSERT_EQ(r.status, kBridgeOk) << error_;
        ASSERT_TRUE(over_parent_edges(r.tour, a.tour, b.tour));
        EXPECT_EQ(r.cost, p.tour_cost(r.tour));
        EXPECT_LE(r.cost, a.cost);
        // At least one component means the two local optima differ somewhere.
        EXPECT_GT(r.components, 0u);
        // The rule checked here: an answer below the first parent must also be below the second.
        // Otherwise the first parent is returned exactly as given.
        if (r.cost < a.cost) {
            EXPECT_LT(r.cost, b.cost);
            ++better;
        } else {
            EXPECT_EQ(r.tour, a.tour);
        }
    }
    // Across the 12 pairs, at least one must improve on both parents.
    EXPECT_GT(better, 0);
}

// Perturbed copies of a good tour and unrelated random tours: every answer
// is valid whatever the shape of the differences.
TEST_F(Gpx2Fixture, PerturbedAndUnrelatedParentsGiveValidAnswers) {
    const int n = 80;
    const TestProblem p = random_points(n, 31);
    ASSERT_EQ(init(p), kBridgeOk) << error_;
    const std::vector<std::int32_t> start = shuffled(n, 5);
    const PolishResult base = polish(start, p.tour_cost(start), 3);
    ASSERT_EQ(base.status, kBridgeOk) << error_;
    // One seeded stream drives all perturbations, so every run of the test sees the same 200
    // trials.
    std::uint64_t state = trovane::rng_state_from_seed(9);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<std::int32_t> other = base.tour;
        // Every fourth trial pairs the base with an unrelated random tour. The other trials apply
        // a short random series of segment reversals or position swaps to a copy of the base.
        if (trial % 4 == 3) {
            other = shuffled(n, 1000 + static_cast<std::uint64_t>(trial));
        } else {
            const int changes = 1 + static_cast<int>(trovane::rng_draw(state, 10));
            for (int k = 0; k < changes; ++k) {
                int a = static_cast<int>(trovane::rng_draw(state, n));
                int b = static_cast<int>(trovane::rng_draw(state, n));
                // Ordering a ≤ b lets the reversal cover positions a .. b inclusive. When a == b
                // the change does nothing, so identical parents can also occur.
                if (a > b) std::swap(a, b);
                if (trovane::rng_draw(state, 2) == 0) std::reverse(other.begin() + a, other.begin() + b + 1);
                else std::swap(other[static_cast<std::size_t>(a)], other[static_cast<std::size_t>(b)]);
            }
        }
        // Both argument orders are run, since the first parent decides what is returned when
        // nothing improves.
        for (int order = 0; order < 2; ++order) {
            const auto& a = order == 0 ? base.tour : other;
            const auto& b = order == 0 ? other : base.tour;
            const Result r = gpx2(a, b, p.tour_cost(a), p.tour_cost(b));
            ASSERT_EQ(r.status, kBridgeOk) << error_;
            ASSERT_TRUE(over_parent_edges(r.tour, a, b));
            ASSERT_EQ(r.cost, p.tour_cost(r.tour));
            ASSERT_LE(r.cost, p.tour_cost(a));
            if (r.cost < p.tour_cost(a)) {
                ASSERT_LT(r.cost, p.tour_cost(b));
            }
        }
    }
}

TEST_F(Gpx2Fixture, SeedRunsRecombineWithGpx2) {
    const TestProblem p = random_points(9, 13);
    // Nine points are few enough for brute force, so the seed runs are expected to reach the exact
    // optimum.
    const std::int64_t optimum = brute_force_optimum(p);
    ASSERT_EQ(init(p, {{"RECOMBINATION", "GPX2"}}), kBridgeOk) << error_;
    const SeedResult r = seed(3);
    ASSERT_EQ(r.status, kBridgeOk) << error_;
    EXPECT_EQ(r.cost, p.tour_cost(r.tour));
    EXPECT_EQ(r.cost, optimum);

    // The engine is reset before a second instance is loaded with different settings.
    kls_bridge_full_reset_for_tests();
    const TestProblem q = random_points(120, 17);
    ASSERT_EQ(init(q, {{"RECOMBINATION", "GPX2"}, {"MAX_TRIALS", "30"}}), kBridgeOk) << error_;
    const SeedResult s = seed(3);
    ASSERT_EQ(s.status, kBridgeOk) << error_;
    // With 120 points there is no optimum to compare against, so only a valid tour at its stated
    // cost is checked.
    EXPECT_TRUE(is_permutation_of_nodes(s.tour, 120));
    EXPECT_EQ(s.cost, q.tour_cost(s.tour));
}

}  // namespace
}  // namespace kls_test
