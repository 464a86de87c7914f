// Fuzz target: the KLS problem-file reader, called in process as the bridge
// calls it (a fixed parameter file naming the problem, the default matrix
// limit) under the bridge's error frame; the whole engine is reset after
// every input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/kls_parameter_record.hpp"
#include "fuzz_temp_dir.hpp"
#include "kls/bridge/bridge.hpp"
#include "kls/setup/readers.hpp"
#include "kls/setup/state.hpp"

namespace {
std::string parameter_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trovane::fuzz::use_private_temp_dir();
    std::string const problem = trovane::fuzz::private_temp_dir() + "/problem.tsp";
    parameter_path = trovane::fuzz::write_private_file("bridge.par", "PROBLEM_FILE = " + problem + "\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    (void)trovane::fuzz::write_private_file("problem.tsp",
                                            std::string_view(reinterpret_cast<char const*>(data), size));
    char error[1024];
    (void)kls::RunInErrorFrame(
        error, sizeof error,
        [] {
            kls::ParameterFileName = parameter_path;
            kls::ReadParameterFile();
            kls::MatrixDimensionLimit = static_cast<int>(trovane::kDefaultMaxMatrixDimension);
            kls::ReadProblem();
            return kls::kBridgeOk;
        },
        [] {});
    kls::kls_bridge_full_reset_for_tests();
    return 0;
}
