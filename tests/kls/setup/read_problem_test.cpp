/*
 * Checks how ReadParameterFile and ReadProblem together turn a parameter file and a problem file
 * into the engine's global state: problem type and dimension, scale, whether costs come from a
 * precomputed matrix or from functions, the node ring, explicit matrix layouts, asymmetric node
 * doubling, variant routines, fixed edges, tour files, and the messages of failing reads. Each
 * test goes through Load, which writes both files to the fixture's temporary directory and returns
 * the fatal-error message or an empty string. Several tests call Load more than once, so each read
 * also starts from the globals the previous one left behind.
 */
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kls/setup/distance.hpp"
#include "kls/setup/readers.hpp"
#include "kls/search/search.hpp"
#include "kls/variants/variants.hpp"
#include "setup_fixture.hpp"

namespace kls::testing {
namespace {

// Adds to the shared fixture a routine that loads both files, a builder for coordinate problems,
// and short accessors that read distances back through the installed function pointers.
class ReadProblemTest : public EngineSetupTest {
protected:
    // Reads parameters (PROBLEM_FILE added) and the problem text with the
    // given matrix limit; the engine error message, or "".
    std::string Load(const std::string& problem, const std::string& parameters = "",
                     int matrix_limit = 8000) {
        // The problem file is written first so that its path can go into PROBLEM_FILE; any extra
        // parameters are appended after that line and so are read after it.
        const std::string problem_path = Write("problem.tsp", problem);
        ParameterFileName = Write("bridge.par", "PROBLEM_FILE = " + problem_path + "\n" + parameters);
        // The tests rely on this limit choosing between a precomputed cost matrix and per-call
        // cost functions: with 4 nodes, the default 8000 gives C_Matrix, while 3 gives C_Function
        // and a null CostMatrix.
        MatrixDimensionLimit = matrix_limit;
        // ReadParameterFile must run first because it sets the ProblemFileName that ReadProblem
        // opens; both run inside one error frame, so a failure in either stops the pair and its
        // message is returned.
        return Run([] {
            ReadParameterFile();
            ReadProblem();
        });
    }

    // Builds a TSP coordinate problem whose DIMENSION is the row count and whose node numbers run
    // from 1; the `extra` header lines go just before NODE_COORD_SECTION. For example, kSquare
    // gives rows "1 0 0" through "4 0.0005 0".
    static std::string Points(const std::string& type, const std::vector<std::string>& rows,
                              const std::string& extra = "") {
        std::ostringstream out;
        out << "NAME : test\nTYPE : TSP\nDIMENSION : " << rows.size() << "\nEDGE_WEIGHT_TYPE : " << type
            << "\n"
            << extra << "NODE_COORD_SECTION\n";
        for (std::size_t i = 0; i < rows.size(); ++i)
            out << i + 1 << " " << rows[i] << "\n";
        out << "EOF\n";
        return out.str();
    }

    // Both accessors map node numbers to nodes through NodeAt and call whichever function
    // ReadProblem installed, so D checks DistanceFn and C checks CostFn; they only make sense
    // after a successful read.
    static int D(int a, int b) { return DistanceFn(NodeAt(a), NodeAt(b)); }
    static int C(int a, int b) { return CostFn(NodeAt(a), NodeAt(b)); }
};

// Node 2 lies 5 from node 1 and node 3 lies the square root of 2 from it. Node 4 lies 0.0005 away,
// which at scale 1000 is exactly 0.5 and so tests rounding.
const std::vector<std::string> kSquare = {"0 0", "3 4", "1 1", "0.0005 0"};

TEST_F(ReadProblemTest, RequestFileWithinMatrixLimitIsPrecomputed) {
    ASSERT_EQ(Load(Points("EXACT_2D", kSquare, "SCALE : 1000\n")), "");
    EXPECT_EQ(ProblemType, ProblemTypeCode::TSP);
    EXPECT_EQ(Asymmetric, 0);
    EXPECT_EQ(Dimension, 4);
    EXPECT_EQ(DimensionSaved, 4);
    EXPECT_EQ(Scale, 1000);
    EXPECT_EQ(WeightType, 0);
    EXPECT_EQ(LowerBoundFn, nullptr);
    // Four nodes are within the limit of 8000, so both the cost and the pi-cost read the
    // precomputed matrix, and no lower-bound function is installed.
    EXPECT_EQ(CostFn, &C_Matrix);
    EXPECT_EQ(PiCostFn, &D_Matrix);
    EXPECT_EQ(PenaltyFn, nullptr);
    // At SCALE 1000 the 3-4-5 triangle gives 5 times 1000; the matrix is symmetric, so both
    // directions agree.
    EXPECT_EQ(D(1, 2), 5000);
    EXPECT_EQ(D(2, 1), 5000);
    // 1.41421 times 1000 is 1414.21, which rounds down to 1414.
    EXPECT_EQ(D(1, 3), 1414);
    EXPECT_EQ(D(1, 4), 1);  // 0.5 rounds up
    EXPECT_EQ(C(3, 1), 1414);
    EXPECT_EQ(PiCostFn(NodeAt(1), NodeAt(2)), 5000);
    // Nodes form one circle in Id order starting at node 1.
    EXPECT_EQ(HeadNode, NodeAt(1));
    for (int i = 1; i <= 4; ++i) {
        // i % 4 + 1 wraps the last successor back to the start: i = 4 gives node 1.
        EXPECT_EQ(NodeAt(i)->Suc, NodeAt(i % 4 + 1));
        EXPECT_EQ(NodeAt(i)->FileId, i);
    }
    // With no DEPOT given, the test expects node 1 as the depot, numbered 1.
    EXPECT_EQ(DepotNode, NodeAt(1));
    EXPECT_EQ(DepotNode->DepotNumber, 1);
}

// These are the same four points, but the matrix limit of 3 is below the dimension of 4. The read
// therefore keeps costs as functions and installs a Euclidean lower bound, and EXACT_2D is
// reported as EUC_2D while keeping its default scale of 1000.
TEST_F(ReadProblemTest, BeyondMatrixLimitUsesFunctionsAndBounds) {
    ASSERT_EQ(Load(Points("EXACT_2D", kSquare), "", 3), "");
    EXPECT_EQ(Scale, 1000);  // the EXACT_2D default
    EXPECT_EQ(WeightType, WeightTypeCode::EUC_2D);
    EXPECT_EQ(CostMatrix, nullptr);
    EXPECT_EQ(LowerBoundFn, &Bound_EUC_2D);
    EXPECT_EQ(CostFn, &C_Function);
    EXPECT_EQ(PiCostFn, &D_Function);
    EXPECT_EQ(D(1, 2), 5000);
    // The bound never exceeds the transformed cost.
    EXPECT_EQ(LowerBoundFn(NodeAt(1), NodeAt(2)), 4000 * Precision);
    // This compares the bound with the pi-cost on the diagonal pair, whose distance of 1414 is not
    // a round number.
    EXPECT_LE(LowerBoundFn(NodeAt(1), NodeAt(3)), PiCostFn(NodeAt(1), NodeAt(3)));
}

TEST_F(ReadProblemTest, ThreeDimensionalPoints) {
    ASSERT_EQ(Load("TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXACT_3D\nSCALE: 10\n"
                   "NODE_COORD_SECTION\n1 0 0 0\n2 1 2 2\n3 0 0 1.25\nEOF\n"),
              "");
    // Three numbers per coordinate row switch the read to 3D coordinates.
    EXPECT_EQ(CoordType, CoordTypeCode::THREED_COORDS);
    // At SCALE 10 the vector (1, 2, 2) has length 3, which gives 30.
    EXPECT_EQ(D(1, 2), 30);
    EXPECT_EQ(D(1, 3), 13);  // 12.5 rounds up
}

// SCALE must take effect whether it appears before or after EDGE_WEIGHT_TYPE. When SCALE is
// absent, each type has its own default: 1000 for EXACT_2D and 1 for EUC_2D.
TEST_F(ReadProblemTest, ScaleOrderAndDefaults) {
    struct Case {
        std::string header;
        int scale;
    };
    const std::vector<Case> cases = {
        {"SCALE : 10\nEDGE_WEIGHT_TYPE : EXACT_2D\n", 10},
        {"EDGE_WEIGHT_TYPE : EXACT_2D\nSCALE : 10\n", 10},
        {"EDGE_WEIGHT_TYPE : EXACT_2D\n", 1000},
        {"EDGE_WEIGHT_TYPE : EUC_2D\n", 1},
    };
    for (const Case& c : cases) {
        const std::string text = "TYPE : TSP\nDIMENSION : 3\n" + c.header +
                                 "NODE_COORD_SECTION\n1 0 0\n2 3 4\n3 6 8\nEOF\n";
        ASSERT_EQ(Load(text), "") << c.header;
        EXPECT_EQ(Scale, c.scale) << c.header;
        // Nodes 1 and 2 are 5 apart, so the expected distance is 5 times the scale, for example 50
        // for SCALE 10.
        EXPECT_EQ(D(1, 2), 5 * c.scale) << c.header;
    }
}

TEST_F(ReadProblemTest, ExplicitFullMatrixKeepsTheLowerTriangle) {
    // The upper triangle differs on purpose: it is read and dropped.
    ASSERT_EQ(Load("NAME: m\nTYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXPLICIT\n"
                   "EDGE_WEIGHT_FORMAT: FULL_MATRIX\nEDGE_WEIGHT_SECTION\n"
                   "0 99 99\n2.5 0 99\n-2.5 7 0\nEOF\n"),
              "");
    // EXPLICIT without SCALE keeps a scale of 1.
    EXPECT_EQ(Scale, 1);
    EXPECT_EQ(CostFn, &C_Matrix);
    // Row 2, column 1 holds 2.5, which becomes 3; the same value serves the pair 1, 2 because only
    // the lower triangle is kept.
    EXPECT_EQ(D(2, 1), 3);
    EXPECT_EQ(D(1, 2), 3);
    // Row 3, column 1 holds -2.5, which becomes -3, so halves round away from zero for both signs.
    EXPECT_EQ(D(3, 1), -3);
    // Row 3, column 2 holds 7, while the 99 above the diagonal plays no part.
    EXPECT_EQ(D(2, 3), 7);
    EXPECT_EQ(D(2, 2), 0);
}

TEST_F(ReadProblemTest, ExplicitFormatsAgree) {
    // The same 4-node matrix in several layouts.
    const int w[5][5] = {{0}, {0, 0, 1, 2, 3}, {0, 1, 0, 4, 5}, {0, 2, 4, 0, 6}, {0, 3, 5, 6, 0}};
    struct Case {
        std::string format;
        std::string data;
    };
    // Each string lists the same entries in the order its format prescribes. UPPER_ROW walks the
    // pairs (1,2), (1,3), (1,4), (2,3), (2,4), (3,4), giving 1 2 3 4 5 6, while LOWER_ROW walks
    // (2,1), (3,1), (3,2), (4,1), (4,2), (4,3), giving 1 2 4 3 5 6. The DIAG forms add the zero
    // diagonal entries, and each column form reads like the opposite row form.
    const std::vector<Case> cases = {
        {"UPPER_ROW", "1 2 3 4 5 6"},
        {"LOWER_ROW", "1 2 4 3 5 6"},
        {"UPPER_DIAG_ROW", "0 1 2 3 0 4 5 0 6 0"},
        {"LOWER_DIAG_ROW", "0 1 0 2 4 0 3 5 6 0"},
        {"UPPER_COL", "1 2 4 3 5 6"},
        {"LOWER_COL", "1 2 3 4 5 6"},
        {"UPPER_DIAG_COL", "0 1 0 2 4 0 3 5 6 0"},
        {"LOWER_DIAG_COL", "0 1 2 3 0 4 5 0 6 0"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Load("TYPE: TSP\nDIMENSION: 4\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: " + c.format +
                       "\nEDGE_WEIGHT_SECTION\n" + c.data + "\nEOF\n"),
                  "")
            << c.format;
        // All 16 pairs are compared, including the zero diagonal and both directions, so a
        // transposed layout would fail.
        for (int i = 1; i <= 4; ++i)
            for (int j = 1; j <= 4; ++j)
                EXPECT_EQ(D(i, j), w[i][j]) << c.format << " " << i << "," << j;
    }
}

// An ATSP of 3 nodes becomes a symmetric problem of 6 nodes, in which node i + 3 is the copy of
// node i.
TEST_F(ReadProblemTest, AsymmetricExplicitDoublesTheNodes) {
    ASSERT_EQ(Load("TYPE: ATSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: FULL_MATRIX\n"
                   "EDGE_WEIGHT_SECTION\n0 1 2\n3 0 4\n5 6 0\nEOF\n"),
              "");
    EXPECT_EQ(Asymmetric, 1);
    EXPECT_EQ(Dimension, 6);
    EXPECT_EQ(DimensionSaved, 3);
    EXPECT_EQ(LargeCost, 6);
    EXPECT_EQ(DistanceFn, &Matrix_Asymmetric);
    EXPECT_EQ(D(1, 5), 1);  // node 1 to the copy of node 2: C(1, 2)
    EXPECT_EQ(D(5, 1), 1);
    EXPECT_EQ(D(2, 4), 3);  // C(2, 1)
    EXPECT_EQ(D(1, 4), 0);  // a node and its own copy
    // Two original nodes are never joined directly: such a pair costs LargeCost.
    EXPECT_EQ(D(1, 2), LargeCost);
    // Each node's edge to its own copy is fixed.
    EXPECT_EQ(NodeAt(1)->FixedPartner1, NodeAt(4));
}

TEST_F(ReadProblemTest, SettingsCompletedAfterEof) {
    // Lays n points on a grid 40 wide; for example, i = 40 lands at (0, 1).
    auto grid = [](int n) {
        std::vector<std::string> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back(std::to_string(i % 40) + " " + std::to_string(i / 40));
        return rows;
    };
    // MAX_CANDIDATES = 500 is requested on 150 nodes; after EOF it is cut to 149, one less than
    // the dimension.
    ASSERT_EQ(Load(Points("EUC_2D", grid(150)), "MAX_CANDIDATES = 500\n"), "");
    EXPECT_EQ(InitialPeriod, 100);
    // Trial and swap counts that are not set take the dimension, 150.
    EXPECT_EQ(MaxTrials, 150);
    EXPECT_EQ(MaxSwaps, 150);
    EXPECT_EQ(Runs, 10);
    EXPECT_EQ(Precision, 100);
    EXPECT_EQ(InitialStepSize, 1);
    EXPECT_EQ(MaxCandidates, 149);
    // Excess defaults to one over the dimension.
    EXPECT_DOUBLE_EQ(Excess, 1.0 / 150);
    // A second, larger read with a matrix limit of 100 recomputes the settings for 1000 nodes, so
    // InitialPeriod becomes 500 instead of staying at 100.
    ASSERT_EQ(Load(Points("EUC_2D", grid(1000)), "", 100), "");
    EXPECT_EQ(InitialPeriod, 500);
    EXPECT_EQ(AscentCandidates, 50);
}

TEST_F(ReadProblemTest, MoveSearchSlots) {
    struct Case {
        std::string parameters;
        MoveSearchFunction first;
        MoveSearchFunction subsequent;
        int patching_c;
        int patching_a;
        int nonsequential;
    };
    // PATCHING_A defaults to 1 and PATCHING_C to 0, and both are capped: with MOVE_TYPE 3,
    // requested values of 5 become 3 and 2. In every case the expected nonsequential type equals
    // the larger move type plus PatchingC plus PatchingA minus 1, for example 5 + 3 + 2 - 1 = 9.
    const std::vector<Case> cases = {
        {"MOVE_TYPE = 5\nPATCHING_C = 0\n", Search5OptMove, Search5OptMove, 0, 1, 5},
        {"MOVE_TYPE = 5\nPATCHING_C = 3\nPATCHING_A = 2\n", SearchKOptMove, SearchKOptMove, 3, 2, 9},
        {"MOVE_TYPE = 3\nPATCHING_C = 5\nPATCHING_A = 5\n", SearchKOptMove, SearchKOptMove, 3, 2, 7},
        {"MOVE_TYPE = 2\nSUBSEQUENT_MOVE_TYPE = 3\n", Search2OptMove, Search3OptMove, 0, 1, 3},
        {"MOVE_TYPE = 7\n", SearchKOptMove, SearchKOptMove, 0, 1, 7},
        {"MOVE_TYPE = 5\nPATCHING_C = 1\nSUBSEQUENT_PATCHING = NO\n", SearchKOptMove, Search5OptMove, 1, 1,
         6},
        {"MOVE_TYPE = 3 SPECIAL\n", SearchSpecialOptMove, SearchSpecialOptMove, 0, 1, 3},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Load(Points("EUC_2D", kSquare), c.parameters), "") << c.parameters;
        // A 5-opt move without patching gets its dedicated search, while any patching switches to
        // the general k-opt search; SUBSEQUENT_PATCHING = NO keeps the dedicated search for later
        // moves.
        EXPECT_EQ(MoveSearchFn, c.first) << c.parameters;
        EXPECT_EQ(SubsequentMoveSearchFn, c.subsequent) << c.parameters;
        EXPECT_EQ(PatchingC, c.patching_c) << c.parameters;
        EXPECT_EQ(PatchingA, c.patching_a) << c.parameters;
        EXPECT_EQ(NonsequentialMoveType, c.nonsequential) << c.parameters;
    }
}

TEST_F(ReadProblemTest, ErrorsOfTheKeywordPartAndSections) {
    // These are the three rows of a valid coordinate section, appended to headers whose error must
    // come from somewhere else.
    const std::string pts = "NODE_COORD_SECTION\n1 0 0\n2 1 0\n3 0 1\nEOF\n";
    struct Case {
        std::string text;
        std::string message;
    };
    // The "TYPE: tour" case shows that values are upper-cased before they are compared and
    // reported. In the overflow cases, doubling 1073741824 gives 2147483648, one past the largest
    // int. Likewise, 1073741823 plus one salesman copy, doubled, also reaches 2147483648, and
    // 2147483647 plus the free node overflows in the same way.
    const std::vector<Case> cases = {
        {"TYPE: TSP\nDIMENSION: 3\nFOO: 1\n", "Unknown keyword: FOO"},
        {"TYPE: XYZ\n", "Unknown TYPE: XYZ"},
        {"TYPE: tour\n", "TYPE: Type not implemented: TOUR"},
        {"TYPE: TSP\nDIMENSION: -1\n", "DIMENSION: < 0"},
        {"TYPE: TSP\nDIMENSION: 2\nEDGE_WEIGHT_TYPE: EUC_2D\n" + pts, "DIMENSION < 3 or not specified"},
        {"DIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\n" + pts, "TYPE is missing"},
        {"TYPE: TSP\nDIMENSION: 3\n" + pts, "EDGE_WEIGHT_TYPE is missing"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_SECTION\n1 2 3\n",
         "EDGE_WEIGHT_FORMAT is missing"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nEDGE_WEIGHT_FORMAT: FULL_MATRIX\n" + pts,
         "Conflicting EDGE_WEIGHT_TYPE and EDGE_WEIGHT_FORMAT"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: WHATEVER\n", "Unknown EDGE_WEIGHT_TYPE: WHATEVER"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 1 0\n2 0 1\n",
         "NODE_COORD_SECTION: Node number occurs twice: 2"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n1 0 0\n4 1 0\n",
         "NODE_COORD_SECTION: Node number out of range: 4"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 1 0\n3 0\nEOF\n",
         "NODE_COORD_SECTION: Missing Y-coordinate"},
        // Values are read across line breaks: a short row takes the next
        // row's number as its Y.
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 1\n3 0 1\n",
         "NODE_COORD_SECTION: Node number out of range: 0"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 1 0\n",
         "NODE_COORD_SECTION: Missing nodes"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: UPPER_ROW\n"
         "EDGE_WEIGHT_SECTION\n1 2\n",
         "EDGE_WEIGHT_SECTION: Missing weight"},
        {"TYPE: TSP\nDIMENSION: 3\nSCALE: 0\n", "SCALE: < 1"},
        {"NAME\n", "NAME: string expected"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nEOF\n",
         "PROBLEM_FILE has no node data (no coordinate, weight, edge or tour section)"},
        // The node array is shaped by DIMENSION and TYPE when the first data
        // section starts; neither may change it afterwards.
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nFIXED_EDGES_SECTION\n-1\nDIMENSION: 8\n" + pts,
         "DIMENSION: given after the node data"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nFIXED_EDGES_SECTION\n-1\nDIMENSION: 3\n" + pts,
         "DIMENSION: given after the node data"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nFIXED_EDGES_SECTION\n-1\nTYPE: TRP\n" + pts,
         "TYPE: given after the node data"},
        {"TYPE: TRP\nDIMENSION: 3\nFIXED_EDGES_SECTION\n-1\nTYPE: TSP\n", "TYPE: given after the node data"},
        {"TYPE: TRP\nDIMENSION: 3\n" + pts, "NODE_COORD_SECTION: EDGE_WEIGHT_TYPE is missing"},
        // Doubling an asymmetric node set (salesmen included) and adding
        // the free node of a Hamiltonian path must not overflow.
        {"TYPE: ATSP\nDIMENSION: 1073741824\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: FULL_MATRIX\n"
         "EDGE_WEIGHT_SECTION\n0\n",
         "DIMENSION too large: 1073741824"},
        {"TYPE: ATSP\nDIMENSION: 1073741823\nSALESMEN: 2\nEDGE_WEIGHT_TYPE: EXPLICIT\n"
         "EDGE_WEIGHT_FORMAT: FULL_MATRIX\nEDGE_WEIGHT_SECTION\n0\n",
         "DIMENSION too large: 1073741823"},
        {"TYPE: HPP\nDIMENSION: 2147483647\nEDGE_WEIGHT_TYPE: EUC_2D\n" + pts, "DIMENSION too large in HPP problem"},
    };
    // Each case loads with the default matrix limit, and the returned message must match exactly.
    for (const Case& c : cases)
        EXPECT_EQ(Load(c.text), c.message) << c.text;
    // Parameters are checked against the problem too: a 3D weight type cannot feed a Delaunay
    // candidate set.
    EXPECT_EQ(Load(Points("EXACT_3D", {"0 0 0", "1 1 1", "2 2 2"}), "CANDIDATE_SET_TYPE = DELAUNAY\n"),
              "Illegal EDGE_WEIGHT_TYPE for CANDIDATE_SET_TYPE = DELAUNAY");
    // DEPOT 9 names a node past the 4 that kSquare has.
    EXPECT_EQ(Load(Points("EUC_2D", kSquare), "DEPOT = 9\n"), "DEPOT > DIMENSION");
    // ReadProblem also runs on its own: it opens whatever ProblemFileName holds, here a path that
    // was never written.
    ProblemFileName = Path("absent.tsp");
    EXPECT_EQ(Run([] { ReadProblem(); }), "Cannot open PROBLEM_FILE: \"" + Path("absent.tsp") + "\"");
}

TEST_F(ReadProblemTest, KeywordsAreCaseInsensitiveAndValuesTakeTheFirstToken) {
    // Keywords are lowercase and use either ':' or '=', and NAME keeps only its first token.
    // Coordinates are read as a stream of numbers, so the line "1 0 0 2 3 4" holds nodes 1 and 2,
    // while node 3's data spans two lines.
    ASSERT_EQ(Load("name : my instance\ntype: tsp\ndimension = 3\nedge_weight_type : euc_2d\n"
                   "comment : anything\nnode_coord_section\n1 0 0 2 3 4\n3\n6 8\neof\n"),
              "");
    EXPECT_EQ(ProblemName, "my");
    EXPECT_EQ(TypeName, "TSP");
    EXPECT_EQ(D(1, 2), 5);
    // Node 3 at (6, 8) is 10 from the origin, since EUC_2D has a scale of 1.
    EXPECT_EQ(D(1, 3), 10);
}

TEST_F(ReadProblemTest, VariantsReadAndInstallTheirRoutines) {
    // A second salesman adds one depot copy.
    ASSERT_EQ(Load(Points("EUC_2D", kSquare), "SALESMEN = 2\n"), "");
    EXPECT_EQ(Dimension, 5);
    EXPECT_EQ(DistanceFn, &Distance_DepotCopies);
    // HCP reads its edges through the candidate arrays and has no penalty.
    ASSERT_EQ(Load("TYPE: HCP\nDIMENSION: 4\nEDGE_DATA_FORMAT: EDGE_LIST\nEDGE_DATA_SECTION\n"
                   "1 2\n2 3\n3 4\n4 1\n-1\nEOF\n"),
              "");
    EXPECT_EQ(ProblemType, ProblemTypeCode::HCP);
    // The candidate arrays hold the edges that were read, so no extra candidate count is expected;
    // node 1's first candidate is node 2, from the edge "1 2".
    EXPECT_EQ(MaxCandidates, 0);
    EXPECT_EQ(DistanceFn, &Distance_ONE);
    ASSERT_NE(NodeAt(1)->Candidates, nullptr);
    EXPECT_EQ(NodeAt(1)->Candidates[0].To, NodeAt(2));
    // A penalty TYPE installs its penalty function.
    ASSERT_EQ(Load("TYPE: PDTSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: FULL_MATRIX\n"
                   "EDGE_WEIGHT_SECTION\n0 1 2\n1 0 3\n2 3 0\nEOF\n"),
              "");
    EXPECT_EQ(PenaltyFn, &Penalty_PDTSP);
    // The test expects these installed routines to return Capacity and 0 right after the read.
    EXPECT_EQ(OnePDTSP_LoadSpan3Opt(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), Capacity);
    EXPECT_EQ(TSPTW_Makespan(), 0);
}

TEST_F(ReadProblemTest, HamiltonianPathAddsAFreeNode) {
    const std::string text = "TYPE: HPP\nDIMENSION: 4\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                             "NODE_COORD_SECTION\n1 0 0\n2 3 4\n3 6 8\n4 9 12\nEOF\n";
    ASSERT_EQ(Load(text), "");
    // Four nodes plus the free node give a Dimension of 5; the node array has one slot more, 6.
    EXPECT_EQ(Dimension, 5);
    EXPECT_EQ(NodeArraySize, 6);
    EXPECT_EQ(MaxCandidates, 0);
    // The free node is node 5, and it costs 0 to every real node.
    EXPECT_EQ(C(2, 1), 5);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(C(5, i), 0) << i;
    // With a matrix limit of 4, the five nodes counted after adding the free node no longer fit,
    // and the read fails.
    EXPECT_EQ(Load(text, "", 4), "DIMENSION too large in HPP problem");
}

TEST_F(ReadProblemTest, FixedEdgesAndTourFiles) {
    const std::string tour = Write("initial.tour", "NAME: t\nTYPE: TOUR\nDIMENSION: 4\nTOUR_SECTION\n0 2 1 3\n-1\nEOF\n");
    ASSERT_EQ(Load(Points("EUC_2D", kSquare, "") + "", "INITIAL_TOUR_FILE = " + tour + "\n"), "");
    // 0-based: the tour is 1 3 2 4.
    EXPECT_EQ(NodeAt(1)->InitialTourSuc, NodeAt(3));
    EXPECT_EQ(NodeAt(3)->InitialTourSuc, NodeAt(2));
    EXPECT_EQ(NodeAt(2)->InitialTourSuc, NodeAt(4));
    EXPECT_EQ(NodeAt(4)->InitialTourSuc, NodeAt(1));

    // Node 2 appears twice in this tour section.
    const std::string bad = Write("bad.tour", "TOUR_SECTION\n1 2 2 3\n-1\n");
    EXPECT_EQ(Load(Points("EUC_2D", kSquare), "INITIAL_TOUR_FILE = " + bad + "\n"),
              "TOUR_SECTION: Node number occurs twice: 2");
    const std::string none = Write("none.tour", "DIMENSION: 4\nEOF\n");
    EXPECT_EQ(Load(Points("EUC_2D", kSquare), "INITIAL_TOUR_FILE = " + none + "\n"),
              "Missing TOUR_SECTION in tour file: \"" + none + "\"");
    // The parameter reader keeps INITIAL_TOUR_FILE from one read to the next.
    EXPECT_EQ(Load(Points("EUC_2D", kSquare)), "Missing TOUR_SECTION in tour file: \"" + none + "\"");
    // This is cleared by hand so that the loads that follow read no tour file.
    InitialTourFileName.clear();

    const std::string fixed = "NAME: f\nTYPE: TSP\nDIMENSION: 4\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                              "NODE_COORD_SECTION\n1 0 0\n2 3 4\n3 1 1\n4 9 9\n"
                              "FIXED_EDGES_SECTION\n1 2\n";
    // With only the edge 1 2 fixed, each end names the other as its first fixed partner, and the
    // Euclidean distance of 5 stays visible through D.
    ASSERT_EQ(Load(fixed + "-1\nEOF\n"), "");
    EXPECT_EQ(NodeAt(1)->FixedPartner1, NodeAt(2));
    EXPECT_EQ(NodeAt(2)->FixedPartner1, NodeAt(1));
    EXPECT_EQ(D(1, 2), 5);
    EXPECT_EQ(C(1, 2), 0);  // a fixed edge costs only the penalties
    // The third fix, 3 to 1, would close nodes 1, 2 and 3 into a cycle that leaves node 4 out, and
    // it is rejected.
    EXPECT_EQ(Load(fixed + "2 3\n3 1\n-1\nEOF\n"), "FIXED_EDGES_SECTION: Illegal fix: 3 to 1");
    // A node cannot be fixed to itself.
    EXPECT_EQ(Load(fixed + "1 1\n-1\nEOF\n"), "FIXED_EDGES_SECTION: Illegal edge: 1 to 1");
}

TEST_F(ReadProblemTest, ASecondReadReleasesTheFirstInstance) {
    ASSERT_EQ(Load(Points("EUC_2D", kSquare)), "");
    ASSERT_EQ(Load(Points("EXACT_2D", {"0 0", "1 0", "0 1"})), "");
    EXPECT_EQ(Dimension, 3);
    // NodeArraySize is one more than Dimension: 4 for 3 nodes.
    EXPECT_EQ(NodeArraySize, 4);
    // EXACT_2D without SCALE uses 1000, so the unit edge is 1000.
    EXPECT_EQ(D(1, 2), 1000);
    // A failed read leaves a state that the next read releases.
    EXPECT_NE(Load("TYPE: TSP\nDIMENSION: 5\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n1 0 0\n"), "");
    ASSERT_EQ(Load(Points("EUC_2D", kSquare)), "");
    EXPECT_EQ(Dimension, 4);
}

}  // namespace
}  // namespace kls::testing
