// Initial tours of the problem variants: each is one valid tour of its
// instance without a forbidden edge, with the structure its builder promises.
#include <cstdint>
#include <string>
#include <vector>

#include "variants_fixture.hpp"

namespace kls::variants_test {
namespace {

class InitialToursTest : public VariantTest {
protected:
    // Tour cost without node penalties over Precision.
    static std::int64_t Cost() {
        std::int64_t sum = 0;
        KlsNode* n = HeadNode;
        do {
            sum += static_cast<std::int64_t>(CostFn(n, n->Suc)) - n->Pi - n->Suc->Pi;
            n = n->Suc;
        } while (n != HeadNode);
        return sum / Precision;
    }
    // The problem nodes of a doubled instance along the tour from node 1.
    static std::vector<int> ProblemOrder() {
        std::vector<int> ids;
        for (int id : TourFrom(1))
            if (id <= DimensionSaved)
                ids.push_back(id);
        return ids;
    }
};

// Depot 1 (0, 0) and customers on two axes, demands 6 6 3 3.
std::string Cvrp(int vehicles, int capacity) {
    return "TYPE: CVRP\nDIMENSION: 5\nCAPACITY: " + std::to_string(capacity) + "\nVEHICLES: " +
           std::to_string(vehicles) +
           "\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 3 0\n3 6 0\n4 0 4\n5 0 8\n"
           "DEMAND_SECTION\n1 0\n2 6\n3 6\n4 3\n5 3\nDEPOT_SECTION\n1\n-1\nEOF\n";
}

TEST_F(InitialToursTest, CvrpSavingsRoutesMeetTheCapacity) {
    ASSERT_EQ(Load(Cvrp(2, 12)), "");
    std::int64_t cost = 0;
    ASSERT_EQ(Run([&] { cost = CVRP_InitialTour(); }), "");
    ExpectValidTour();
    EXPECT_EQ(HeadNode, DepotNode);
    EXPECT_EQ(CurrentPenalty, 0);
    EXPECT_EQ(Penalty(), 0);
    // The largest savings join 4 with 5, then 2 with 3: routes of length
    // 4 + 4 + 8 and 3 + 3 + 6.
    EXPECT_EQ(cost, 28);
    EXPECT_EQ(Cost(), 28);
}

TEST_F(InitialToursTest, CvrpWithAVehiclePerCustomerServesEachAlone) {
    ASSERT_EQ(Load(Cvrp(4, 100)), "");
    ASSERT_EQ(Dimension, 8);
    ASSERT_EQ(Run([] { CVRP_InitialTour(); }), "");
    ExpectValidTour();
    for (int i = 2; i <= 5; ++i) {
        EXPECT_NE(NodeAt(i)->Pred->DepotNumber, 0) << i;
        EXPECT_NE(NodeAt(i)->Suc->DepotNumber, 0) << i;
    }
    EXPECT_EQ(Penalty(), 0);
}

TEST_F(InitialToursTest, CtspPutsEveryColourOnItsRoute) {
    const std::string text = "TYPE: CTSP\nDIMENSION: 7\nSALESMEN: 2\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                             "NODE_COORD_SECTION\n1 0 0\n2 3 0\n3 6 0\n4 0 4\n5 0 8\n6 2 2\n7 5 5\n"
                             "CTSP_SET_SECTION\n1 2 3 -1\n2 4 5 -1\nEOF\n";
    for (int run = 0; run < 5; ++run) {
        ASSERT_EQ(Load(text), "");
        std::int64_t cost = 0;
        ASSERT_EQ(Run([&] { cost = CTSP_InitialTour(); }), "");
        ExpectValidTour();
        EXPECT_EQ(CurrentPenalty, 0);
        EXPECT_EQ(Penalty(), 0);
        EXPECT_EQ(cost, Cost());
        // The copy (route 2) follows the depot's route-1 customers.
        EXPECT_EQ(HeadNode, DepotNode);
    }
}

TEST_F(InitialToursTest, MtspRoutesStartAtTheirDepots) {
    std::string line = "TYPE: TSP\nDIMENSION: 10\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n";
    for (int i = 1; i <= 10; ++i)
        line += std::to_string(i) + " " + std::to_string((i - 1) * 3 % 10) + " " + std::to_string(i * i % 7) + "\n";
    line += "EOF\n";
    for (const std::string objective : {"MINSUM", "MINMAX", "MINMAX_SIZE"}) {
        SCOPED_TRACE(objective);
        ASSERT_EQ(Load(line, "SALESMEN = 3\nMTSP_OBJECTIVE = " + objective + "\n"), "");
        std::int64_t total = 0;
        ASSERT_EQ(Run([&] { total = MTSP_InitialTour(); }), "");
        ExpectValidTour();
        EXPECT_EQ(total, Cost());
        // Every route serves a customer: no two depot nodes meet.
        for (int i = 1; i <= Dimension; ++i)
            if (NodeAt(i)->DepotNumber != 0) {
                EXPECT_EQ(NodeAt(i)->Suc->DepotNumber, 0) << i;
            }
    }
    // A route limit of one customer cannot hold nine customers on three routes.
    ASSERT_EQ(Load(line, "SALESMEN = 3\nMTSP_MIN_SIZE = 0\nMTSP_MAX_SIZE = 1\n"), "");
    EXPECT_EQ(Run([] { MTSP_InitialTour(); }),
              "MTSP_InitialTour: Internal error (no route can take another customer)");
}

const std::string kSop = "TYPE: SOP\nDIMENSION: 6\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: FULL_MATRIX\n"
                         "EDGE_WEIGHT_SECTION\n6\n"
                         "0 1 1 1 1 1\n"
                         "1 0 1 1 -1 1\n"   // 5 before 2
                         "1 1 0 -1 1 1\n"   // 4 before 3
                         "1 1 1 0 -1 1\n"   // 5 before 4
                         "1 1 1 1 0 1\n"
                         "1 1 1 1 1 0\nEOF\n";

TEST_F(InitialToursTest, SopOrdersRespectEveryPrecedence) {
    for (int run = 0; run < 5; ++run) {
        ASSERT_EQ(Load(kSop), "");
        ASSERT_EQ(Run([] { SOP_InitialTour(); }), "");
        ExpectValidTour();
        const std::vector<int> order = ProblemOrder();
        ASSERT_EQ(order.size(), 6u);
        EXPECT_EQ(order.front(), 1);
        EXPECT_EQ(order.back(), 6);
        EXPECT_EQ(CurrentPenalty, 0);
        EXPECT_EQ(Penalty(), 0);
    }
    // Two nodes that must each precede the other.
    const std::string cycle = "TYPE: SOP\nDIMENSION: 4\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: FULL_MATRIX\n"
                              "EDGE_WEIGHT_SECTION\n4\n0 1 1 1\n1 0 -1 1\n1 -1 0 1\n1 1 1 0\nEOF\n";
    ASSERT_EQ(Load(cycle), "");
    EXPECT_EQ(Run([] { SOP_InitialTour(); }), "SOP_InitialTour: Precedence cycle detected");
    EXPECT_EQ(Run([] { SOP_RepairTour(); }), "SOP_RepairTour: Precedence cycle detected");
}

TEST_F(InitialToursTest, SopRepairKeepsAFeasibleOrderAndMendsAnother) {
    struct Case {
        std::vector<int> tour, repaired;
    };
    const std::vector<Case> cases = {
        {{1, 5, 4, 2, 3, 6}, {1, 5, 4, 2, 3, 6}},  // already feasible
        {{1, 2, 3, 4, 5, 6}, {1, 5, 2, 4, 3, 6}},  // 2 waits for 5, 3 for 4
        {{1, 6, 5, 4, 3, 2}, {1, 5, 4, 3, 2, 6}},  // 6 goes last
    };
    ASSERT_EQ(Load(kSop), "");
    for (const Case& c : cases) {
        SetTwinTour(c.tour);
        ASSERT_EQ(Run([] { SOP_RepairTour(); }), "");
        ExpectValidTour();
        EXPECT_EQ(ProblemOrder(), c.repaired);
        EXPECT_EQ(Penalty(), 0);
    }
    // A tour that runs backwards is read in its own direction.
    std::vector<int> backwards;
    for (int id : {1, 6, 3, 2, 4, 5}) {
        backwards.push_back(id);
        backwards.push_back(id + 6);
    }
    SetTour(backwards);
    ASSERT_EQ(Run([] { SOP_RepairTour(); }), "");
    EXPECT_EQ(ProblemOrder(), (std::vector<int>{1, 5, 4, 2, 3, 6}));
}

TEST_F(InitialToursTest, TspdlSortsByDraftLimitAndSwapsTheDepotToTheFront) {
    ASSERT_EQ(Load("TYPE: TSPDL\nDIMENSION: 5\n" + Matrix(Uniform(5, 1)) +
                   "DEMAND_SECTION\n1 0\n2 1\n3 1\n4 1\n5 1\n"
                   "DRAFT_LIMIT_SECTION\n1 0\n2 1\n3 4\n4 2\n5 4\nEOF\n"),
              "");
    ASSERT_EQ(Run([] { TSPDL_InitialTour(); }), "");
    ExpectValidTour();
    const std::vector<int> order = ProblemOrder();
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], 1);
    std::vector<int> limits;
    for (std::size_t i = 1; i < order.size(); ++i)
        limits.push_back(NodeAt(order[i])->DraftLimit);
    // The deepest port gives its place at the front to the depot.
    EXPECT_EQ(limits, (std::vector<int>{4, 2, 1, 4}));
    const std::int64_t penalty = CurrentPenalty;
    EXPECT_EQ(penalty, Penalty());
}

}  // namespace
}  // namespace kls::variants_test
