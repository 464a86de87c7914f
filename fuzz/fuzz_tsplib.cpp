// Fuzz target: the TSPLIB reader on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tsplib/tsplib.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    (void)trovane::parse_tsplib(std::string_view(reinterpret_cast<char const*>(data), size));
    return 0;
}
