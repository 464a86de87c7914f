/*
 * Tests the parameter file reader. The tests check which keywords set which globals, how line
 * syntax, file names and word values are parsed, and which error message each bad line gives. Each
 * test writes a parameter file through the fixture, reads it inside Run, then checks the returned
 * message and the globals. A read resets parameters such as RUNS and MAX_CANDIDATES to their
 * defaults. It keeps EDGE_FILE names, K and SUBPROBLEM_TOUR_FILE from earlier reads, so a test
 * that needs a clean start clears what it set.
 */
#include <climits>
#include <string>
#include <vector>

#include "kls/candidates/initial_tour.hpp"
#include "kls/setup/readers.hpp"
#include "setup_fixture.hpp"

namespace kls::testing {
namespace {

class ReadParametersTest : public EngineSetupTest {
protected:
    // Reads a parameter file with the given text; returns the engine error
    // message, or "" on success.
    std::string Read(const std::string& text) {
        // Every call rewrites the same test.par, so each read sees only the given text.
        ParameterFileName = Write("test.par", text);
        return Run([] { ReadParameterFile(); });
    }
};

TEST_F(ReadParametersTest, SystemParameterFileSetsEveryKeyword) {
    const std::string text =
        "PROBLEM_FILE = /tmp/work space/problem.tsp\n"
        "CANDIDATE_SET_TYPE = DELAUNAY PURE\n"
        "MOVE_TYPE = 4\n"
        "PATCHING_C = 2\n"
        "PATCHING_A = 1\n"
        "MAX_CANDIDATES = 7\n"
        "MAX_TRIALS = 250\n"
        "INITIAL_PERIOD = 30\n"
        "POPMUSIC_SOLUTIONS = 12\n"
        "MAX_BREADTH = 40\n"
        "GAIN23 = NO\n"
        "RESTRICTED_SEARCH = NO\n"
        "PRECISION = 57\n"
        "RUNS = 3\n"
        "SEED = 4294967295\n"
        "TRACE_LEVEL = 0\n";
    ASSERT_EQ(Read(text), "");
    // The whole rest of the line, spaces included, becomes the file name.
    EXPECT_EQ(ProblemFileName, "/tmp/work space/problem.tsp");
    // DELAUNAY PURE sets both the set kind and the DelaunayPure flag; MOVE_TYPE without SPECIAL
    // and MAX_CANDIDATES without SYMMETRIC leave those flags at 0.
    EXPECT_EQ(CandidateSetKind, CandidateSetCode::DELAUNAY);
    EXPECT_EQ(DelaunayPure, 1);
    EXPECT_EQ(MoveType, 4);
    EXPECT_EQ(MoveTypeSpecial, 0);
    EXPECT_EQ(PatchingC, 2);
    EXPECT_EQ(PatchingA, 1);
    EXPECT_EQ(MaxCandidates, 7);
    EXPECT_EQ(MaxCandidatesSymmetric, 0);
    EXPECT_EQ(MaxTrials, 250);
    EXPECT_EQ(InitialPeriod, 30);
    EXPECT_EQ(PopmusicSolutions, 12);
    EXPECT_EQ(MaxBreadth, 40);
    EXPECT_EQ(Gain23Enabled, 0);
    EXPECT_EQ(RestrictedSearch, 0);
    EXPECT_EQ(Precision, 57);
    EXPECT_EQ(Runs, 3);
    EXPECT_EQ(Seed, 4294967295u);
    EXPECT_EQ(TraceLevel, 0);
    // Untouched parameters hold their defaults.
    EXPECT_EQ(AscentCandidates, 50);
    EXPECT_EQ(InitialStepSize, 0);
    EXPECT_EQ(Subgradient, 1);
    EXPECT_EQ(Excess, -1);
    EXPECT_EQ(InitialTourAlgorithm, kWalkTour);
    EXPECT_EQ(Recombination, RecombinationCode::IPT);
    EXPECT_EQ(Optimum, INT64_MIN);
    EXPECT_EQ(SubsequentMoveType, 0);
    EXPECT_EQ(NonsequentialMoveType, -1);
    EXPECT_EQ(Salesmen, 1);
    EXPECT_EQ(Scale, -1);
}

TEST_F(ReadParametersTest, EveryReadStartsFromTheDefaults) {
    ASSERT_EQ(Read("PROBLEM_FILE = a\nRUNS = 7\nCANDIDATE_FILE = c\nMAX_CANDIDATES = 9 SYMMETRIC\n"), "");
    ASSERT_EQ(Read("PROBLEM_FILE = b\n"), "");
    // The second file sets only PROBLEM_FILE, so RUNS, MAX_CANDIDATES with its SYMMETRIC flag and
    // the candidate file list all fall back to their defaults.
    EXPECT_EQ(Runs, 0);
    EXPECT_EQ(MaxCandidates, 5);
    EXPECT_EQ(MaxCandidatesSymmetric, 0);
    EXPECT_EQ(CandidateFileCount, 0);
    EXPECT_TRUE(CandidateFileNames.empty());
}

TEST_F(ReadParametersTest, EdgeFileNamesAccumulateOverReads) {
    ASSERT_EQ(Read("PROBLEM_FILE = a\nEDGE_FILE = e1\nK = 3\n"), "");
    ASSERT_EQ(Read("PROBLEM_FILE = a\nEDGE_FILE = e2\nEDGE_FILE = e1\n"), "");
    // Names are kept across reads without duplicates, in order of first appearance, and K also
    // keeps 3 from the first read.
    EXPECT_EQ(EdgeFileNames, (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(EdgeFileCount, 2);
    EXPECT_EQ(K, 3);
}

TEST_F(ReadParametersTest, LineSyntaxVariantsReadAlike) {
    struct Case {
        std::string text;
        int runs;
    };
    // Keywords match in any case and the = is optional. CR and CRLF endings and a byte prefix
    // before the first keyword are accepted. A # after a number starts a comment, and COMMENT
    // lines are skipped. EOF ends reading, so later junk is ignored. An integer is read from the
    // leading digits of 12abc.
    const std::vector<Case> cases = {
        {"PROBLEM_FILE = p\nruns = 3\n", 3},
        {"PROBLEM_FILE = p\nRUNS=4\n", 4},
        {"PROBLEM_FILE = p\nRUNS 5\n", 5},
        {"\xEF\xBB\xBFRUNS = 6\r\nPROBLEM_FILE = p\r\n", 6},
        {"# a comment\n\n   \nPROBLEM_FILE = p\nRUNS = 3 #note\n", 3},
        {"PROBLEM_FILE = p\rRUNS = 8\r", 8},
        {"PROBLEM_FILE = p\nRUNS = 2\nEOF\nnot a keyword at all\n", 2},
        {"PROBLEM_FILE = p\nCOMMENT anything = at all\nRUNS = 12abc\n", 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.text), "") << c.text;
        EXPECT_EQ(Runs, c.runs) << c.text;
    }
}

TEST_F(ReadParametersTest, FileNameValues) {
    struct Case {
        std::string line;
        std::string name;
    };
    // File names keep inner spaces, a # and a leading second =, and lose only trailing spaces.
    const std::vector<Case> cases = {
        {"PROBLEM_FILE = my problem.tsp", "my problem.tsp"},
        {"PROBLEM_FILE = p.tsp # kept", "p.tsp # kept"},
        {"PROBLEM_FILE = = p.tsp", "= p.tsp"},
        {"PROBLEM_FILE=p.tsp   ", "p.tsp"},
        {"PROBLEM_FILE p.tsp", "p.tsp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.line + "\n"), "") << c.line;
        EXPECT_EQ(ProblemFileName, c.name) << c.line;
    }
    // A tab ends the name, so the text after it is reported as junk.
    EXPECT_EQ(Read("PROBLEM_FILE = p.tsp\tjunk\n"), "Junk at end of line: junk");
}

TEST_F(ReadParametersTest, WordValuesMatchByPrefix) {
    ASSERT_EQ(Read("PROBLEM_FILE = p\nCANDIDATE_SET_TYPE = Q\nINITIAL_TOUR_ALGORITHM = MO\n"
                   "RECOMBINATION = GPX2\nEXTRA_CANDIDATE_SET_TYPE = n\nMTSP_OBJECTIVE = minsum\n"),
              "");
    // Values match by prefix and regardless of case here: Q is QUADRANT, MO is MOORE, n is
    // NEAREST-NEIGHBOR.
    EXPECT_EQ(CandidateSetKind, CandidateSetCode::QUADRANT);
    EXPECT_EQ(InitialTourAlgorithm, kMooreTour);
    EXPECT_EQ(Recombination, RecombinationCode::GPX2);
    EXPECT_EQ(ExtraCandidateSetType, CandidateSetCode::NEAREST_NEIGHBOR);
    EXPECT_EQ(MtspObjective, MtspObjectiveCode::MINSUM);

    ASSERT_EQ(Read("PROBLEM_FILE = p\nINITIAL_TOUR_ALGORITHM = C\ncandidate_set_type = delaunay pure\n"), "");
    EXPECT_EQ(InitialTourAlgorithm, kCtspTour);
    EXPECT_EQ(CandidateSetKind, CandidateSetCode::DELAUNAY);
    EXPECT_EQ(DelaunayPure, 1);

    // A later type other than DELAUNAY clears the PURE flag.
    ASSERT_EQ(Read("PROBLEM_FILE = p\nCANDIDATE_SET_TYPE = DELAUNAY PURE\nCANDIDATE_SET_TYPE = ALPHA\n"), "");
    EXPECT_EQ(DelaunayPure, 0);
}

TEST_F(ReadParametersTest, QualifiersAndSpecial) {
    ASSERT_EQ(Read("PROBLEM_FILE = p\nMOVE_TYPE = 3 SPECIAL\nPATCHING_C = 2 EXT\nPATCHING_A = 1 R\n"
                   "SUBPROBLEM_SIZE = 50 K-M BORDERS\nSUBPROBLEM_TOUR_FILE = t\n"
                   "BWTSP = 2 3\nSEED = -1\nOPTIMUM = -9000000000\n"),
              "");
    EXPECT_EQ(MoveType, 3);
    EXPECT_EQ(MoveTypeSpecial, 1);
    EXPECT_EQ(PatchingCExtended, 1);
    EXPECT_EQ(PatchingARestricted, 1);
    EXPECT_EQ(SubproblemSize, 50);
    EXPECT_EQ(KMeansPartitioning, 1);
    EXPECT_EQ(SubproblemBorders, 1);
    EXPECT_EQ(BwtspB, 2);
    EXPECT_EQ(BwtspQ, 3);
    // BWTSP given two numbers leaves L at INT_MAX, and SEED = -1 is stored as 4294967295.
    EXPECT_EQ(BwtspL, INT_MAX);
    EXPECT_EQ(Seed, 4294967295u);
    EXPECT_EQ(Optimum, -9000000000LL);
    // The parameter reader keeps SUBPROBLEM_TOUR_FILE from one read to the next.
    EXPECT_EQ(Read("PROBLEM_FILE = p\n"), "SUBPROBLEM_SIZE specification is missing");
    // Clearing the kept name lets later reads pass the SUBPROBLEM check.
    SubproblemTourFileName.clear();

    // A bare SPECIAL line overrides earlier settings. It turns MOVE_TYPE 3 into 5 and sets GAIN23
    // off, KICK_TYPE to 4, MAX_SWAPS to 0 and POPULATION_SIZE to 10.
    ASSERT_EQ(Read("PROBLEM_FILE = p\nMOVE_TYPE = 3\nSPECIAL\n"), "");
    EXPECT_EQ(Gain23Enabled, 0);
    EXPECT_EQ(KickType, 4);
    EXPECT_EQ(MaxSwaps, 0);
    EXPECT_EQ(MoveType, 5);
    EXPECT_EQ(MoveTypeSpecial, 1);
    EXPECT_EQ(PopulationSize, 10);
}

TEST_F(ReadParametersTest, ErrorsNameTheKeyword) {
    struct Case {
        std::string line;
        std::string message;
    };
    // A missing CANDIDATE_SET_TYPE value and a wrong one give different messages.
    const std::vector<Case> cases = {
        {"FOO = 1", "Unknown keyword: FOO"},
        {"RUNS = 3 extra", "Junk at end of line: extra"},
        {"RUNS = x", "RUNS: integer expected"},
        {"RUNS = 0", "RUNS: positive integer expected"},
        {"KICKS = -1", "KICKS: non-negative integer expected"},
        {"KICK_TYPE = 2", "KICK_TYPE: integer >= 4 expected"},
        {"SUBSEQUENT_MOVE_TYPE = 1", "SUBSEQUENT_MOVE_TYPE: 0 or >= 2 expected"},
        {"MOVE_TYPE = 1", "MOVE_TYPE: >= 2 expected"},
        {"MOVE_TYPE = 4 SPECIAL", "(MOVE_TYPE) SPECIAL, MOVE_TYPE must be 3 or 5"},
        {"MOVE_TYPE = 5 SPEC2", "(MOVE_TYPE) Illegal SPECIAL specification"},
        {"ASCENT_CANDIDATES = 1", "ASCENT_CANDIDATES: >= 2 expected"},
        {"TOTAL_TIME_LIMIT = -1", "TOTAL_TIME_LIMIT: >= 0 expected"},
        {"EXCESS = -0.5", "EXCESS: non-negeative real expected"},
        {"INITIAL_TOUR_FRACTION = 1.5", "INITIAL_TOUR_FRACTION: >= 0 or <= 1 expected"},
        {"PROBABILITY = 101", "PROBABILITY: <= 100 expected"},
        {"GAIN23 = maybe", "GAIN23: YES or NO expected"},
        {"INITIAL_TOUR_ALGORITHM = M",
         "INITIAL_TOUR_ALGORITHM: BORUVKA, CTSP, CVRP, GREEDY, MOORE, MTSP,\nNEAREST-NEIGHBOR, "
         "QUICK-BORUVKA, SIERPINSKI, SOP, TSPDL, or WALK expected"},
        {"RECOMBINATION = gpx2", "RECOMBINATION: IPT, GPX2 or CLARIST expected"},
        {"CANDIDATE_SET_TYPE = ALPHAX",
         "CANDIDATE_SET_TYPE: ALPHA, DELAUNAY, NEAREST-NEIGHBOR, POPMUSIC, or QUADRANT expected"},
        {"CANDIDATE_SET_TYPE",
         "CANDIDATE_SET_TYPE: ALPHA, DELAUNAY, NEAREST-NEIGHBOR, POPMUSIC or QUADRANT expected"},
        {"CANDIDATE_SET_TYPE = DELAUNAY IMPURE", "CANDIDATE_SET_TYPE (DELAUNAY): PURE or no token expected"},
        {"MAX_CANDIDATES = 5 SYM X", "Junk at end of line: X"},
        {"MAX_CANDIDATES = 5 ASYM", "(MAX_CANDIDATES) Illegal SYMMETRIC specification"},
        {"SUBPROBLEM_SIZE = 10 K", "(SUBPROBLEM_SIZE) Illegal DELAUNAY, KARP, K-CENTER, K-MEANS, "
                                    "MOORE, ROHE,\n SIERPINSKI, BORDERS or COMPRESSED specification"},
        {"BWTSP = 1", "BWTSP: second integer expected"},
        {"K = 0", "K: positive integer expected"},
        {"VEHICLES = 0", "VEHICLES: positive integer expected"},
        {"PI_FILE", "PI_FILE: string expected"},
        {"MTSP_OBJECTIVE = MIN", "MTSP_OBJECTIVE: MINMAX, MINMAX_SIZE, or MINSUM expected"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read("PROBLEM_FILE = p\n" + c.line + "\n"), c.message) << c.line;
}

TEST_F(ReadParametersTest, ChecksAfterReading) {
    // A problem file is required, and SUBPROBLEM_SIZE and SUBPROBLEM_TOUR_FILE each need the
    // other.
    EXPECT_EQ(Read("RUNS = 1\n"), "Problem file name is missing");
    EXPECT_EQ(Read("PROBLEM_FILE = p\nSUBPROBLEM_SIZE = 10\n"),
              "SUBPROBLEM_TOUR_FILE specification is missing");
    EXPECT_EQ(Read("PROBLEM_FILE = p\nSUBPROBLEM_TOUR_FILE = t\n"), "SUBPROBLEM_SIZE specification is missing");
    // A parameter file that does not exist is reported by its full path.
    ParameterFileName = Path("missing.par");
    EXPECT_EQ(Run([] { ReadParameterFile(); }),
              "Cannot open PARAMETER_FILE: \"" + Path("missing.par") + "\"");
}

TEST_F(ReadParametersTest, LongLinesAndDuplicateNames) {
    const std::string long_name(200, 'x');
    // A 200-character name is read whole; a repeated CANDIDATE_FILE counts once, while two
    // distinct MERGE_TOUR_FILE names count twice.
    ASSERT_EQ(Read("PROBLEM_FILE = " + long_name + "\nCANDIDATE_FILE = c\nCANDIDATE_FILE = c\n"
                   "MERGE_TOUR_FILE = m1\nMERGE_TOUR_FILE = m2\n"),
              "");
    EXPECT_EQ(ProblemFileName, long_name);
    EXPECT_EQ(CandidateFileCount, 1);
    EXPECT_EQ(MergeTourFileCount, 2);
    EXPECT_TRUE(LineBuffer.empty());
}

}  // namespace
}  // namespace kls::testing
