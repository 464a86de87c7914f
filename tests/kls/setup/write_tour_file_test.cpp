#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kls/setup/candidate_files.hpp"
#include "kls/setup/state.hpp"
#include "tests/kls/variants/variants_fixture.hpp"

namespace kls::variants_test {
namespace {

class WriteTourFileTest : public VariantTest {
protected:
    // Writes `positions` (the Ids in tour positions 1..n) with cost 7 and
    // returns the whole file and the node numbers of its tour section.
    std::vector<int> WriteAndRead(const std::vector<int>& positions, std::string* text = nullptr) {
        std::vector<int> tour = {0};
        tour.insert(tour.end(), positions.begin(), positions.end());
        const std::string path = (dir_ / "out.tour").string();
        CurrentPenalty = 0;
        EXPECT_EQ(Run([&] { WriteTourFile(path, tour.data(), 7); }), "");
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        if (text != nullptr)
            *text = all.str();
        std::istringstream lines(all.str());
        std::string line;
        while (std::getline(lines, line) && line != "TOUR_SECTION") {
        }
        std::vector<int> ids;
        int id = 0;
        while (lines >> id && id != -1)
            ids.push_back(id);
        return ids;
    }
};

TEST_F(WriteTourFileTest, SymmetricTourStartsAtDepotTowardsSmallerNeighbour) {
    const std::string line = "NAME: line\nTYPE: TSP\nDIMENSION: 5\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                             "NODE_COORD_SECTION\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n5 4 0\nEOF\n";
    struct Case {
        std::string parameters;
        std::vector<int> tour;
        std::vector<int> written;
    };
    const std::vector<Case> cases = {
        {"", {3, 4, 1, 2, 5}, {1, 2, 5, 3, 4}},
        {"", {3, 4, 1, 5, 2}, {1, 4, 3, 2, 5}},
        {"DEPOT = 3\n", {1, 2, 3, 4, 5}, {3, 2, 1, 5, 4}},
    };
    for (const Case& c : cases) {
        ResetEngine();
        ASSERT_EQ(Load(line, c.parameters), "");
        std::string text;
        EXPECT_EQ(WriteAndRead(c.tour, &text), c.written) << c.parameters;
        EXPECT_NE(text.find("NAME : line.7.tour\nCOMMENT : Length = 7\n"), std::string::npos) << text;
        EXPECT_NE(text.find("DIMENSION : 5\nTOUR_SECTION\n"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 7), "-1\nEOF\n");
    }
}

TEST_F(WriteTourFileTest, SteinerTourExpandsToFileNodesAndPaths) {
    // A ring 1-2-3-4-5-6-1 of unit edges with required nodes 1, 3 and 5: the
    // reduced nodes 1, 2, 3 are file nodes 1, 3, 5, and each shortest path
    // between them passes exactly one optional node.
    const std::string ring = "NAME: ring\nTYPE: STTSP\nDIMENSION: 6\nEDGE_DATA_FORMAT: EDGE_LIST\n"
                             "EDGE_DATA_SECTION\n1 2 1\n2 3 1\n3 4 1\n4 5 1\n5 6 1\n6 1 1\n-1\n"
                             "REQUIRED_NODES_SECTION\n1 3 5 -1\nEOF\n";
    struct Case {
        std::string parameters;
        std::vector<int> tour;  // reduced Ids
        std::vector<int> written;
    };
    const std::vector<Case> cases = {
        {"", {1, 2, 3}, {1, 2, 3, 4, 5, 6}},
        {"", {3, 1, 2}, {1, 2, 3, 4, 5, 6}},
        // Reversed: the walk still heads for file node 3 and closes through 6.
        {"", {1, 3, 2}, {1, 2, 3, 4, 5, 6}},
        // The depot is file node 5, reduced Id 3; its smaller neighbour is 1.
        {"DEPOT = 5\n", {1, 2, 3}, {5, 6, 1, 2, 3, 4}},
        {"DEPOT = 3\n", {2, 1, 3}, {3, 2, 1, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        ResetEngine();
        ASSERT_EQ(Load(ring, c.parameters), "");
        ASSERT_EQ(DimensionSaved, 3);
        std::string text;
        EXPECT_EQ(WriteAndRead(c.tour, &text), c.written) << c.parameters;
        EXPECT_NE(text.find("DIMENSION : 6\n"), std::string::npos) << text;
    }

    // A path of two optional nodes is written in full, from either end.
    ResetEngine();
    ASSERT_EQ(Load("NAME: fan\nTYPE: STTSP\nDIMENSION: 5\nEDGE_DATA_FORMAT: EDGE_LIST\nEDGE_DATA_SECTION\n"
                   "1 2 1\n2 4 1\n4 3 1\n1 3 5\n3 5 2\n1 5 10\n-1\nREQUIRED_NODES_SECTION\n1 3 5 -1\nEOF\n"),
              "");
    EXPECT_EQ(WriteAndRead({1, 2, 3}), (std::vector<int>{1, 2, 4, 3, 5, 3, 4, 2}));
}

// Priority violations of a written group order: a grouped node visited
// after a node whose group is more than the relaxation level above its own.
std::int64_t Violations(const std::vector<int>& ids) {
    std::int64_t count = 0;
    for (std::size_t j = 0; j < ids.size(); ++j)
        for (std::size_t i = 0; i < j; ++i) {
            const int later = NodeAt(ids[j])->Group;
            const int earlier = NodeAt(ids[i])->Group;
            if (later > 0 && earlier > 0 && earlier > later + RelaxationLevel)
                ++count;
        }
    return count;
}

TEST_F(WriteTourFileTest, GroupTourRunsInPriorityOrder) {
    // Group numbers fall with the node numbers: node 5 is group 1, node 4
    // group 2, nodes 2 and 3 group 3.
    const std::string text = "NAME: groups\nTYPE: CTSP-D\nDIMENSION: 5\nGROUPS: 3\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                             "NODE_COORD_SECTION\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n5 4 0\n"
                             "GROUP_SECTION\n1 5 -1\n2 4 -1\n3 2 3 -1\nEOF\n";
    struct Case {
        int relaxation;
        std::vector<int> tour;
        std::vector<int> written;
    };
    const std::vector<Case> cases = {
        {0, {1, 2, 3, 4, 5}, {1, 5, 4, 3, 2}},
        {0, {3, 4, 5, 1, 2}, {1, 5, 4, 3, 2}},
        {0, {1, 5, 4, 3, 2}, {1, 5, 4, 3, 2}},
        // Group 1 after group 2 is within a relaxation of 1; after group 3 it
        // is not.
        {1, {1, 4, 5, 2, 3}, {1, 4, 5, 2, 3}},
        // Every order is allowed: the smaller neighbour decides.
        {2, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {2, {1, 5, 4, 3, 2}, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        ResetEngine();
        ASSERT_EQ(Load(text), "");
        RelaxationLevel = c.relaxation;
        const std::vector<int> written = WriteAndRead(c.tour);
        EXPECT_EQ(written, c.written) << c.relaxation;
        // The written order carries exactly the penalty the search sees.
        SetTour(c.tour);
        EXPECT_EQ(Violations(written), Penalty()) << c.relaxation;
    }
}

}  // namespace
}  // namespace kls::variants_test
