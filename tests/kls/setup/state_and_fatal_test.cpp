/*
 * Tests the engine's error and state handling: FatalError formats a message and unwinds to the
 * innermost armed frame, it aborts when no frame is armed, CpuSeconds advances as work is done,
 * and the fixture's reset returns every global it checks to its start value.
 */
#include <string>

#include "kls/setup/readers.hpp"
#include "setup_fixture.hpp"

namespace kls::testing {
namespace {

using StateAndFatalTest = EngineSetupTest;

TEST_F(StateAndFatalTest, FatalErrorCarriesTheFormattedMessage) {
    EXPECT_EQ(Run([] { FatalError("Node %d has no candidates", 17); }), "Node 17 has no candidates");
    // Long messages are cut to 1023 bytes.
    const std::string long_text(3000, 'x');
    EXPECT_EQ(Run([&] { FatalError("%s", long_text.c_str()); }), std::string(1023, 'x'));
    // Frames nest: the error reaches the innermost armed frame.
    EXPECT_EQ(Run([] { EXPECT_EQ(Run([] { FatalError("inner"); }), "inner"); }), "");
    // Once every frame has closed, no frame stays armed.
    EXPECT_EQ(FatalErrorArmed, 0);
}

TEST_F(StateAndFatalTest, FatalErrorWithoutAFrameAborts) {
    ASSERT_EQ(FatalErrorArmed, 0);
    EXPECT_DEATH(FatalError("no entry point is running"), "");
}

TEST_F(StateAndFatalTest, CpuSecondsCountsProcessorTime) {
    const double start = CpuSeconds();
    // volatile keeps the loop from being optimized away, so measurable CPU time passes between the
    // two readings.
    volatile double sink = 0;
    for (int i = 0; i < 20000000; ++i)
        sink = sink + i * 0.5;
    const double end = CpuSeconds();
    EXPECT_GE(start, 0.0);
    EXPECT_GT(end, start);
}

TEST_F(StateAndFatalTest, FullResetReturnsToProgramStart) {
    const std::string problem = Write("p.tsp", "NAME: p\nTYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                                                "NODE_COORD_SECTION\n1 0 0\n2 1 0\n3 0 1\nEOF\n");
    ParameterFileName = Write("p.par", "PROBLEM_FILE = " + problem + "\nEDGE_FILE = e\nK = 4\nRUNS = 2\n");
    MatrixDimensionLimit = 10;
    ASSERT_EQ(Run([] {
                  ReadParameterFile();
                  ReadProblem();
              }),
              "");
    ASSERT_NE(NodeArray, nullptr);
    ASSERT_NE(CostMatrix, nullptr);
    // The reset also clears values that came from the parameter file, such as K, RUNS and
    // EDGE_FILE.
    ResetEngine();
    EXPECT_EQ(NodeArray, nullptr);
    EXPECT_EQ(NodeArraySize, 0);
    EXPECT_EQ(HeadNode, nullptr);
    EXPECT_EQ(CostMatrix, nullptr);
    EXPECT_EQ(Dimension, 0);
    EXPECT_EQ(Runs, 0);
    EXPECT_EQ(K, 0);
    EXPECT_EQ(CostFn, nullptr);
    EXPECT_TRUE(ProblemName.empty());
    EXPECT_TRUE(ProblemFileName.empty());
    EXPECT_TRUE(EdgeFileNames.empty());
    EXPECT_EQ(EdgeFileCount, 0);
    EXPECT_EQ(ProblemFile, nullptr);
}

}  // namespace
}  // namespace kls::testing
