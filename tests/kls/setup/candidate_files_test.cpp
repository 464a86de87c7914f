/*
 * Tests the readers and writers for candidate, edge, penalty and tour files against a five-node
 * problem laid out on a line. Each test loads the problem through the parameter and problem
 * readers, then calls the file functions inside Run, which returns the engine's error text or an
 * empty string. Round trips build node state by hand, write it, clear it and read it back. Error
 * cases write small malformed files into the fixture directory and compare the exact message.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kls/setup/candidate_files.hpp"
#include "kls/candidates/candidates.hpp"
#include "kls/setup/readers.hpp"
#include "setup_fixture.hpp"

namespace kls::testing {
namespace {

class CandidateFilesTest : public EngineSetupTest {
protected:
    // A 5-node problem on a line, read like the system reads it.
    void LoadLine(const std::string& parameters = "") {
        // Node i sits at x = i - 1 on y = 0, so nodes i and j are |i - j| units apart.
        const std::string problem = Write("line.tsp",
                                          "NAME: line\nTYPE: TSP\nDIMENSION: 5\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                                          "NODE_COORD_SECTION\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n5 4 0\nEOF\n");
        ParameterFileName = Write("line.par", "PROBLEM_FILE = " + problem + "\n" + parameters);
        MatrixDimensionLimit = 100;
        // The parameter read comes first because it supplies the problem file name that
        // ReadProblem opens.
        ASSERT_EQ(Run([] {
                      ReadParameterFile();
                      ReadProblem();
                  }),
                  "");
    }

    static std::vector<std::pair<int, int>> CandidatesOf(int id) {
        std::vector<std::pair<int, int>> out;
        // Stops at the first entry with a null To; a node with no array yields an empty list.
        const KlsCandidate* c = NodeAt(id)->Candidates;
        for (; c != nullptr && c->To != nullptr; ++c)
            out.emplace_back(c->To->Id, c->Alpha);
        return out;
    }

    static std::string Slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(CandidateFilesTest, NoFileNamedMeansNothingRead) {
    LoadLine();
    EXPECT_EQ(ReadCandidates(5), 0);
    EXPECT_EQ(ReadEdges(5), 0);
    EXPECT_EQ(ReadPenalties(), 0);
    WriteCandidateFile();
    WritePiFile();
    WriteTourFile("", nullptr, 0);
    // Only the problem and parameter files exist.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

TEST_F(CandidateFilesTest, CandidateFileRoundTrip) {
    const std::string path = Path("cand.txt");
    LoadLine("CANDIDATE_FILE = " + path + "\n");
    // A missing single candidate file is not an error: it is written later.
    EXPECT_EQ(Run([] { EXPECT_EQ(ReadCandidates(0), 0); }), "");
    // Every node within two ids becomes a candidate, with Alpha counting up from 0 in id order and
    // Dad set to the previous node: node 2 gets 1, 3 and 4 with Alpha 0, 1 and 2, and Dad 1.
    for (int id = 1; id <= 5; ++id) {
        KlsNode* node = NodeAt(id);
        node->Dad = id > 1 ? NodeAt(id - 1) : nullptr;
        int alpha = 0;
        for (int other = 1; other <= 5; ++other)
            if (other != id && std::abs(other - id) <= 2)
                AppendCandidate(node, NodeAt(other), PiCostFn(node, NodeAt(other)), alpha++);
    }
    std::vector<std::vector<std::pair<int, int>>> before;
    for (int id = 1; id <= 5; ++id)
        before.push_back(CandidatesOf(id));
    WriteCandidateFile();
    const std::string text = Slurp(path);
    EXPECT_EQ(text.substr(0, 2), "5\n");
    // Each node line is id, Dad, candidate count, then one To and Alpha pair per candidate, so
    // node 2 writes 2, 1, 3, then 1 0, 3 1, 4 2.
    EXPECT_NE(text.find("2 1 3 1 0 3 1 4 2 \n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 7), "-1\nEOF\n");

    // Clearing the arrays and the Dad links means the checks below see only what the read
    // restores.
    FreeCandidateArrays();
    for (int id = 1; id <= 5; ++id)
        NodeAt(id)->Dad = nullptr;
    ASSERT_EQ(Run([] { EXPECT_EQ(ReadCandidates(0), 1); }), "");
    for (int id = 1; id <= 5; ++id) {
        EXPECT_EQ(CandidatesOf(id), before[static_cast<std::size_t>(id - 1)]) << id;
        EXPECT_EQ(NodeAt(id)->Dad, id > 1 ? NodeAt(id - 1) : nullptr);
    }
}

TEST_F(CandidateFilesTest, CandidateFileErrors) {
    const std::string wrong = Write("wrong.txt", "4\n-1\nEOF\n");
    LoadLine("CANDIDATE_FILE = " + wrong + "\n");
    EXPECT_EQ(Run([] { ReadCandidates(0); }), "CANDIDATE_FILE \"" + wrong + "\" does not match problem");
    const std::string ok = Write("ok.txt", "5\n-1\nEOF\n");
    // With two names given, the missing second file is an error, unlike the single-file case
    // above.
    LoadLine("CANDIDATE_FILE = " + ok + "\nCANDIDATE_FILE = " + Path("gone.txt") + "\n");
    EXPECT_EQ(Run([] { ReadCandidates(0); }), "Cannot open CANDIDATE_FILE: \"" + Path("gone.txt") + "\"");
    const std::string self = Write("self.txt", "5\n2 2 0\n-1\nEOF\n");
    LoadLine("CANDIDATE_FILE = " + self + "\n");
    EXPECT_EQ(Run([] { ReadCandidates(0); }), "CANDIDATE_FILE \"" + self + "\": node 2 is its own parent");
}

TEST_F(CandidateFilesTest, EdgeFiles) {
    // The header is dimension then edge count, and edge ends count from 0, so 0 4 7 joins nodes 1
    // and 5 with weight 7; each edge appears in the lists at both of its ends.
    const std::string edges = Write("edges.txt", "5 2\n0 4 7\n1 3 2\n");
    LoadLine("EDGE_FILE = " + edges + "\n");
    ASSERT_EQ(Run([] { EXPECT_EQ(ReadEdges(0), 1); }), "");
    ASSERT_EQ(CandidatesOf(1).size(), 1u);
    EXPECT_EQ(NodeAt(1)->Candidates[0].To, NodeAt(5));
    EXPECT_EQ(NodeAt(1)->Candidates[0].Cost, 700);  // weight times Precision
    EXPECT_EQ(NodeAt(5)->Candidates[0].To, NodeAt(1));
    EXPECT_EQ(NodeAt(4)->Candidates[0].To, NodeAt(2));

    // EDGE_FILE names accumulate over reads, so start again from a clean engine.
    ResetEngine();
    const std::string mixed = Write("mixed.txt", "5 2\n0 4 7\n1 3\n");
    LoadLine("EDGE_FILE = " + mixed + "\n");
    // A weighted line followed by an unweighted one is rejected, and the offending line is quoted.
    EXPECT_EQ(Run([] { ReadEdges(0); }), "EDGE_FILE \"" + mixed + "\": Wrong format\n1 3");
    ResetEngine();
    const std::string other = Write("other.txt", "6 1\n0 1\n");
    LoadLine("EDGE_FILE = " + other + "\n");
    EXPECT_EQ(Run([] { ReadEdges(0); }), "EDGE_FILE \"" + other + "\" does not match problem");
}

TEST_F(CandidateFilesTest, PenaltyFiles) {
    const std::string pi = Path("pi.txt");
    LoadLine("PI_FILE = " + pi + "\n");
    // Missing: the ascent computes the penalties and the file is written.
    EXPECT_EQ(ReadPenalties(), 0);
    const int values[] = {0, 4, -3, 0, 12, 5};
    for (int id = 1; id <= 5; ++id)
        NodeAt(id)->Pi = values[id];
    WritePiFile();
    // Dimension, then an id and Pi pair per node, then -1 and EOF.
    EXPECT_EQ(Slurp(pi), "5\n1 4\n2 -3\n3 0\n4 12\n5 5\n-1\nEOF\n");

    // Reading relinks the node list in file order.
    Write("pi.txt", "5\n3 1\n1 2\n5 3\n2 4\n4 5\n-1\nEOF\n");
    ASSERT_EQ(Run([] { EXPECT_EQ(ReadPenalties(), 1); }), "");
    EXPECT_EQ(HeadNode, NodeAt(3));
    const int order[] = {3, 1, 5, 2, 4};
    const KlsNode* node = HeadNode;
    for (int k = 0; k < 5; ++k, node = node->Suc)
        EXPECT_EQ(node->Id, order[k]);
    EXPECT_EQ(node, HeadNode);
    EXPECT_EQ(NodeAt(4)->Pi, 5);
    // Once read, later calls answer 1 without reading.
    std::filesystem::remove(pi);
    EXPECT_EQ(ReadPenalties(), 1);

    ResetEngine();
    // A PI_FILE named 0 makes ReadPenalties answer 1 with no file to read.
    LoadLine("PI_FILE = 0\n");
    EXPECT_EQ(ReadPenalties(), 1);
    ResetEngine();
    Write("short.txt", "3\n1 1\n-1\n");
    LoadLine("PI_FILE = " + Path("short.txt") + "\n");
    EXPECT_EQ(Run([] { ReadPenalties(); }), "PI_FILE \"" + Path("short.txt") + "\" does not match problem");
}

TEST_F(CandidateFilesTest, TourFileNamesAndContents) {
    LoadLine();
    struct Case {
        std::string name;
        std::int64_t penalty;
        std::string expanded;
    };
    // Each $ becomes the given value; a non-zero CurrentPenalty goes in front of it with an
    // underscore, as in 7_1234.
    const std::vector<Case> cases = {
        {"plain.tour", 0, "plain.tour"},
        {"t$.$.tour", 0, "t1234.1234.tour"},
        {"t$.tour", 7, "t7_1234.tour"},
    };
    for (const Case& c : cases) {
        CurrentPenalty = c.penalty;
        EXPECT_EQ(ExpandFileName(c.name, 1234), c.expanded) << c.name;
    }
    CurrentPenalty = 0;
    // Depot 1 sits at position 3; its neighbours are 2 (after) and 4
    // (before), so the tour is written forwards.
    const int tour[] = {5, 3, 4, 1, 2, 5};
    const std::string path = Path("best.$.tour");
    ASSERT_EQ(Run([&] { WriteTourFile(path, tour, 99); }), "");
    const std::string text = Slurp(Path("best.99.tour"));
    // NAME is the problem name plus the cost and .tour, not the file name; the rest of the COMMENT
    // : Found line is not compared.
    EXPECT_EQ(text.substr(0, text.find("COMMENT : Found")),
              "NAME : line.99.tour\nCOMMENT : Length = 99\n");
    EXPECT_NE(text.find("TYPE : TOUR\nDIMENSION : 5\nTOUR_SECTION\n1\n2\n5\n3\n4\n-1\nEOF\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace kls::testing
