#include "candidate_graph/build_candidate_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "common/rng.hpp"

namespace trovane {
namespace {

Metric points2(std::vector<Point2> pts, std::int64_t scale = 1) {
    return std::move(metric_exact_2d(std::move(pts), scale)).value();
}

Metric line_metric(std::size_t n) {
    std::vector<Point2> pts;
    for (std::size_t i = 0; i < n; ++i) pts.push_back({static_cast<double>(i), 0.0});
    return points2(std::move(pts));
}

CandidateArtifact empty_artifact(std::uint64_t n) {
    CandidateArtifact a;
    a.dimension = n;
    for (std::uint64_t i = 0; i < n; ++i) a.rows.push_back(CandidateRow{std::nullopt, {}, i});
    return a;
}

CandidateGraphParams params(std::uint64_t narrow, std::uint64_t wide, std::uint64_t fill, std::uint64_t limit = 5000) {
    return CandidateGraphParams{narrow, wide, fill, limit, 1};
}

std::vector<std::uint64_t> neighbours(const ProblemInstance& inst, std::size_t node) {
    std::vector<std::uint64_t> out;
    for (const auto& e : (*inst.graph->lists)[node]) out.push_back(e.neighbour);
    return out;
}

std::string error_text(const TspResult<ProblemInstance>& r) { return r.ok() ? "ok" : fmt_tsp_error(r.error()); }

TEST(CandidateGraph, ErrorsInCheckOrder) {
    struct Case {
        std::string name;
        std::uint64_t metric_n;
        CandidateArtifact artifact;
        std::int64_t metric_scale;
        std::uint64_t limit;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"dimension", 5, empty_artifact(4), 1000, 5000,
                     "invalid KLS candidate file at line 1: candidate dimension 4 does not match metric dimension 5"});
    {
        CandidateArtifact a = empty_artifact(5);
        a.metric_scale = 1;
        cases.push_back({"scale", 5, a, 1000, 5000,
                         "invalid KLS candidate file at line 1: candidate metric scale 1 does not match instance "
                         "scale 1000"});
    }
    {
        CandidateArtifact a = empty_artifact(5);
        a.rows[2].candidates = {{2, 0}};
        cases.push_back({"self candidate", 5, a, 1, 5000,
                         "invalid KLS candidate file at line 4: invalid candidate 3 for node 3"});
    }
    {
        // An invalid Dad in an earlier row is reported after any invalid candidate.
        CandidateArtifact a = empty_artifact(5);
        a.rows[0].dad = 9;
        a.rows[3].candidates = {{1, 0}, {5, 0}};
        cases.push_back({"candidate outside", 5, a, 1, 5000,
                         "invalid KLS candidate file at line 5: invalid candidate 6 for node 4"});
    }
    {
        CandidateArtifact a = empty_artifact(5);
        a.rows[1].dad = 7;
        cases.push_back({"dad outside", 5, a, 1, 5000,
                         "invalid KLS candidate file at line 3: Dad 8 is outside the instance"});
    }
    {
        // Above the exact-fill limit an explicit metric gets no fill: node 4
        // has no KLS row entries, no Dad and is nobody's Dad.
        CandidateArtifact a = empty_artifact(6);
        for (std::uint64_t i = 0; i < 6; ++i) {
            if (i != 4) a.rows[i].candidates = {{(i + 1) % 6 == 4 ? 5 : (i + 1) % 6, 0}};
        }
        cases.push_back({"no candidates", 6, a, 0, 4, "unsupported TSP input: node 4 has no candidate edges"});
    }
    for (auto& c : cases) {
        Metric m;
        if (c.metric_scale == 0) {
            std::vector<std::int64_t> costs(c.metric_n * c.metric_n, 1);
            for (std::uint64_t i = 0; i < c.metric_n; ++i) costs[i * c.metric_n + i] = 0;
            m = std::move(metric_explicit(c.metric_n, costs, 1)).value();
        } else {
            std::vector<Point2> pts;
            for (std::uint64_t i = 0; i < c.metric_n; ++i) pts.push_back({double(i), double(i * i)});
            m = points2(pts, c.metric_scale);
        }
        auto r = build_candidate_graph(std::move(m), c.artifact, params(4, 8, 3, c.limit));
        EXPECT_EQ(error_text(r), c.error) << c.name;
    }
}

TEST(CandidateGraph, ArtifactWithoutScalePassesTheScaleCheck) {
    CandidateArtifact a = empty_artifact(4);
    auto r = build_candidate_graph(points2({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1000), a, params(2, 3, 2));
    EXPECT_TRUE(r.ok()) << error_text(r);
}

TEST(CandidateGraph, MergesSourcesIntoOneEntry) {
    // KLS proposes 0-3 with alpha 7 at rank 3; the exact fill proposes it at rank 0.
    const Metric m = line_metric(5);
    CandidateArtifact a = empty_artifact(5);
    a.rows[0].candidates = {{4, 1}, {2, 3}, {1, 5}, {3, 7}};
    a.rows[0].dad = 1;
    a.rows[3].candidates = {{0, 9}};
    a.rows[3].dad = 2;
    auto r = build_candidate_graph(m, a, params(4, 4, 1));
    ASSERT_TRUE(r.ok()) << error_text(r);
    // Node 3: its own KLS entry (0, alpha 9), dad edge to 2, fill nearest = 2.
    const auto& list3 = (*r->graph->lists)[3];
    const CandidateEdge* to0 = nullptr;
    const CandidateEdge* to2 = nullptr;
    for (const auto& e : list3) {
        if (e.neighbour == 0) to0 = &e;
        if (e.neighbour == 2) to2 = &e;
    }
    ASSERT_NE(to2, nullptr);
    EXPECT_EQ(to2->alpha, 0);
    EXPECT_EQ(to2->sources, kSourceDad | kSourceNearest);
    ASSERT_NE(to0, nullptr);
    EXPECT_EQ(to0->alpha, 9);
    EXPECT_EQ(to0->sources, kSourceKls);

    // Node 0 with fill 3 sees 1, 2, 3 by the fill: edge 0-3 ends with alpha 7, rank 0, sources 5.
    auto r3 = build_candidate_graph(m, a, params(4, 4, 3));
    ASSERT_TRUE(r3.ok());
    bool found = false;
    for (const auto& e : (*r3->graph->lists)[0]) {
        if (e.neighbour != 3) continue;
        found = true;
        EXPECT_EQ(e.alpha, 7);
        EXPECT_EQ(e.sources, kSourceKls | kSourceNearest);
        EXPECT_EQ(e.rank, 2u);  // the fill's rank beats KLS's rank 3
    }
    EXPECT_TRUE(found);
    // Candidate order for node 0: alpha 0 (dad 1), then KLS by alpha: 4 (1), 2 (3), 3 (7) -> 1 merges the dad edge.
    EXPECT_EQ(neighbours(*r3, 0), (std::vector<std::uint64_t>{1, 4, 2, 3}));
}

TEST(CandidateGraph, MergeRuleIsOrderIndependent) {
    const CandidateEdge a{7, 3, 10, 3, kSourceKls};
    const CandidateEdge b{std::nullopt, 3, 10, 0, kSourceNearest};
    const CandidateEdge c{2, 3, 10, 5, kSourceDad};
    CandidateEdge x = a, y = c;
    merge_candidate_edge(x, b);
    merge_candidate_edge(x, c);
    merge_candidate_edge(y, b);
    merge_candidate_edge(y, a);
    for (const CandidateEdge* e : {&x, &y}) {
        EXPECT_EQ(e->alpha, 2);
        EXPECT_EQ(e->rank, 0u);
        EXPECT_EQ(e->sources, kSourceKls | kSourceDad | kSourceNearest);
    }
    CandidateEdge none{std::nullopt, 1, 5, 4, kSourceWindow};
    merge_candidate_edge(none, CandidateEdge{std::nullopt, 1, 5, 6, kSourceNearest});
    EXPECT_FALSE(none.alpha.has_value());
    EXPECT_EQ(none.rank, 4u);
}

TEST(CandidateGraph, CandidateOrderComparesFieldByField) {
    struct Case {
        CandidateEdge x, y;
        bool less;
    };
    const Case cases[] = {
        {{5, 9, 9, 9, kSourceWindow}, {std::nullopt, 1, 1, 0, kSourceKls}, true},  // alpha present first
        {{-1, 9, 9, 9, kSourceKls}, {2, 1, 1, 0, kSourceKls}, true},               // alpha ascending
        {{std::nullopt, 9, 9, 9, kSourceKls | kSourceWindow}, {std::nullopt, 1, 1, 0, kSourceDad}, true},
        {{std::nullopt, 9, 9, 9, kSourceNearest}, {std::nullopt, 1, 1, 0, kSourceWindow}, true},
        {{std::nullopt, 9, 9, 9, kSourceWindow}, {std::nullopt, 1, 1, 0, kSourceTourNeighbour}, true},
        {{std::nullopt, 9, 9, 1, kSourceWindow}, {std::nullopt, 1, 1, 2, kSourceWindow}, true},  // rank
        {{std::nullopt, 9, 1, 2, kSourceWindow}, {std::nullopt, 1, 2, 2, kSourceWindow}, true},  // cost
        {{std::nullopt, 1, 2, 2, kSourceWindow}, {std::nullopt, 9, 2, 2, kSourceWindow}, true},  // neighbour
        {{std::nullopt, 1, 2, 2, kSourceWindow}, {std::nullopt, 1, 2, 2, kSourceWindow}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_candidate_edges(c.x, c.y), c.less);
        if (c.less) {
            EXPECT_FALSE(compare_candidate_edges(c.y, c.x));
        }
    }
}

TEST(CandidateGraph, WidthsAreClamped) {
    const Metric m = line_metric(10);
    auto r = build_candidate_graph(m, empty_artifact(10), params(0, 32, 32));
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(r->graph->narrow_width, 1u);
    EXPECT_EQ(r->graph->wide_width, 9u);
    for (const auto& list : *r->graph->lists) EXPECT_EQ(list.size(), 9u);
    auto narrow = build_candidate_graph(m, empty_artifact(10), params(6, 2, 4));
    ASSERT_TRUE(narrow.ok());
    EXPECT_EQ(narrow->graph->narrow_width, 6u);
    EXPECT_EQ(narrow->graph->wide_width, 6u);  // wide is at least narrow
    EXPECT_EQ((*narrow->graph->lists)[0].size(), 4u);  // only the fill's four entries exist
}

TEST(CandidateGraph, ExactFillTakesNearestWithTiesToSmallerIndexAndBound) {
    // Square of side 1000, scale 1: each node's two cheapest edges cost 1000.
    const Metric square = points2({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}});
    auto r = build_candidate_graph(square, empty_artifact(4), params(2, 3, 3));
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(r->graph->lower_bound, 4000);
    EXPECT_FALSE(r->lower_bound.has_value());
    EXPECT_EQ(neighbours(*r, 0), (std::vector<std::uint64_t>{1, 3, 2}));
    EXPECT_EQ(neighbours(*r, 2), (std::vector<std::uint64_t>{1, 3, 0}));
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& e = (*r->graph->lists)[0][k];
        EXPECT_EQ(e.rank, k);
        EXPECT_EQ(e.sources, kSourceNearest);
        EXPECT_FALSE(e.alpha.has_value());
    }
    // Points 0, 1, 2, 4 on a line: S = (1+2) + (1+1) + (1+2) + (2+3) = 13, bound 7 (half rounded up).
    const Metric odd = points2({{0, 0}, {1, 0}, {2, 0}, {4, 0}});
    auto ro = build_candidate_graph(odd, empty_artifact(4), params(2, 2, 2));
    ASSERT_TRUE(ro.ok());
    EXPECT_EQ(ro->graph->lower_bound, 7);
}

TEST(CandidateGraph, LowerBoundOnlyFromTheExactFillWithTwoOrMoreNeighbours) {
    const Metric square = points2({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}});
    struct Case {
        std::uint64_t fill, limit;
        std::optional<std::int64_t> bound;
    };
    const Case cases[] = {{0, 5000, std::nullopt}, {1, 5000, std::nullopt}, {2, 5000, 4000}, {2, 3, std::nullopt}};
    for (const auto& c : cases) {
        auto r = build_candidate_graph(square, empty_artifact(4), params(2, 3, c.fill, c.limit));
        if (c.fill == 0) {
            EXPECT_EQ(error_text(r), "unsupported TSP input: node 0 has no candidate edges");
            continue;
        }
        ASSERT_TRUE(r.ok()) << error_text(r);
        EXPECT_EQ(r->graph->lower_bound, c.bound) << c.fill << "," << c.limit;
    }
}

// The fill is exact up to and including the limit (a limit below 4 counts
// as 3) and windowed (or absent, for an explicit matrix) one node above it.
TEST(CandidateGraph, ExactFillUpToAndIncludingTheLimit) {
    struct Case {
        std::uint64_t limit;  // as given
        std::uint64_t n;
        bool exact;
    };
    const Case cases[] = {
        {0, 3, true},  {0, 4, false}, {2, 3, true},  {2, 4, false}, {3, 3, true}, {3, 4, false},
        {4, 3, true},  {4, 4, true},  {4, 5, false}, {5, 4, true},  {5, 5, true}, {5, 6, false},
        {7, 6, true},  {7, 7, true},  {7, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", n " + std::to_string(c.n));
        std::vector<Point2> pts;
        for (std::uint64_t i = 0; i < c.n; ++i) pts.push_back({double(i * i), double(i % 2)});
        auto r = build_candidate_graph(points2(pts), empty_artifact(c.n), params(2, 2, 2, c.limit));
        ASSERT_TRUE(r.ok()) << error_text(r);
        EXPECT_EQ(r->graph->lower_bound.has_value(), c.exact);
        for (const auto& list : *r->graph->lists) {
            for (const auto& e : list) EXPECT_EQ(e.sources, c.exact ? kSourceNearest : kSourceWindow);
        }

        std::vector<std::int64_t> costs(c.n * c.n, 1);
        for (std::uint64_t i = 0; i < c.n; ++i) costs[i * c.n + i] = 0;
        auto e = build_candidate_graph(std::move(metric_explicit(c.n, costs, 1)).value(), empty_artifact(c.n),
                                       params(2, 2, 2, c.limit));
        EXPECT_EQ(error_text(e), c.exact ? "ok" : "unsupported TSP input: node 0 has no candidate edges");
    }
}

TEST(CandidateGraph, CoordinateWindowsAboveTheExactLimit) {
    // Six points on the x axis; y ties order by index, so both axes give the
    // same windows (w = max(fill, 2) = 2).
    const Metric m = line_metric(6);
    auto r = build_candidate_graph(m, empty_artifact(6), params(3, 5, 1, 4));
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_FALSE(r->graph->lower_bound.has_value());
    EXPECT_EQ(neighbours(*r, 0), (std::vector<std::uint64_t>{1, 2}));
    // Node 3 is proposed 1 (rank 0 from node 1's window), 5 (rank 0 from its own),
    // 2 and 4 (rank 1): rank, then cost, then neighbour.
    EXPECT_EQ(neighbours(*r, 3), (std::vector<std::uint64_t>{1, 5, 2, 4}));
    std::vector<std::uint64_t> ranks;
    for (const auto& e : (*r->graph->lists)[3]) {
        ranks.push_back(e.rank);
        EXPECT_EQ(e.sources, kSourceWindow);
    }
    EXPECT_EQ(ranks, (std::vector<std::uint64_t>{0, 0, 1, 1}));

    // An explicit metric above the limit gets no fill at all.
    std::vector<std::int64_t> costs(36, 1);
    for (int i = 0; i < 6; ++i) costs[i * 7] = 0;
    auto e = build_candidate_graph(std::move(metric_explicit(6, costs, 1)).value(), empty_artifact(6),
                                   params(3, 5, 1, 4));
    EXPECT_EQ(error_text(e), "unsupported TSP input: node 0 has no candidate edges");
}

// The windows as literally described: every position's window proposes each
// member to the node at that position and that node to the member, both with
// the member's offset; all proposals are merged per node.
std::vector<std::vector<CandidateEdge>> reference_windows(const Metric& m, const std::vector<Point2>& pts,
                                                         std::uint64_t w, std::uint64_t wide) {
    const std::size_t n = pts.size();
    std::vector<std::map<std::uint64_t, CandidateEdge>> maps(n);
    auto merge = [&maps](std::uint64_t at, const CandidateEdge& e) {
        auto [it, inserted] = maps[at].emplace(e.neighbour, e);
        if (!inserted) merge_candidate_edge(it->second, e);
    };
    for (int axis = 0; axis < 2; ++axis) {
        std::vector<std::uint64_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
            const double x = axis == 0 ? pts[a].x : pts[a].y;
            const double y = axis == 0 ? pts[b].x : pts[b].y;
            return x < y;
        });
        for (std::size_t p = 0; p < n; ++p) {
            const std::size_t first = p >= w ? p - w : 0;
            const std::size_t end = std::min<std::size_t>(p + w + 1, n);
            for (std::size_t q = first; q < end; ++q) {
                if (q == p) continue;
                const std::uint64_t u = order[p], v = order[q];
                const std::int64_t cost = metric_cost(m, u, v);
                merge(u, CandidateEdge{std::nullopt, v, cost, q - first, kSourceWindow});
                merge(v, CandidateEdge{std::nullopt, u, cost, q - first, kSourceWindow});
            }
        }
    }
    std::vector<std::vector<CandidateEdge>> lists(n);
    for (std::size_t r = 0; r < n; ++r) {
        for (const auto& [key, e] : maps[r]) lists[r].push_back(e);
        std::sort(lists[r].begin(), lists[r].end(), compare_candidate_edges);
        if (lists[r].size() > wide) lists[r].resize(wide);
        for (std::size_t k = 0; k < lists[r].size(); ++k) lists[r][k].rank = std::min<std::uint64_t>(lists[r][k].rank, k);
    }
    return lists;
}

TEST(CandidateGraph, WindowsMatchTheLiteralConstructionOnRandomPoints) {
    std::uint64_t s = 2024;
    struct Case {
        std::size_t n;
        std::vector<std::uint64_t> fills;
    };
    // The largest is built in stretches on several threads.
    const std::vector<Case> cases = {{7, {1, 3, 8}}, {30, {1, 3, 8}}, {200, {1, 3, 8}}, {40000, {3}}};
    for (const Case& c : cases) {
        const std::size_t n = c.n;
        std::vector<Point2> pts;
        for (std::size_t i = 0; i < n; ++i) {
            // Few distinct values, so equal coordinates (ties by index) are common.
            pts.push_back({static_cast<double>(rng_draw(s, 20)), static_cast<double>(rng_draw(s, 20))});
        }
        const Metric m = points2(pts);
        for (std::uint64_t fill : c.fills) {
            const std::uint64_t wide = std::min<std::uint64_t>(10, n - 1);
            auto r = build_candidate_graph(m, empty_artifact(n), params(2, wide, fill, 4));
            ASSERT_TRUE(r.ok()) << error_text(r);
            const auto expected = reference_windows(m, pts, std::max<std::uint64_t>(fill, 2), wide);
            for (std::size_t node = 0; node < n; ++node) {
                const auto& got = (*r->graph->lists)[node];
                ASSERT_EQ(got.size(), expected[node].size()) << "n " << n << " node " << node;
                for (std::size_t k = 0; k < got.size(); ++k) {
                    EXPECT_EQ(got[k].neighbour, expected[node][k].neighbour);
                    EXPECT_EQ(got[k].rank, expected[node][k].rank);
                    EXPECT_EQ(got[k].cost, expected[node][k].cost);
                    EXPECT_EQ(got[k].sources, kSourceWindow);
                }
            }
        }
    }
}

TEST(CandidateGraph, LowestNodeWithoutCandidatesIsReportedOnLargeInstances) {
    // Large enough to be built in stretches: the failing nodes lie in
    // different stretches, the later one first in the artifact's rows.
    const std::uint64_t n = 40000;
    CandidateArtifact a = empty_artifact(n);
    for (std::uint64_t i = 0; i < n; ++i) a.rows[i].candidates = {{(i + 1) % n, 0}};
    a.rows[39000].candidates.clear();
    a.rows[19000].candidates.clear();
    const auto r = build_candidate_graph(line_metric(n), a, params(1, 2, 0));
    EXPECT_EQ(error_text(r), "unsupported TSP input: node 19000 has no candidate edges");
}

TEST(CandidateGraph, WindowsSortEachAxisByTotalOrder) {
    // Under the total order -0.0 comes before +0.0: x order is 2, 1, 0, 3, 4
    // (not 2, 0, 1, ... as equal keys tied by index would give). y order is 4, 3, 2, 1, 0.
    const Metric m2 = points2({{0.0, 50}, {-0.0, 40}, {-1, 30}, {10, 20}, {20, 10}});
    auto r = build_candidate_graph(m2, empty_artifact(5), params(1, 4, 1, 4));
    ASSERT_TRUE(r.ok()) << error_text(r);
    auto n4 = neighbours(*r, 4);
    std::sort(n4.begin(), n4.end());
    EXPECT_EQ(n4, (std::vector<std::uint64_t>{0, 2, 3}));

    auto m3 = metric_exact_3d({{0, 0, 0}, {1, 0, 100}, {2, 0, 200}, {3, 0, 1}, {4, 0, 2}}, 1);
    ASSERT_TRUE(m3.ok());
    auto r3 = build_candidate_graph(std::move(m3).value(), empty_artifact(5), params(1, 4, 1, 4));
    ASSERT_TRUE(r3.ok());
    // On z, node 0's window holds 3 and 4 (z = 1, 2), on x it holds 1 and 2.
    auto n0 = neighbours(*r3, 0);
    std::sort(n0.begin(), n0.end());
    EXPECT_EQ(n0, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST(CandidateGraph, RanksAreLoweredToFinalPositions) {
    const Metric m = line_metric(8);
    CandidateArtifact a = empty_artifact(8);
    a.rows[0].candidates = {{7, 0}, {6, 0}, {5, 0}, {4, 0}};  // equal alphas: ranks 0..3 decide
    a.rows[1].candidates = {{7, 10}, {6, 1}};                 // alpha decides: 6 (rank 1) moves to position 0
    for (std::uint64_t i = 2; i < 8; ++i) a.rows[i].candidates = {{0, 100}};
    auto r = build_candidate_graph(m, a, params(2, 6, 0));
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(neighbours(*r, 0), (std::vector<std::uint64_t>{7, 6, 5, 4}));
    EXPECT_EQ(neighbours(*r, 1), (std::vector<std::uint64_t>{6, 7}));
    EXPECT_EQ((*r->graph->lists)[1][0].rank, 0u);
    EXPECT_EQ((*r->graph->lists)[1][1].rank, 0u);
    a.rows[2].candidates.clear();
    auto r2 = build_candidate_graph(m, a, params(1, 1, 0));
    EXPECT_EQ(error_text(r2), "unsupported TSP input: node 2 has no candidate edges");
}

TEST(CandidateGraph, FingerprintCoversMetricGraphAndTexts) {
    auto build = [](double x, std::optional<std::string> backend, std::uint64_t wide) {
        CandidateArtifact a = empty_artifact(5);
        a.backend = backend;
        a.candidate_set_type = "ALPHA";
        a.rows[0].dad = 1;
        return std::move(build_candidate_graph(
                             std::move(metric_exact_2d({{x, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 2}}, 1)).value(), a,
                             params(2, wide, 2)))
            .value();
    };
    const auto base = build(0, "KLS_1_0_0_FFI", 3);
    EXPECT_EQ(base.fingerprint, build(0, "KLS_1_0_0_FFI", 3).fingerprint);
    EXPECT_EQ(base.bound_fingerprint, base.fingerprint);
    EXPECT_EQ(base.graph->backend, "KLS_1_0_0_FFI");
    EXPECT_EQ(base.graph->candidate_set_type, "ALPHA");
    EXPECT_EQ((*base.graph->dads)[0], 1u);
    EXPECT_NE(base.fingerprint, build(0.5, "KLS_1_0_0_FFI", 3).fingerprint);
    EXPECT_NE(base.fingerprint, build(0, std::nullopt, 3).fingerprint);
    EXPECT_NE(base.fingerprint, build(0, "KLS_1_0_0_FFI", 4).fingerprint);
    EXPECT_EQ(metric_dimension(*base.metric), 5u);
}

TEST(CandidateGraph, ListsAndFingerprintCheckValue) {
    // Right triangle 3-4-5 (scale 1): KLS gives 0 the candidate 2 (alpha 5)
    // and the Dad 1; the exact fill of width 2 adds every other node.
    CandidateArtifact a = empty_artifact(3);
    a.rows[0].dad = 1;
    a.rows[0].candidates = {{2, 5}};
    a.candidate_set_type = "ALPHA";
    a.backend = "KLS_1_0_0_FFI";
    auto r = build_candidate_graph(points2({{0, 0}, {3, 0}, {0, 4}}), a, params(1, 2, 2));
    ASSERT_TRUE(r.ok()) << error_text(r);
    struct Entry {
        std::uint64_t neighbour;
        std::int64_t cost;
        std::optional<std::int64_t> alpha;
        std::uint64_t rank;
        std::uint16_t sources;
    };
    const std::vector<std::vector<Entry>> expected = {
        {{1, 3, 0, 0, kSourceDad | kSourceNearest}, {2, 4, 5, 0, kSourceKls | kSourceNearest}},
        {{0, 3, 0, 0, kSourceDad | kSourceNearest}, {2, 5, std::nullopt, 1, kSourceNearest}},
        {{0, 4, std::nullopt, 0, kSourceNearest}, {1, 5, std::nullopt, 1, kSourceNearest}},
    };
    for (std::size_t node = 0; node < expected.size(); ++node) {
        const auto& got = (*r->graph->lists)[node];
        ASSERT_EQ(got.size(), expected[node].size()) << node;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].neighbour, expected[node][k].neighbour) << node << "/" << k;
            EXPECT_EQ(got[k].cost, expected[node][k].cost) << node << "/" << k;
            EXPECT_EQ(got[k].alpha, expected[node][k].alpha) << node << "/" << k;
            EXPECT_EQ(got[k].rank, expected[node][k].rank) << node << "/" << k;
            EXPECT_EQ(got[k].sources, expected[node][k].sources) << node << "/" << k;
        }
    }
    EXPECT_EQ(r->graph->lower_bound, 12);  // ceil(((3 + 4) + (3 + 5) + (4 + 5)) / 2)
    // FNV-1a words of the metric (rotated left by 19) XOR those of the graph,
    // computed independently from the word layout.
    EXPECT_EQ(r->fingerprint, 0x87F4774C4BE892D7ULL);
}

}  // namespace
}  // namespace trovane
