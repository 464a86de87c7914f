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


TEST_F(PenaltyTest, AsymmetricAndTimedRoutes) {
    // Asymmetric capacities: the excess counts at every customer after the
    // limit (6 + 6 = 12 at node 3, then 15 at node 4).
    ASSERT_EQ(Load("TYPE: ACVRP\nDIMENSION: 5\nCAPACITY: 10\nVEHICLES: 2\n" + Matrix(Uniform(5, 1)) +
                   "DEMAND_SECTION\n1 0\n2 6\n3 6\n4 3\n5 3\nDEPOT_SECTION\n1\n-1\nEOF\n"),
              "");
    ASSERT_EQ(DimensionSaved, 6);
    ASSERT_EQ(PenaltyFn, &Penalty_ACVRP);
    ExpectPenalties({{{1, 2, 4, 6, 3, 5}, 0}, {{1, 2, 3, 6, 4, 5}, 2}, {{1, 2, 3, 4, 6, 5}, 7}}, true);

    // Time windows: every arc takes 10, node 3 closes at 15, the depot at 35.
    const std::string windows = Matrix(Uniform(4, 10)) + "DEMAND_SECTION\n1 0\n2 0\n3 0\n4 0\n" +
                                "TIME_WINDOW_SECTION\n1 0 35\n2 0 100\n3 0 15\n4 0 100\nEOF\n";
    struct Timed {
        std::string head;
        PenaltyFunction fn;
        std::vector<Case> cases;
    };
    const std::vector<Timed> families = {
        // Late at node 3 by 5, back at the depot at 40: late by 5 again.
        {"TYPE: CVRPTW\nDIMENSION: 4\nCAPACITY: 10\n", &Penalty_CVRPTW, {{{1, 3, 2, 4}, 5}, {{1, 2, 3, 4}, 10}}},
        // Open routes: the way back is free; time runs only with a DISTANCE
        // limit (25): late at node 3 by 5, the route ends at 30.
        {"TYPE: OVRP\nDIMENSION: 4\nCAPACITY: 10\nDISTANCE: 25\n", &Penalty_OVRP, {{{1, 3, 2, 4}, 5}, {{1, 2, 3, 4}, 10}}},
        {"TYPE: OVRP\nDIMENSION: 4\nCAPACITY: 10\n", &Penalty_OVRP, {{{1, 2, 3, 4}, 0}}},
    };
    for (const Timed& f : families) {
        SCOPED_TRACE(f.head);
        ASSERT_EQ(Load(f.head + windows), "");
        ASSERT_EQ(PenaltyFn, f.fn);
        ExpectPenalties(f.cases, true);
    }
}

TEST_F(PenaltyTest, ColourBalancedTours) {
    const std::string points = "DIMENSION: 5\nSALESMEN: 2\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                               "NODE_COORD_SECTION\n1 0 0\n2 3 0\n3 6 0\n4 0 4\n5 0 8\n"
                               "CTSP_SET_SECTION\n1 2 3 -1\n2 4 5 -1\nEOF\n";
    // Edges 3 3 6 4 4 8 on the first tour; 3 5 4 6 10 8 and two colour
    // violations on the second.
    ASSERT_EQ(Load("TYPE: CBTSP\n" + points), "");
    ASSERT_EQ(PenaltyFn, &Penalty_CBTSP);
    ExpectPenalties({{{1, 2, 3, 6, 4, 5}, 8 - 3}, {{1, 2, 4, 6, 3, 5}, 200000000 + 10 - 3}}, false);
    ASSERT_EQ(Load("TYPE: CBNTSP\n" + points), "");
    ASSERT_EQ(PenaltyFn, &Penalty_CBNTSP);
    ExpectPenalties({{{1, 2, 3, 6, 4, 5}, 8}, {{1, 2, 4, 6, 3, 5}, 200000000 + 10}}, false);
}

TEST_F(PenaltyTest, GroupOrders) {
    // Groups 1, 2, 3, 3 for nodes 2 .. 5; a node counts the earlier nodes of a
    // group below its own minus the relaxation level, in the better direction.
    const std::string text = "TYPE: CTSP-D\nDIMENSION: 5\nGROUPS: 3\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                             "NODE_COORD_SECTION\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n5 4 0\n"
                             "GROUP_SECTION\n1 2 -1\n2 3 -1\n3 4 5 -1\nEOF\n";
    struct Level {
        int relaxation;
        std::vector<Case> cases;
    };
    for (const Level& l : std::vector<Level>{{0, {{{1, 2, 3, 4, 5}, 0}, {{1, 2, 4, 3, 5}, 1}, {{1, 3, 2, 5, 4}, 1}}},
                                             {1, {{{1, 2, 4, 3, 5}, 0}, {{1, 3, 5, 2, 4}, 1}}}}) {
        ASSERT_EQ(Load(text), "");
        RelaxationLevel = l.relaxation;
        ASSERT_EQ(PenaltyFn, &Penalty_CTSP_D);
        ExpectPenalties(l.cases, false);
    }
}

TEST_F(PenaltyTest, BlackAndWhiteTours) {
    // Nodes on a line at x = 0 .. 5; nodes 1 and 2 are black. Costs through
    // the distance function (no stored matrix), as the search sees them.
    const std::string line = "TYPE: TSP\nDIMENSION: 6\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n"
                             "1 0 0\n2 1 0\n3 2 0\n4 3 0\n5 4 0\n6 5 0\nEOF\n";
    // At most one white node between black ones.
    ASSERT_EQ(Load(line, "BWTSP = 2 1\n", 3), "");
    ASSERT_EQ(ProblemType, ProblemTypeCode::BWTSP);
    ASSERT_EQ(PenaltyFn, &Penalty_BWTSP);
    ExpectPenalties({{{1, 3, 4, 2, 5, 6}, 2}, {{1, 2, 3, 4, 5, 6}, 3}, {{1, 3, 2, 4, 5, 6}, 2}}, false);
    // A path length limit of 8: 2 + 1 + 2 from node 1 and 3 + 1 + 5 from
    // node 2; then 4 + 3 and 4 + 3 + 1 + 3.
    ASSERT_EQ(Load(line, "BWTSP = 2 10 8\n", 3), "");
    ExpectPenalties({{{1, 3, 4, 2, 5, 6}, 1}, {{1, 5, 2, 6, 3, 4}, 3}}, false);
}

TEST_F(PenaltyTest, MultiCommodityLoads) {
    // Two commodities: node 2 picks up one unit of the first, node 3 of the
    // second; nodes 4 and 5 deliver them. Capacity 1.
    ASSERT_EQ(Load("TYPE: M-PDTSP\nDIMENSION: 5\nCAPACITY: 1\nDEMAND_DIMENSION: 2\n" + Matrix(Uniform(5, 1)) +
                   "DEMAND_SECTION\n1 0 0\n2 1 0\n3 0 1\n4 -1 0\n5 0 -1\nEOF\n"),
              "");
    ASSERT_EQ(PenaltyFn, &Penalty_M_PDTSP);
    // Both on board at once: 2 units; a delivery before its pickup needs an
    // initial load, which counts too.
    ExpectPenalties({{{1, 2, 4, 3, 5}, 0}, {{1, 2, 3, 4, 5}, 1}, {{1, 4, 2, 3, 5}, 1}}, true);

    // A load that starts at the capacity and must stay within 0 .. capacity.
    ASSERT_EQ(Load(PickupDelivery("PDTSP").replace(0, 0, "CAPACITY: 1\n")), "");
    PenaltyFn = Penalty_Code24;
    ExpectPenalties({{{1, 2, 3, 4, 5}, 3}, {{1, 4, 5, 2, 3}, 1}}, true);
}


TEST_F(PenaltyTest, RoutingWithTimeRiskAndMixedLoads) {
    struct Family {
        std::string text;
        PenaltyFunction fn;
        std::vector<Case> cases;
    };
    const std::vector<Family> families = {
        // Latency with capacities: 10000 per unit over 10 (12 and 15), plus
        // the arrival times 10, 20, 30 (their sum, or with MINMAX their largest);
        // 3 + 6 + 6 exceeds 10 by 5 only at the last customer.
        {"TYPE: CCVRP\nDIMENSION: 4\nCAPACITY: 10\n" + Matrix(Uniform(4, 10)) +
             "DEMAND_SECTION\n1 0\n2 6\n3 6\n4 3\nEOF\n",
         &Penalty_CCVRP,
         {{{1, 2, 3, 4}, 70000 + 60}, {{1, 4, 2, 3}, 50000 + 60}}},
        // Risk: the load carried times the arc length, summed along the route;
        // 3 units carried over 10, 20 and 30 exceed 25 by 5, 35 and 65.
        {"TYPE: RCTVRP\nDIMENSION: 4\nCAPACITY: 10\nRISK_THRESHOLD: 25\n" + Matrix(Uniform(4, 10)) +
             "DEMAND_SECTION\n1 0\n2 3\n3 0\n4 0\nEOF\n",
         &Penalty_RCTVRP,
         {{{1, 2, 3, 4}, 105}, {{1, 3, 4, 2}, 5}}},
        // Times round to hundreds after each arc of 60: node 3 (open until 150)
        // is reached at 200 after node 2.
        {"TYPE: VRPBTW\nDIMENSION: 4\nCAPACITY: 10\n" + Matrix(Uniform(4, 60)) +
             "DEMAND_SECTION\n1 0\n2 0\n3 0\n4 0\nTIME_WINDOW_SECTION\n1 0 1000\n2 0 1000\n3 0 150\n4 0 1000\nEOF\n",
         &Penalty_VRPBTW,
         {{{1, 3, 2, 4}, 0}, {{1, 2, 3, 4}, 50}}},
        // Simultaneous pickup and delivery: the deliveries 4 leave the depot,
        // the pickups 6 exceed 5 once, and the load peaks along the route.
        {"TYPE: VRPSPD\nDIMENSION: 4\nCAPACITY: 5\n" + Matrix(Uniform(4, 1)) +
             "PICKUP_AND_DELIVERY_SECTION\n1 0 0 1000 0 0 0\n2 0 0 1000 0 0 3\n3 0 0 1000 0 4 1\n"
             "4 0 0 1000 0 2 0\nEOF\n",
         &Penalty_VRPSPD,
         {{{1, 2, 3, 4}, 1 + 1}, {{1, 4, 3, 2}, 1 + 1 + 4 + 1}}},
        // Paired pickups and deliveries with a capacity of 1.
        {"CAPACITY: 1\n" + PickupDelivery("PDPTW"), &Penalty_PDPTW, {{{1, 2, 3, 4, 5}, 1}, {{1, 4, 2, 3, 5}, 1}, {{1, 2, 4, 3, 5}, 0}}},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.text.substr(0, 14));
        ASSERT_EQ(Load(f.text), "");
        ASSERT_EQ(PenaltyFn, f.fn);
        ExpectPenalties(f.cases, true);
    }
    ASSERT_EQ(Load(families[0].text, "MTSP_OBJECTIVE = MINMAX\n"), "");
    ExpectPenalties({{{1, 2, 3, 4}, 70000 + 30}}, true);
}

}  // namespace
}  // namespace kls::variants_test
