/*
 * Loads small problem texts through the parameter and problem readers and prints what comes back
 * instead of asserting it. Probe::Load writes the problem and a parameter file that names it, sets
 * the matrix limit and runs both readers. The cases printed are: a file with leading non-ASCII
 * bytes, CRLF line ends and an exponent coordinate; a file without an EOF line; a scaled explicit
 * matrix with fractional weights; and `PI_FILE = 0` against the default.
 */
#include <string>
#include "kls/distance.hpp"
#include "kls/readers.hpp"
#include "kls/candidate_files.hpp"
#include "setup_fixture.hpp"
namespace kls::testing {
namespace {
class Probe : public EngineSetupTest {
protected:
    // Returns Run's message for the two reads. The other fixtures in these tests treat an empty
    // message as a successful load.
    std::string Load(const std::string& problem, const std::string& parameters = "", int limit = 8000) {
        const std::string problem_path = Write("problem.tsp", problem);
        ParameterFileName = Write("bridge.par", "PROBLEM_FILE = " + problem_path + "\n" + parameters);
        MatrixDimensionLimit = limit;
        return Run([] { ReadParameterFile(); ReadProblem(); });
    }
};
TEST_F(Probe, A) {
    std::printf("[%s]\n", Load("\xEF\xBB\xBFNAME: x\r\nTYPE: TSP\r\nDIMENSION: 3\r\nEDGE_WEIGHT_TYPE: EUC_2D\r\nNODE_COORD_SECTION\r\n1 0 0\r\n2 3e0 4\r\n3 1 1\r\nEOF").c_str());
    std::printf("d12=%d\n", DistanceFn(NodeAt(1), NodeAt(2)));
    std::printf("[%s]\n", Load("NAME: x\nTYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 3 4\n3 1 1").c_str());
    std::printf("[%s]\n", Load("NAME: x\nTYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXPLICIT\nSCALE: 1000\nEDGE_WEIGHT_FORMAT: FULL_MATRIX\nEDGE_WEIGHT_SECTION\n0.00000000000000000 1.50000000000000000 2.00049999999999990\n1.50000000000000000 0.00000000000000000 3.0\n2.00049999999999990 3.0 0\nEOF\n").c_str());
    std::printf("d12=%d d13=%d d23=%d\n", DistanceFn(NodeAt(1), NodeAt(2)), DistanceFn(NodeAt(1), NodeAt(3)), DistanceFn(NodeAt(2), NodeAt(3)));
    std::printf("[%s]\n", Load("NAME: x\nTYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 3 4\n3 1 1\nEOF\n", "PI_FILE = 0\n").c_str());
    // Follows the load with `PI_FILE = 0`; the same call is printed after a default load at 364
    // for comparison.
    std::printf("pen=%d\n", ReadPenalties());
    std::printf("[%s]\n", Load("NAME: x\nTYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 3 4\n3 1 1\nEOF\n").c_str());
    std::printf("pen=%d\n", ReadPenalties());
}
}  // namespace
}  // namespace kls::testing
