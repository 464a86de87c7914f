// Fuzz target: the KLS parameter-file reader, called in process on a private
// file under the bridge's error frame; the whole engine is reset after
// every input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_temp_dir.hpp"
#include "kls/bridge/bridge.hpp"
#include "kls/setup/readers.hpp"
#include "kls/setup/state.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trovane::fuzz::use_private_temp_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    kls::ParameterFileName = trovane::fuzz::write_private_file(
        "parameters.par", std::string_view(reinterpret_cast<char const*>(data), size));
    char error[1024];
    (void)kls::RunInErrorFrame(
        error, sizeof error,
        [] {
            kls::ReadParameterFile();
            return kls::kBridgeOk;
        },
        [] {});
    kls::kls_bridge_full_reset_for_tests();
    return 0;
}
