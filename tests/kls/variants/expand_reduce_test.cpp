// The multi-salesman expansion and the Steiner reduction on small graphs
// with known results.
#include <string>
#include <vector>

#include "kls/setup/distance.hpp"
#include "variants_fixture.hpp"

namespace kls::variants_test {
namespace {

// Ten points on a line, the depot at x = 0; node i lies at x = i - 1.
std::string Line(const std::string& extra = "") {
    std::string text = "TYPE: TSP\nDIMENSION: 10\nEDGE_WEIGHT_TYPE: EUC_2D\n" + extra + "NODE_COORD_SECTION\n";
    for (int i = 1; i <= 10; ++i)
        text += std::to_string(i) + " " + std::to_string(i - 1) + " 0\n";
    return text;
}

int D(int a, int b) { return DistanceFn(NodeAt(a), NodeAt(b)); }

class ExpandReduceTest : public VariantTest {};

TEST_F(ExpandReduceTest, SalesmenBecomeDepotCopies) {
    // Without a minimum route size, moves between depot nodes are free.
    ASSERT_EQ(Load(Line() + "EOF\n", "SALESMEN = 3\nMTSP_MIN_SIZE = 0\n"), "");
    for (int a : {1, 11, 12})
        for (int b : {1, 11, 12})
            if (a != b) {
                EXPECT_EQ(D(a, b), 0) << a << " " << b;
            }
    ASSERT_EQ(Load(Line() + "EOF\n", "SALESMEN = 3\n"), "");
    EXPECT_EQ(Dimension, 12);
    EXPECT_EQ(DimensionSaved, 12);
    EXPECT_EQ(BaseDimension, 10);
    EXPECT_EQ(WeightType, 20);
    EXPECT_EQ(DistanceFn, &Distance_DepotCopies);
    EXPECT_EQ(BaseDistanceFn, &Distance_EUC_2D);
    EXPECT_EQ(MtspMaxSize, 9);  // Dimension - 1 before the copies
    struct Copy {
        int id, depot_number;
    };
    for (const Copy& c : std::vector<Copy>{{1, 1}, {11, 2}, {12, 3}}) {
        EXPECT_EQ(NodeAt(c.id)->DepotNumber, c.depot_number) << c.id;
        EXPECT_EQ(NodeAt(c.id)->X, 0.0) << c.id;
    }
    // Every route must serve a customer: two depot nodes may not meet.
    EXPECT_EQ(D(11, 12), 1073741823 / Precision);
    // Copies reach customers at the depot's distance; the three customers
    // nearest to the depot are bound to routes 1, 2 and 3.
    EXPECT_EQ(D(11, 5), 4);
    EXPECT_EQ(D(9, 12), 8);
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(NodeAt(i)->RouteTag, i >= 2 && i <= 4 ? i - 1 : 0) << i;
    // The node list is one circle in Id order.
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(NodeAt(i)->Suc, NodeAt(i % 12 + 1));
}

TEST_F(ExpandReduceTest, FixedEdgesSuppressRouteTagsAndSurviveTheGrowth) {
    ASSERT_EQ(Load(Line() + "FIXED_EDGES_SECTION\n6 7\n-1\nEOF\n", "SALESMEN = 2\n"), "");
    ASSERT_EQ(Dimension, 11);
    for (int i = 1; i <= 11; ++i)
        EXPECT_EQ(NodeAt(i)->RouteTag, 0) << i;
    EXPECT_EQ(NodeAt(6)->FixedPartner1, NodeAt(7));
    EXPECT_EQ(NodeAt(7)->FixedPartner1, NodeAt(6));
    EXPECT_EQ(NodeAt(11)->FixedPartner1, nullptr);
    EXPECT_EQ(D(6, 7), 0);
}

TEST_F(ExpandReduceTest, SizeLimitsAndErrors) {
    ASSERT_EQ(Load(Line() + "EOF\n", "SALESMEN = 2\nMTSP_MIN_SIZE = -1\nMTSP_MAX_SIZE = 9\n"), "");
    EXPECT_EQ(MtspMinSize, 3);  // 10 / (9 / 9 + 2)
    struct Case {
        std::string parameters, message;
    };
    const std::vector<Case> cases = {
        {"SALESMEN = 10\nMTSP_MIN_SIZE = 0\n", "SALESMEN >= DIMENSION"},
        {"SALESMEN = 2\nMTSP_MIN_SIZE = 5\nMTSP_MAX_SIZE = 3\n", "MTSP_MIN_SIZE > MTSP_MAX_SIZE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Load(Line() + "EOF\n", c.parameters), c.message) << c.parameters;
}

TEST_F(ExpandReduceTest, AsymmetricCopiesMapToTheDepotOrItsTwin) {
    std::vector<std::vector<int>> arcs = {{0, 3, 5, 7}, {2, 0, 4, 6}, {8, 9, 0, 1}, {1, 2, 3, 0}};
    ASSERT_EQ(Load("TYPE: ATSP\nDIMENSION: 4\n" + Matrix(arcs) + "EOF\n", "SALESMEN = 2\n"), "");
    ASSERT_EQ(DimensionSaved, 5);
    ASSERT_EQ(Dimension, 10);
    // Copy 5 (twin 10) leaves and enters like the depot 1 (twin 6).
    EXPECT_EQ(D(5, 8), D(1, 8));   // arc depot -> 3
    EXPECT_EQ(D(3, 10), D(3, 6));  // arc 3 -> depot
    EXPECT_EQ(D(1, 8), 5);
    EXPECT_EQ(D(3, 6), 8);
    EXPECT_EQ(NodeAt(5)->DepotNumber, 2);
    EXPECT_EQ(NodeAt(10)->DepotNumber, 2);
    // External salesmen end their routes at no cost.
    ASSERT_EQ(Load("TYPE: ATSP\nDIMENSION: 4\n" + Matrix(arcs) + "EOF\n",
                   "SALESMEN = 2\nEXTERNAL_SALESMEN = 2\n"),
              "");
    EXPECT_EQ(D(3, 10), 0);
    EXPECT_EQ(D(3, 6), 0);
    EXPECT_EQ(D(5, 8), 5);
}

TEST_F(ExpandReduceTest, SteinerInstanceReducesToShortestPaths) {
    // Required nodes 1, 3 and 5. The cheapest way from 1 to 3 runs through
    // the optional nodes 2 and 4 (3 against the direct 5); from 1 to 5 it
    // continues through 3 (5 against the direct 10).
    const std::string text = "TYPE: STTSP\nDIMENSION: 5\nEDGE_DATA_FORMAT: EDGE_LIST\nEDGE_DATA_SECTION\n"
                             "1 2 1\n2 4 1\n4 3 1\n1 3 5\n3 5 2\n1 5 10\n-1\n"
                             "REQUIRED_NODES_SECTION\n1 3 5 -1\nEOF\n";
    ASSERT_EQ(Load(text), "");
    ASSERT_EQ(Dimension, 3);
    EXPECT_EQ(DimensionSaved, 3);
    EXPECT_EQ(WeightType, 0);
    EXPECT_EQ(DistanceFn, &Distance_EXPLICIT);
    struct Edge {
        int a, b, cost;
    };
    for (const Edge& e : std::vector<Edge>{{1, 2, 3}, {1, 3, 5}, {2, 3, 2}})
        EXPECT_EQ(D(e.a, e.b), e.cost) << e.a << " " << e.b;
    struct Node {
        int id, file_id;
    };
    for (const Node& n : std::vector<Node>{{1, 1}, {2, 3}, {3, 5}}) {
        EXPECT_EQ(NodeAt(n.id)->FileId, n.file_id);
        EXPECT_EQ(NodeAt(n.id)->Candidates, nullptr);
        EXPECT_EQ(NodeAt(n.id)->Suc, NodeAt(n.id % 3 + 1));
    }
    // Paths from node 1: to 3 (index 1) through 2 and 4; to 5 (index 2)
    // through 2, 4 and 3, as numbered in the file.
    const KlsNode* first = NodeAt(1);
    ASSERT_NE(first->PathLengths, nullptr);
    EXPECT_EQ(first->PathLengths[2], 2);
    EXPECT_EQ(std::vector<int>(first->Paths[2], first->Paths[2] + 2), (std::vector<int>{2, 4}));
    EXPECT_EQ(first->PathLengths[3], 3);
    EXPECT_EQ(std::vector<int>(first->Paths[3], first->Paths[3] + 3), (std::vector<int>{2, 4, 3}));
    // From 3 to 5 the edge is direct: no intermediate node.
    EXPECT_EQ(NodeAt(2)->PathLengths[3], 0);
    // From 5 to 1 the path is the reverse, ordered from 5's side.
    EXPECT_EQ(std::vector<int>(NodeAt(3)->Paths[1], NodeAt(3)->Paths[1] + 3), (std::vector<int>{3, 4, 2}));
}

}  // namespace
}  // namespace kls::variants_test
