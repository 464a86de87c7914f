/*
 * Exercises the tour move operators and kicks on small seeded instances. Each case checks the
 * exact resulting order and checks that the tour's cached positions, cost and edge hash still
 * agree with check_tour_caches. Every test starts from identity_tour, so a node's label equals its
 * position and expected orders can be read straight off the cut positions. A move reports whether
 * the order changed: refused arguments give an ok result holding false, while arithmetic overflow
 * gives an error and leaves the tour as it was. Tours share their order arrays through shared
 * pointers, and several tests check that a move copies a shared array before writing to it.
 */
#include "tour/tour_moves.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "common/rng.hpp"

namespace trovane {
namespace {

using Order = std::vector<std::uint64_t>;

// Builds a seeded EXACT_2D metric with scale 1000; s is the only state threaded through rng_draw,
// so the same n and seed reproduce the same instance.
Metric random_points(std::size_t n, std::uint64_t seed) {
    std::uint64_t s = seed;
    std::vector<Point2> pts;
    for (std::size_t i = 0; i < n; ++i) {
        pts.push_back({static_cast<double>(rng_draw(s, 1000)), static_cast<double>(rng_draw(s, 1000))});
    }
    return std::move(metric_exact_2d(std::move(pts), 1000)).value();
}

// Builds a symmetric matrix with a zero diagonal: each upper-triangle entry is drawn once and
// mirrored into cell (j,i), so the explicit metric sees matching pairs.
Metric random_matrix(std::size_t n, std::uint64_t seed) {
    std::uint64_t s = seed;
    std::vector<std::int64_t> c(n * n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) c[i * n + j] = c[j * n + i] = static_cast<std::int64_t>(rng_draw(s, 100));
    }
    return std::move(metric_explicit(n, std::move(c), 1)).value();
}

// Order 0..n-1, so in every test built on it node k sits at position k and cut positions double as
// node labels.
Tour identity_tour(const Metric& m) {
    Order order(metric_dimension(m));
    std::iota(order.begin(), order.end(), 0);
    return std::move(tour_from_order(m, std::move(order))).value();
}

// The ternary formats the message only when the check failed, so error() is never called on an ok
// result.
void expect_consistent(const Tour& t, const Metric& m) {
    auto check = check_tour_caches(t, m);
    EXPECT_TRUE(check.ok()) << (check.ok() ? "" : fmt_tsp_error(check.error()));
}

TEST(TwoOpt, ReversesTheInnerSegment) {
    const Metric m = random_points(6, 3);
    struct Case {
        std::size_t i, j;
        bool changed;
        Order order;
    };
    // apply_two_opt(i, j) reverses positions min+1..max, so (1,4) turns 2 3 4 into 4 3 2 and
    // swapping the arguments gives the same order. Adjacent positions, the pair (0, n-1) whose
    // reversal only mirrors the whole cycle, equal positions and an index past the end all return
    // false rather than an error.
    const Case cases[] = {
        {1, 4, true, {0, 1, 4, 3, 2, 5}},
        {4, 1, true, {0, 1, 4, 3, 2, 5}},
        {1, 2, false, {0, 1, 2, 3, 4, 5}},
        {0, 5, false, {0, 1, 2, 3, 4, 5}},
        {3, 3, false, {0, 1, 2, 3, 4, 5}},
        {1, 6, false, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        Tour t = identity_tour(m);
        // The delta is taken before the move so it can be checked against the cost change; it has
        // a value exactly when the move changes the tour.
        const auto delta = two_opt_delta(*t.order, c.i, c.j, m);
        const std::int64_t before = t.cost;
        auto r = apply_two_opt(t, c.i, c.j, m);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, c.changed) << c.i << "," << c.j;
        EXPECT_EQ(*t.order, c.order);
        EXPECT_EQ(delta.has_value(), c.changed);
        if (delta) {
            EXPECT_EQ(t.cost, before + *delta);
        }
        expect_consistent(t, m);
    }
    const Metric tiny = random_points(3, 1);
    Tour t3 = identity_tour(tiny);
    // On three nodes every reversal only mirrors the single possible cycle, so no 2-opt can change
    // the tour.
    EXPECT_FALSE(*apply_two_opt(t3, 0, 2, tiny));
}

TEST(TwoOpt, ChangesOnlyTheMovedTourOfASharedArray) {
    const Metric m = random_points(8, 5);
    const Tour original = identity_tour(m);
    Tour moved = original;
    // Copying a Tour shares its order array; this assert proves the two tours start on one array.
    ASSERT_EQ(moved.order.get(), original.order.get());
    ASSERT_TRUE(*apply_two_opt(moved, 1, 5, m));
    // The move copied the shared array before writing, so the original keeps the identity order
    // and still passes its cache check.
    EXPECT_NE(moved.order.get(), original.order.get());
    EXPECT_EQ(*original.order, (Order{0, 1, 2, 3, 4, 5, 6, 7}));
    expect_consistent(original, m);
    expect_consistent(moved, m);
    // A sole owner is changed in place.
    const auto* array = moved.order.get();
    ASSERT_TRUE(*apply_two_opt(moved, 1, 5, m));
    EXPECT_EQ(moved.order.get(), array);
}

TEST(TwoOpt, OverflowLeavesTheTourUnchanged) {
    const std::int64_t big = INT64_MAX / 2 + 1;
    // 4 nodes: edges 0-1 and 2-3 cost `big`, so their sum overflows.
    std::vector<std::int64_t> c{0, big, 1, 1, big, 0, 1, 1, 1, 1, 0, big, 1, 1, big, 0};
    const Metric m = std::move(metric_explicit(4, c, 1)).value();
    // The tour is assembled by hand with only order and position set, since its cycle cost, 2*big
    // + 2, does not fit in int64.
    Tour t;
    t.order = std::make_shared<Order>(Order{0, 1, 2, 3});
    t.position = std::make_shared<Order>(Order{0, 1, 2, 3});
    // The 2-opt at (0,2) removes edges 0-1 and 2-3, so both the delta and the move fail, and the
    // order is left as it was.
    EXPECT_FALSE(two_opt_delta(*t.order, 0, 2, m).has_value());
    auto r = apply_two_opt(t, 0, 2, m);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fmt_tsp_error(r.error()), "invalid TSP tour: 2-opt delta overflow");
    EXPECT_EQ(*t.order, (Order{0, 1, 2, 3}));
}

TEST(SegmentRelocation, MovesTheSegmentInFrontOfTheTarget) {
    const Metric m = random_points(6, 7);
    struct Case {
        std::size_t start, length, target;
        bool changed;
        Order order;
    };
    // apply_segment_relocation(start, length, target) lifts positions start..start+length-1 and
    // reinserts them in front of the node that stood at target, with target n meaning the end.
    // Moving the front segment to the end, or the last segment to the front, only rotates the
    // cycle, so those are refused along with a zero length, an overlong segment and a target past
    // n.
    const Case cases[] = {
        {1, 2, 4, true, {0, 3, 1, 2, 4, 5}},
        {1, 2, 6, true, {0, 3, 4, 5, 1, 2}},
        {2, 2, 0, true, {2, 3, 0, 1, 4, 5}},
        {1, 2, 2, false, {0, 1, 2, 3, 4, 5}},  // target inside the segment's span
        {1, 2, 3, false, {0, 1, 2, 3, 4, 5}},  // target at the segment's end
        {0, 2, 6, false, {0, 1, 2, 3, 4, 5}},
        {4, 2, 0, false, {0, 1, 2, 3, 4, 5}},
        {1, 0, 4, false, {0, 1, 2, 3, 4, 5}},
        {0, 5, 6, false, {0, 1, 2, 3, 4, 5}},  // length must stay below n - 1
        {1, 2, 7, false, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        Tour t = identity_tour(m);
        auto r = apply_segment_relocation(t, c.start, c.length, c.target, m);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, c.changed) << c.start << "," << c.length << "," << c.target;
        EXPECT_EQ(*t.order, c.order);
        expect_consistent(t, m);
    }
}

TEST(FourCutReorder, ReconnectsAsADCBE) {
    const Metric m = random_points(8, 9);
    struct Case {
        std::array<std::size_t, 4> cuts;
        bool changed;
        Order order;
    };
    // The cuts split the order into A up to cut0, then B, C and D ending at each following cut,
    // and E after cut3. For {0,2,4,6} that gives {0}, {1,2}, {3,4}, {5,6}, {7}, reconnected as A D
    // C B E. The refused cuts leave B a single node or E empty.
    const Case cases[] = {
        {{0, 2, 4, 6}, true, {0, 5, 6, 3, 4, 1, 2, 7}},
        {{0, 1, 4, 6}, false, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{0, 2, 4, 7}, false, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        Tour t = identity_tour(m);
        auto r = apply_four_cut_reorder(t, c.cuts, m);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, c.changed);
        EXPECT_EQ(*t.order, c.order);
        expect_consistent(t, m);
    }
    const Metric seven = random_points(7, 9);
    Tour t7 = identity_tour(seven);
    // With seven nodes these cuts leave D as the single node at position 5.
    EXPECT_FALSE(*apply_four_cut_reorder(t7, {0, 2, 4, 5}, seven));
}

TEST(SegmentMove, VariantsReverseTheTwoSegments) {
    const Metric m = random_points(7, 11);
    // Cuts {0,2,4} swap segments {1,2} and {3,4}. Bit 0 of the variant reverses the segment moved
    // to the front ({3,4}) and bit 1 reverses the other one.
    const Order expected[] = {
        {0, 3, 4, 1, 2, 5, 6},
        {0, 4, 3, 1, 2, 5, 6},
        {0, 3, 4, 2, 1, 5, 6},
        {0, 4, 3, 2, 1, 5, 6},
    };
    // The expected order is indexed by v % 4, so variants 4 to 7 must act exactly as 0 to 3.
    for (std::uint64_t v = 0; v < 8; ++v) {
        Tour t = identity_tour(m);
        auto r = apply_segment_move(t, {0, 2, 4}, v, m);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(*r);
        EXPECT_EQ(*t.order, expected[v % 4]) << "variant " << v;
        expect_consistent(t, m);
    }
    Tour t = identity_tour(m);
    // Refused: a one-node first segment, and on seven nodes a last cut at position n-1.
    EXPECT_FALSE(*apply_segment_move(t, {0, 1, 4}, 0, m));
    EXPECT_FALSE(*apply_segment_move(t, {0, 2, 6}, 0, m));
}

TEST(StructuralMove, DeltaAndCommitReportOverflow) {
    const std::int64_t big = INT64_MAX;
    // Edge 0-1 costs INT64_MAX. structural_move_delta takes the removed edges first and the added
    // edges second, so adding that edge twice overflows the sum.
    const Metric m = std::move(metric_explicit(3, {0, big, 1, big, 0, 1, 1, 1, 0}, 1)).value();
    const std::vector<EdgePair> two_big{{0, 1}, {0, 1}};
    const std::vector<EdgePair> none;
    auto sum = structural_move_delta(none, two_big, m);
    ASSERT_FALSE(sum.ok());
    EXPECT_EQ(fmt_tsp_error(sum.error()), "invalid TSP tour: structural move edge sum overflow");

    const Metric m2 = std::move(metric_explicit(3, {0, big, 0, big, 0, 0, 0, 0, 0}, 1)).value();
    const std::vector<EdgePair> one_big{{0, 1}};
    const std::vector<EdgePair> cheap{{0, 2}};
    // 0 - INT64_MAX fits; INT64_MAX - (-1) would not: use removed = big, added = 0 then check commit.
    auto delta = structural_move_delta(one_big, cheap, m2);
    ASSERT_TRUE(delta.ok());
    EXPECT_EQ(*delta, -big);

    Tour t;
    t.order = std::make_shared<Order>(Order{0, 1, 2});
    t.position = std::make_shared<Order>(Order{0, 1, 2});
    // A cost just above INT64_MIN plus a delta of -10 would fall below it, so the commit fails
    // with the old order kept.
    t.cost = INT64_MIN + 5;
    auto commit = commit_structural_move(t, Order{0, 2, 1}, -10, none, none);
    ASSERT_FALSE(commit.ok());
    EXPECT_EQ(fmt_tsp_error(commit.error()), "invalid TSP tour: structural move cost update overflow");
    EXPECT_EQ(*t.order, (Order{0, 1, 2}));
}

// Reference result for the kick tests: the identity order after a four-cut reorder at the given
// cuts, which fixes the order from n and the cuts alone.
Order after_four_cut(std::size_t n, std::array<std::size_t, 4> cuts) {
    const Metric m = random_points(n, 1);
    Tour t = identity_tour(m);
    EXPECT_TRUE(*apply_four_cut_reorder(t, cuts, m));
    return *t.order;
}

TEST(Kicks, DoubleBridgeCheckValues) {
    struct Case {
        std::uint64_t state;
        std::size_t n;
        std::array<std::size_t, 4> cuts;
        int draws;
    };
    // Check values: from each RNG state the kick must pick exactly these cuts and consume exactly
    // this many draws.
    const Case cases[] = {
        {kRngGolden, 16, {0, 7, 10, 13}, 4},
        {1, 100, {13, 42, 53, 96}, 4},
    };
    for (const auto& c : cases) {
        const Metric m = random_points(c.n, 1);
        Tour t = identity_tour(m);
        std::vector<KickEdgeRecord> records;
        std::uint64_t state = c.state;
        ASSERT_TRUE(double_bridge_kick(m, t, state, records));
        EXPECT_EQ(*t.order, after_four_cut(c.n, c.cuts));
        expect_consistent(t, m);
        ASSERT_EQ(records.size(), 1u);
        const std::uint64_t x = c.cuts[0], y = c.cuts[2];  // identity order: node = position
        // The record holds the node at the third cut, the edge key of the nodes at the first and
        // third cuts, the node at the first cut, and operator kind 4.
        EXPECT_EQ(records[0].first_key, y);
        EXPECT_EQ(records[0].second_key, edge_key(x, y));
        EXPECT_EQ(records[0].move_key, x);
        EXPECT_EQ(records[0].operator_kind, 4);
        // Replaying c.draws calls of rng_next from the starting state must land on the kick's
        // final state.
        std::uint64_t expected_state = c.state;
        for (int k = 0; k < c.draws; ++k) (void)rng_next(expected_state);
        EXPECT_EQ(state, expected_state);
    }
}

TEST(Kicks, DoubleBridgeNeedsEightNodes) {
    // Seven nodes is below the kick's minimum, so it returns false before drawing any cut.
    const Metric m = random_points(7, 1);
    Tour t = identity_tour(m);
    std::vector<KickEdgeRecord> records;
    std::uint64_t state = 99;
    EXPECT_FALSE(double_bridge_kick(m, t, state, records));
    EXPECT_EQ(state, 99u);  // no draw
    EXPECT_TRUE(records.empty());
}

TEST(Kicks, RandomSegmentCutsCheckValues) {
    struct Case {
        std::uint64_t state;
        std::size_t n;
        SegmentCuts cuts;
    };
    // Check values for random_segment_cuts, given as c1, c2, c3 and variant.
    const Case cases[] = {
        {kRngGolden, 10, {1, 3, 5, 1}},
        {1, 10, {0, 5, 7, 1}},
    };
    for (const auto& c : cases) {
        std::uint64_t state = c.state;
        const auto cuts = random_segment_cuts(c.n, state);
        ASSERT_TRUE(cuts.has_value());
        EXPECT_EQ(cuts->c1, c.cuts.c1);
        EXPECT_EQ(cuts->c2, c.cuts.c2);
        EXPECT_EQ(cuts->c3, c.cuts.c3);
        EXPECT_EQ(cuts->variant, c.cuts.variant);

        const Metric m = random_points(c.n, 2);
        Tour t = identity_tour(m);
        Tour expected = identity_tour(m);
        // The expected tour applies the drawn cuts directly, so the kick must equal
        // apply_segment_move at the cuts random_segment_cuts draws, and it must consume the same
        // draws.
        ASSERT_TRUE(*apply_segment_move(expected, {c.cuts.c1, c.cuts.c2, c.cuts.c3}, c.cuts.variant, m));
        std::vector<KickEdgeRecord> records;
        std::uint64_t kick_state = c.state;
        ASSERT_TRUE(random_segment_kick(m, t, kick_state, records));
        EXPECT_EQ(*t.order, *expected.order);
        EXPECT_EQ(kick_state, state);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].first_key, c.cuts.c3);
        EXPECT_EQ(records[0].move_key, c.cuts.c1);
    }
    // Five nodes cannot hold the cuts, so no cuts come back and the state is not advanced.
    std::uint64_t state = 5;
    EXPECT_FALSE(random_segment_cuts(5, state).has_value());
    EXPECT_EQ(state, 5u);
}

TEST(Kicks, RandomSegmentCutsGiveUpAfter32Attempts) {
    // With 6 nodes the draws range over 0..4 and only (0, 2, 4) is accepted.
    std::uint64_t state = 12345;
    int found = 0, none = 0;
    // Over 200 calls from one running state both outcomes have to occur, so the attempt limit is
    // really reached.
    for (int k = 0; k < 200; ++k) {
        std::uint64_t before = state;
        const auto cuts = random_segment_cuts(6, state);
        if (cuts) {
            ++found;
            EXPECT_EQ(cuts->c1, 0u);
            EXPECT_EQ(cuts->c2, 2u);
            EXPECT_EQ(cuts->c3, 4u);
        } else {
            ++none;
            std::uint64_t expected = before;
            // A failed call consumes 96 draws: 32 attempts of three draws each.
            for (int d = 0; d < 96; ++d) (void)rng_next(expected);
            EXPECT_EQ(state, expected);
        }
    }
    EXPECT_GT(found, 0);
    EXPECT_GT(none, 0);
}

// Every move and kick, applied at random, keeps positions, cost and hash equal
// to a full recomputation from the order.
TEST(Moves, RandomSequencesMatchFullRecomputation) {
    // Both metric kinds at several sizes. Each step picks one of six operations from the shared
    // stream s, so kicks also shift every position drawn after them.
    for (int variant = 0; variant < 2; ++variant) {
        for (std::size_t n : {6u, 9u, 13u, 40u}) {
            const Metric m = variant == 0 ? random_points(n, n) : random_matrix(n, n + 100);
            Tour t = identity_tour(m);
            std::uint64_t s = 777 + n;
            std::vector<KickEdgeRecord> records;
            for (int step = 0; step < 400; ++step) {
                const Tour before = t;
                const std::uint64_t kind = rng_draw(s, 6);
                auto pos = [&](std::size_t bound) { return static_cast<std::size_t>(rng_draw(s, bound)); };
                bool changed = false;
                switch (kind) {
                    // Arguments are drawn unsorted or, for the cut-based moves, sorted but
                    // possibly repeated, so refused inputs are mixed in with valid ones.
                    case 0: changed = *apply_two_opt(t, pos(n), pos(n), m); break;
                    case 1: changed = *apply_segment_relocation(t, pos(n), 1 + pos(n / 2), pos(n + 1), m); break;
                    case 2: {
                        std::array<std::size_t, 4> c{pos(n), pos(n), pos(n), pos(n)};
                        std::sort(c.begin(), c.end());
                        changed = *apply_four_cut_reorder(t, c, m);
                        break;
                    }
                    case 3: {
                        std::array<std::size_t, 3> c{pos(n), pos(n), pos(n)};
                        std::sort(c.begin(), c.end());
                        changed = *apply_segment_move(t, c, rng_draw(s, 4), m);
                        break;
                    }
                    case 4: changed = double_bridge_kick(m, t, s, records); break;
                    default: changed = random_segment_kick(m, t, s, records); break;
                }
                // tour_from_order recomputes cost, hash and positions from the order alone, giving
                // the reference for the incrementally kept caches.
                const auto full = tour_from_order(m, *t.order);
                ASSERT_TRUE(full.ok());
                ASSERT_EQ(t.cost, full->cost) << "kind " << kind << " step " << step;
                ASSERT_EQ(t.hash, full->hash) << "kind " << kind << " step " << step;
                ASSERT_EQ(*t.position, *full->position);
                if (!changed) {
                    ASSERT_EQ(*t.order, *before.order);
                    ASSERT_EQ(t.hash, before.hash);
                }
                // The copy taken before the move is untouched.
                ASSERT_TRUE(check_tour_caches(before, m).ok());
            }
        }
    }
}

// tour_order_make_mut returns a writable array and copies first only when another owner shares it.
// A sole owner is written in place; a shared one is split, so the other owner keeps its values.
TEST(CopyOnWrite, MakeMutCopiesOnlySharedArrays) {
    TourArray a = std::make_shared<Order>(Order{1, 2, 3});
    const auto* original = a.get();
    tour_order_make_mut(a)[0] = 9;
    EXPECT_EQ(a.get(), original);
    TourArray b = a;
    tour_order_make_mut(b)[0] = 7;
    EXPECT_NE(b.get(), a.get());
    EXPECT_EQ((*a)[0], 9u);
    EXPECT_EQ((*b)[0], 7u);
}

}  // namespace
}  // namespace trovane
