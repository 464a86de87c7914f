// Penalty functions on small instances whose penalties are counted by hand:
// one table of tours per variant family, plus the early-stop protocol.
#include <cstdint>
#include <string>
#include <vector>

#include "variants_fixture.hpp"

namespace kls::variants_test {
namespace {

struct Case {
    std::vector<int> tour;  // problem nodes from the depot
    std::int64_t penalty;
};

class PenaltyTest : public VariantTest {
protected:
    void ExpectPenalties(const std::vector<Case>& cases, bool doubled) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.tour));
            if (doubled)
                SetTwinTour(c.tour);
            else
                SetTour(c.tour);
            EXPECT_EQ(Penalty(), c.penalty);
        }
    }
};

// Depot 1 and four customers; two vehicles of capacity 10 give depot copy 6.
const std::string kCvrp =
    "NAME: cvrp\nTYPE: CVRP\nDIMENSION: 5\nCAPACITY: 10\nVEHICLES: 2\nEDGE_WEIGHT_TYPE: EUC_2D\n"
    "NODE_COORD_SECTION\n1 0 0\n2 3 0\n3 6 0\n4 0 4\n5 0 8\n"
    "DEMAND_SECTION\n1 0\n2 6\n3 6\n4 3\n5 3\nDEPOT_SECTION\n1\n-1\nEOF\n";

TEST_F(PenaltyTest, CapacitatedRoutes) {
    ASSERT_EQ(Load(kCvrp), "");
    ASSERT_EQ(Dimension, 6);
    ASSERT_EQ(PenaltyFn, &Penalty_CVRP);
    ExpectPenalties({
                        {{1, 2, 4, 6, 3, 5}, 0},  // 9 and 9
                        {{1, 2, 3, 6, 4, 5}, 2},  // 12 and 6
                        {{1, 2, 3, 4, 6, 5}, 5},  // 15 and 3
                        {{1, 2, 3, 4, 5, 6}, 9},  // 18, and an empty route below MTSP_MIN_SIZE 1
                    },
                    false);
}

TEST_F(PenaltyTest, EarlyStopDecidesLikeTheFullValue) {
    ASSERT_EQ(Load(kCvrp), "");
    SetTour({1, 2, 3, 4, 5, 6});  // full penalty 9
    struct Stop {
        std::int64_t current, gain, expected;
    };
    for (const Stop& s : std::vector<Stop>{{3, 1, 4}, {3, 0, 3}, {9, 1, 9}, {100, 1, 9}}) {
        CurrentPenalty = s.current;
        MoveGain = s.gain;
        EXPECT_EQ(PenaltyFn(), s.expected) << s.current << " " << s.gain;
    }
    CurrentPenalty = 8;
    MoveGain = 1;
    EXPECT_GT(PenaltyFn(), CurrentPenalty);  // again from the route where it stopped
    EXPECT_EQ(Penalty(), 9);
}

TEST_F(PenaltyTest, MultiSalesmanObjectives) {
    // Depot (0,0); customers on the axes; depot copy 6.
    const std::string text = "TYPE: TSP\nDIMENSION: 5\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                             "NODE_COORD_SECTION\n1 0 0\n2 3 0\n3 6 0\n4 0 4\n5 0 8\nEOF\n";
    struct Objective {
        std::string name;
        PenaltyFunction fn;
        std::vector<Case> cases;
    };
    const std::vector<Objective> objectives = {
        // Route lengths 12 | 16 and 17 | 16.
        {"MINMAX", &Penalty_MTSP_MINMAX, {{{1, 2, 3, 6, 4, 5}, 16}, {{1, 2, 3, 4, 6, 5}, 17}}},
        // Steps between depot nodes.
        {"MINMAX_SIZE", &Penalty_MTSP_MINMAX_SIZE, {{{1, 2, 3, 6, 4, 5}, 3}, {{1, 2, 3, 4, 6, 5}, 4}}},
        // MTSP_MAX_SIZE 2: sizes 2|2, 3|1 and 4|0 (the empty route is below the minimum 1).
        {"MINSUM",
         &Penalty_MTSP_MINSUM,
         {{{1, 2, 3, 6, 4, 5}, 0}, {{1, 2, 3, 4, 6, 5}, 1}, {{1, 2, 3, 4, 5, 6}, 3}}},
    };
    for (const Objective& o : objectives) {
        SCOPED_TRACE(o.name);
        ASSERT_EQ(Load(text, "SALESMEN = 2\nMTSP_MAX_SIZE = 2\nMTSP_OBJECTIVE = " + o.name + "\n"), "");
        ASSERT_EQ(PenaltyFn, o.fn);
        ExpectPenalties(o.cases, false);
    }
}

TEST_F(PenaltyTest, ColouredRoutes) {
    const std::string text = "TYPE: CTSP\nDIMENSION: 5\nSALESMEN: 2\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                             "NODE_COORD_SECTION\n1 0 0\n2 3 0\n3 6 0\n4 0 4\n5 0 8\n"
                             "CTSP_SET_SECTION\n1 2 3 -1\n2 4 5 -1\nEOF\n";
    ASSERT_EQ(Load(text), "");
    ASSERT_EQ(PenaltyFn, &Penalty_CTSP);
    ExpectPenalties({{{1, 2, 3, 6, 4, 5}, 0}, {{1, 2, 4, 6, 3, 5}, 2}, {{1, 4, 2, 6, 5, 3}, 2}}, false);
}

TEST_F(PenaltyTest, TimeWindowsAndMakespan) {
    // Every arc takes 10; node 3 closes at 15, node 2 opens at 50.
    const std::string text = "TYPE: TSPTW\nDIMENSION: 4\n" + Matrix(Uniform(4, 10)) +
                             "TIME_WINDOW_SECTION\n1 0 1000\n2 0 100\n3 0 15\n4 0 100\nEOF\n";
    ASSERT_EQ(Load(text), "");
    ASSERT_EQ(PenaltyFn, &Penalty_TSPTW);
    ExpectPenalties({{{1, 3, 2, 4}, 0}, {{1, 2, 3, 4}, 5}, {{1, 2, 4, 3}, 15}}, true);
    SetTwinTour({1, 3, 2, 4});
    EXPECT_EQ(TSPTW_Makespan(), 40);

    const std::string waiting = "TYPE: TSPTW\nDIMENSION: 4\n" + Matrix(Uniform(4, 10)) +
                                "TIME_WINDOW_SECTION\n1 0 1000\n2 50 100\n3 0 15\n4 0 100\nEOF\n";
    ASSERT_EQ(Load(waiting), "");
    SetTwinTour({1, 3, 2, 4});
    EXPECT_EQ(TSPTW_Makespan(), 70);  // waits at node 2 until 50
    EXPECT_EQ(Penalty(), 0);
}

// Node 2 is picked up for delivery at 4, node 3 for delivery at 5.
std::string PickupDelivery(const std::string& type) {
    return "TYPE: " + type + "\nDIMENSION: 5\n" + Matrix(Uniform(5, 1)) +
           "PICKUP_AND_DELIVERY_SECTION\n1 0 0 1000 0 0 0\n2 1 0 1000 0 0 4\n3 1 0 1000 0 0 5\n"
           "4 -1 0 1000 0 2 0\n5 -1 0 1000 0 3 0\nEOF\n";
}

TEST_F(PenaltyTest, PickupAndDeliveryOrders) {
    struct Family {
        std::string type;
        PenaltyFunction fn;
        std::vector<Case> cases;
    };
    const std::vector<Family> families = {
        {"PDTSP", &Penalty_PDTSP, {{{1, 2, 3, 4, 5}, 0}, {{1, 2, 3, 5, 4}, 0}, {{1, 4, 2, 3, 5}, 1}, {{1, 4, 5, 2, 3}, 2}}},
        // First in, first out.
        {"PDTSPF", &Penalty_PDTSPF, {{{1, 2, 3, 4, 5}, 0}, {{1, 2, 3, 5, 4}, 2}, {{1, 4, 2, 3, 5}, 3}}},
        // Last in, first out.
        {"PDTSPL", &Penalty_PDTSPL, {{{1, 2, 3, 4, 5}, 2}, {{1, 2, 3, 5, 4}, 0}, {{1, 4, 2, 3, 5}, 2}}},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.type);
        ASSERT_EQ(Load(PickupDelivery(f.type)), "");
        ASSERT_EQ(PenaltyFn, f.fn);
        ExpectPenalties(f.cases, true);
    }
}

TEST_F(PenaltyTest, LoadsAlongTheTour) {
    struct Family {
        std::string text;
        PenaltyFunction fn;
        std::vector<Case> cases;
    };
    const std::vector<Family> families = {
        // One commodity, capacity 3: prefix loads 0 2 4 2 0 exceed the span 3 three times.
        {"TYPE: 1-PDTSP\nDIMENSION: 5\nCAPACITY: 3\n" + Matrix(Uniform(5, 1)) +
             "DEMAND_SECTION\n1 0\n2 2\n3 2\n4 -2\n5 -2\nEOF\n",
         &Penalty_OnePDTSP,
         {{{1, 2, 4, 3, 5}, 0}, {{1, 2, 3, 4, 5}, 3}, {{1, 2, 3, 5, 4}, 3}}},
        // Draft limits: the load 3 falls by one per node.
        {"TYPE: TSPDL\nDIMENSION: 4\n" + Matrix(Uniform(4, 1)) +
             "DEMAND_SECTION\n1 0\n2 1\n3 1\n4 1\nDRAFT_LIMIT_SECTION\n1 3\n2 3\n3 1\n4 3\nEOF\n",
         &Penalty_TSPDL,
         {{{1, 2, 4, 3}, 0}, {{1, 2, 3, 4}, 1}, {{1, 3, 2, 4}, 2}}},
    };
    for (const Family& f : families) {
        ASSERT_EQ(Load(f.text), "");
        ASSERT_EQ(PenaltyFn, f.fn);
        ExpectPenalties(f.cases, true);
    }
}

TEST_F(PenaltyTest, Precedences) {
    // The -1 entry in row 3, column 2: node 2 must come before node 3;
    // node 4 must be last.
    const std::string text = "TYPE: SOP\nDIMENSION: 4\nEDGE_WEIGHT_TYPE: EXPLICIT\n"
                             "EDGE_WEIGHT_FORMAT: FULL_MATRIX\nEDGE_WEIGHT_SECTION\n4\n"
                             "0 1 1 1\n1 0 1 1\n1 -1 0 1\n1 1 1 0\nEOF\n";
    ASSERT_EQ(Load(text), "");
    ASSERT_EQ(PenaltyFn, &Penalty_SOP);
    ASSERT_NE(SopPrecedences, nullptr);
    ExpectPenalties({{{1, 2, 3, 4}, 0}, {{1, 3, 2, 4}, 1}, {{1, 2, 4, 3}, 1}, {{1, 4, 3, 2}, 3}}, true);
}

TEST_F(PenaltyTest, PartialAndProbabilisticTours) {
    // K = 3: the first two arcs from the depot and the arc back from the third node.
    std::vector<std::vector<int>> arcs = Uniform(4, 100);
    arcs[0][1] = 1;  // 1 -> 2
    arcs[1][2] = 2;  // 2 -> 3
    arcs[2][0] = 4;  // 3 -> 1
    ASSERT_EQ(Load("TYPE: KTSP\nDIMENSION: 4\n" + Matrix(arcs) + "EOF\n", "K = 3\n"), "");
    ASSERT_EQ(PenaltyFn, &Penalty_KTSP);
    ExpectPenalties({{{1, 2, 3, 4}, 7}, {{1, 3, 2, 4}, 300}}, true);

    // A square of side 10: length 40, diagonals 14.
    const std::string square = "TYPE: PTSP\nDIMENSION: 4\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                               "NODE_COORD_SECTION\n1 0 0\n2 0 10\n3 10 10\n4 10 0\nEOF\n";
    struct Probability {
        std::string value;
        std::int64_t expected;
    };
    // p = 1: only the tour itself counts (100 x 40). p = 0.5:
    // 0.25 x 100 x (40 + 56 x 0.5 + 40 x 0.25) = 1950.
    for (const Probability& p : std::vector<Probability>{{"100", 4000}, {"50", 1950}}) {
        ASSERT_EQ(Load(square, "PROBABILITY = " + p.value + "\n"), "");
        ASSERT_EQ(PenaltyFn, &Penalty_PTSP);
        SetTour({1, 2, 3, 4});
        EXPECT_EQ(Penalty(), p.expected) << p.value;
    }
}

TEST_F(PenaltyTest, OtherRoutingForms) {
    // Backhauls (2 and 3 are linehaul, 4 and 5 backhaul), one vehicle.
    ASSERT_EQ(Load("TYPE: VRPB\nDIMENSION: 5\nCAPACITY: 10\n" + Matrix(Uniform(5, 1)) +
                   "DEMAND_SECTION\n1 0\n2 4\n3 4\n4 6\n5 6\nBACKHAUL_SECTION\n4 5 -1\n"
                   "DEPOT_SECTION\n1\n-1\nEOF\n"),
              "");
    ASSERT_EQ(PenaltyFn, &Penalty_VRPB);
    // The backhaul load 12 exceeds 10 at the second backhaul customer; a
    // backhaul before any linehaul customer and every linehaul customer after
    // a backhaul add 1 000 000 each.
    ExpectPenalties({{{1, 2, 3, 4, 5}, 2}, {{1, 4, 2, 3, 5}, 3000002}}, true);

    // Latency: arrival times 1, 1 + 2, 1 + 2 + 3 sum to 10.
    std::vector<std::vector<int>> arcs = Uniform(4, 50);
    arcs[0][1] = 1;
    arcs[1][2] = 2;
    arcs[2][3] = 3;
    ASSERT_EQ(Load("TYPE: TRP\nDIMENSION: 4\n" + Matrix(arcs) + "DEPOT_SECTION\n1\n-1\nEOF\n"), "");
    ASSERT_EQ(PenaltyFn, &Penalty_TRP);
    ExpectPenalties({{{1, 2, 3, 4}, 10}, {{1, 3, 2, 4}, 50 + 100 + 150}}, true);
}

}  // namespace
}  // namespace kls::variants_test
