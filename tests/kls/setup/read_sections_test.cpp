/*
 * Tests how ReadProblem fills per-node data from the sections that follow the node data: demands,
 * depot, backhauls, time windows, service times, draft limits, groups, required nodes,
 * pickup-and-delivery pairs and sequential-ordering precedences, as well as the messages for
 * malformed sections. Load writes the problem and a parameter file naming it, sets a matrix limit
 * of 100, and returns the fatal-error message or an empty string. kHeader fixes SCALE 10, so the
 * times and distances in the expected values are ten times the file values.
 */
#include <string>
#include <vector>

#include "kls/setup/distance.hpp"
#include "kls/setup/readers.hpp"
#include "kls/variants/variants.hpp"
#include "setup_fixture.hpp"

namespace kls::testing {
namespace {

class ReadSectionsTest : public EngineSetupTest {
protected:
    std::string Load(const std::string& problem, const std::string& parameters = "") {
        const std::string path = Write("s.tsp", problem);
        ParameterFileName = Write("s.par", "PROBLEM_FILE = " + path + "\n" + parameters);
        MatrixDimensionLimit = 100;
        return Run([] {
            ReadParameterFile();
            ReadProblem();
        });
    }
};

// SCALE 10 multiplies both the Euclidean distances and, after reading, the times.
const std::string kHeader = "NAME: s\nTYPE: TSP\nDIMENSION: 4\nEDGE_WEIGHT_TYPE: EUC_2D\nSCALE: 10\n";
// Four nodes on a unit square, so every later section may refer to nodes 1 to 4.
const std::string kCoords = "NODE_COORD_SECTION\n1 0 0\n2 1 0\n3 1 1\n4 0 1\n";

TEST_F(ReadSectionsTest, NodeValueAndListSectionsFillTheNodes) {
    // List sections end each list with -1. GROUP_SECTION lines start with the group number, so "1
    // 3 4 -1" puts nodes 3 and 4 in group 1.
    const std::string text = kHeader + "GROUPS: 2\n" + kCoords +
                             "DEMAND_SECTION\n1 0\n2 5\n3 -2\n4 7\n"
                             "DEPOT_SECTION\n2\n-1\n"
                             "BACKHAUL_SECTION\n3 -1\n"
                             "TIME_WINDOW_SECTION\n1 0 100\n2 1.5 20\n3 0 30\n4 2 40\n"
                             "SERVICE_TIME_SECTION\n1 1\n2 2\n3 3.5\n4 4\n"
                             "DRAFT_LIMIT_SECTION\n1 9\n2 8\n3 7\n4 6\n"
                             "GROUP_SECTION\n1 3 4 -1\n2 1 -1\n"
                             "REQUIRED_NODES_SECTION\n1 3 -1\nEOF\n";
    ASSERT_EQ(Load(text), "");
    EXPECT_EQ(NodeAt(2)->Demand, 5);
    EXPECT_EQ(NodeAt(3)->Demand, -2);
    // The single DEPOT_SECTION entry, 2, becomes the depot and is numbered 1; the other nodes keep
    // depot number 0.
    EXPECT_EQ(Depot, 2);
    EXPECT_EQ(DepotNode, NodeAt(2));
    EXPECT_EQ(NodeAt(2)->DepotNumber, 1);
    EXPECT_EQ(NodeAt(1)->DepotNumber, 0);
    EXPECT_EQ(NodeAt(3)->Backhaul, 1);
    EXPECT_EQ(NodeAt(4)->Backhaul, 0);
    // Times are scaled after reading.
    EXPECT_DOUBLE_EQ(NodeAt(2)->Earliest, 15.0);
    // A latest time of 20 times 10 gives 200, and a service time of 3.5 gives 35.
    EXPECT_DOUBLE_EQ(NodeAt(2)->Latest, 200.0);
    EXPECT_DOUBLE_EQ(NodeAt(3)->NodeServiceTime, 35.0);
    EXPECT_EQ(NodeAt(1)->DraftLimit, 9);
    EXPECT_EQ(NodeAt(3)->Group, 1);
    EXPECT_EQ(NodeAt(4)->Group, 1);
    EXPECT_EQ(NodeAt(1)->Group, 2);
    // Node 2 is listed in no group, so it keeps group 0.
    EXPECT_EQ(NodeAt(2)->Group, 0);
    // "REQUIRED_NODES_SECTION 1 3 -1" marks nodes 1 and 3 only.
    EXPECT_EQ(NodeAt(1)->Required, 1);
    EXPECT_EQ(NodeAt(2)->Required, 0);
    EXPECT_EQ(NodeAt(3)->Required, 1);
    // The unit-square diagonal of 1.414 at scale 10 gives 14.
    EXPECT_EQ(DistanceFn(NodeAt(1), NodeAt(3)), 14);
}

TEST_F(ReadSectionsTest, ProblemValuesDoNotCarryOverToTheNextInstance) {
    // SERVICE_TIME is scaled like the time windows, from 2 to 20; it applies to node 3 but not to
    // the depot.
    ASSERT_EQ(Load(kHeader + "SERVICE_TIME: 2\nCAPACITY: 9\n" + kCoords + "EOF\n"), "");
    EXPECT_DOUBLE_EQ(ServiceTime, 20.0);
    EXPECT_DOUBLE_EQ(NodeAt(3)->NodeServiceTime, 20.0);
    EXPECT_DOUBLE_EQ(DepotNode->NodeServiceTime, 0.0);
    // The second file sets no CAPACITY, so Capacity returns to 0 instead of keeping 9.
    ASSERT_EQ(Load(kHeader + "SERVICE_TIME: 2\n" + kCoords + "EOF\n"), "");
    EXPECT_DOUBLE_EQ(ServiceTime, 20.0);
    EXPECT_EQ(Capacity, 0);
}

TEST_F(ReadSectionsTest, PickupAndDeliveryPairs) {
    // The columns read as node, demand, earliest, latest, service time, pickup and delivery: node
    // 2 picks up 3 for delivery at node 3, which names 2 as its pickup and has demand -3.
    const std::string paired = "PICKUP_AND_DELIVERY_SECTION\n1 0 0 100 0 0 0\n2 3 0 100 1 0 3\n"
                               "3 -3 0 100 0 2 0\n4 0 0 100 0 0 0\nEOF\n";
    ASSERT_EQ(Load(kHeader + kCoords + paired), "");
    EXPECT_EQ(NodeAt(2)->Delivery, 3);
    EXPECT_EQ(NodeAt(3)->Pickup, 2);
    // A service time of 1 at scale 10 gives 10.
    EXPECT_DOUBLE_EQ(NodeAt(2)->NodeServiceTime, 10.0);

    struct Case {
        std::string section;
        std::string message;
    };
    // Each case breaks one pairing rule: demands of 3 and -2 that do not cancel; node 2 naming
    // delivery node 4, which does not name it back; node 2 having negative demand while naming a
    // delivery; a window from 5 to 4; a negative service time; a repeated node; and a row cut
    // short by EOF.
    const std::vector<Case> cases = {
        {"1 0 0 100 0 0 0\n2 3 0 100 1 0 3\n3 -2 0 100 0 2 0\n4 0 0 100 0 0 0\n",
         "PICKUP_AND_DELIVERY_SECTION: Demand for pickup node 3 and demand for delivery node 2 does not "
         "sum to zero"},
        {"1 0 0 100 0 0 0\n2 3 0 100 1 0 4\n3 -3 0 100 0 2 0\n4 0 0 100 0 0 0\n",
         "PICKUP_AND_DELIVERY_SECTION: Illegal pairing for node 2"},
        {"1 0 0 100 0 0 0\n2 -3 0 100 1 0 3\n3 3 0 100 0 2 0\n4 0 0 100 0 0 0\n",
         "PICKUP_AND_DELIVERY_SECTION: Negative demand for delivery node 2"},
        {"1 0 5 4 0 0 0\n", "PICKUP_AND_DELIVERY_SECTION: Earliest > Latest for node 1"},
        {"1 0 0 1 -1 0 0\n", "PICKUP_AND_DELIVERY_SECTION: Negative Service Time for node 1"},
        {"1 0 0 1 0 0 0\n1 0 0 1 0 0 0\n", "PICKUP_AND_DELIVERY_SECTION: Node number occurs twice: 1"},
        {"1 0 0 1 0\nEOF\n", "PICKUP_AND_DELIVERY_SECTION: Missing data for node 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Load(kHeader + kCoords + "PICKUP_AND_DELIVERY_SECTION\n" + c.section + "EOF\n"), c.message)
            << c.section;
}

TEST_F(ReadSectionsTest, SectionErrors) {
    struct Case {
        std::string body;
        std::string message;
    };
    // Sections that attach values to nodes fail when they come before any coordinate, weight, edge
    // or tour section, and DEPOT_SECTION accepts only one positive integer. The group cases rely
    // on node 1 being the default depot, which no group may contain.
    const std::vector<Case> cases = {
        {"DEMAND_SECTION\n1 0\n",
         "DEMAND_SECTION: no nodes yet (a coordinate, weight, edge or tour section must come first)"},
        {kCoords + "DEMAND_SECTION\n1 0\n5 1\n", "DEMAND_SECTION: Node number out of range: 5"},
        {kCoords + "DEMAND_SECTION\n1 0\n2\nEOF\n", "DEMAND_SECTION: Missing demand for node 2"},
        {"DEPOT_SECTION\n0\n", "DEPOT_SECTION: Positive value expected"},
        {"DEPOT_SECTION\nx\n", "DEPOT_SECTION: Integer expected"},
        {"DEPOT_SECTION\n1\n2\n", "DEPOT_SECTION: Only one depot allowed"},
        {kCoords + "TIME_WINDOW_SECTION\n1 0 1\n2 5 4\n", "TIME_WINDOW_SECTION: Earliest > Latest for node 2"},
        {kCoords + "TIME_WINDOW_SECTION\n1 0 1\n2 0 1\n3 0 1\n3 0 1\n",
         "TIME_WINDOW_SECTION: Node number occurs twice: 3"},
        {kCoords + "BACKHAUL_SECTION\n0 -1\n", "BACKHAUL_SECTION: Node number out of range: 0"},
        {kCoords + "REQUIRED_NODES_SECTION\n9 -1\n", "REQUIRED_NODES__SECTION: Node number out of range: 9"},
        {"GROUPS: 1\n" + kCoords + "GROUP_SECTION\n2 3 -1\n", "GROUP_SECTION: Group number 2 outside range"},
        {"GROUPS: 2\n" + kCoords + "GROUP_SECTION\n1 3 -1\n1 4 -1\n", "GROUP_SECTION: Group number 1 used twice"},
        {"GROUPS: 2\n" + kCoords + "GROUP_SECTION\n1 3 -1\n2 3 -1\n", "GROUP_SECTION: Node 3 occurs in two groups"},
        {"GROUPS: 2\n" + kCoords + "GROUP_SECTION\n1 1 -1\n", "GROUP_SECTION: Depot 1 occurs in group 1"},
        {"GROUPS: 2\n" + kCoords + "GROUP_SECTION\n1 3\nEOF\n", "GROUP_SECTION: Missing -1"},
        {kCoords + "CTSP_SET_SECTION\n2 3 -1\n", "CTSP_SET_SECTION: Color number 2 outside range"},
        {kCoords + "CTSP_SET_SECTION\n1 5 -1\n", "CTSP_SET_SECTION: Node 5 outside range"},
        {"NODE_COORD_TYPE: NO_COORDS\n" + kCoords, "NODE_COORD_SECTION conflicts with NODE_COORD_TYPE: NO_COORDS"},
        {"DISPLAY_DATA_SECTION\n1 0 0\n", "DISPLAY_DATA_SECTION conflicts with DISPLAY_DATA_TYPE: "},
        {"DISPLAY_DATA_TYPE: TWOD_DISPLAY\nDISPLAY_DATA_SECTION\n1 0 0\n2 0 0\n3 0 0\n",
         "DIPLAY_DATA_SECTION: Missing nodes"},
        {"EDGE_DATA_SECTION\n1 2\n", "Missing EDGE_DATA_FORMAT specification"},
    };
    // kHeader supplies the type, dimension 4 and the weight type, so only the body varies.
    for (const Case& c : cases)
        EXPECT_EQ(Load(kHeader + c.body), c.message) << c.body;
}

TEST_F(ReadSectionsTest, SequentialOrderingBuildsPrecedences) {
    // The first number of EDGE_WEIGHT_SECTION, 4, is the node count n and must equal DIMENSION.
    // The -1 in row 2, column 3 is read as a precedence between nodes 2 and 3, not as a weight.
    const std::string text = "TYPE: SOP\nDIMENSION: 4\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: FULL_MATRIX\n"
                             "EDGE_WEIGHT_SECTION\n4\n0 1 2 3\n1 0 -1 4\n5 6 0 7\n8 9 10 0\nEOF\n";
    ASSERT_EQ(Load(text), "");
    EXPECT_EQ(ProblemType, ProblemTypeCode::SOP);
    // As in the asymmetric case, 4 nodes are doubled to 8, with node i + 4 being the copy of node
    // i.
    EXPECT_EQ(Dimension, 8);
    EXPECT_EQ(PenaltyFn, &Penalty_SOP);
    EXPECT_EQ(DistanceFn, &Distance_Precedence);
    EXPECT_EQ(BaseDistanceFn, &Matrix_Asymmetric);
    ASSERT_NE(SopPrecedences, nullptr);
    // The only precedence pair has node 3 first and node 2 second, and it is attached to node 3's
    // list.
    EXPECT_EQ(SopPrecedences->First, NodeAt(3));
    EXPECT_EQ(SopPrecedences->Second, NodeAt(2));
    EXPECT_EQ(SopPrecedences->Next, nullptr);
    EXPECT_EQ(NodeAt(3)->Precedences, SopPrecedences);
    // The precedence entry reads as the cost of a forbidden arc; the last row
    // returns to node 1 for free.
    EXPECT_EQ(DistanceFn(NodeAt(2), NodeAt(7)), LargeCost);
    EXPECT_EQ(DistanceFn(NodeAt(4), NodeAt(5)), 0);
    // Row 1, column 2 holds 1, which is read through node 2's copy, node 6.
    EXPECT_EQ(DistanceFn(NodeAt(1), NodeAt(6)), 1);

    // An n of 5 against DIMENSION 4 is rejected, and the message carries both values.
    EXPECT_EQ(Load("TYPE: SOP\nDIMENSION: 4\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: FULL_MATRIX\n"
                   "EDGE_WEIGHT_SECTION\n5\n"),
              "SOP: DIMENSION != n (4 != 5)");
}

}  // namespace
}  // namespace kls::testing
