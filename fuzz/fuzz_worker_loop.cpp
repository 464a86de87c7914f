// Fuzz target: the KLS worker's request loop fed arbitrary bytes, over a real
// in-process KLS instance of a small problem written once to the private
// directory. Every input gets a freshly initialised engine (dropped and the
// whole engine reset afterwards, so an input replays alike); the requests
// come from a private file, the replies go to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_temp_dir.hpp"
#include "kls/bridge/bridge.hpp"
#include "kls_bridge/kls_backend.hpp"
#include "kls_parallel/worker_options.hpp"
#include "kls_worker_loop.hpp"
#include "metric/metric.hpp"
#include "protocol/worker_wire.hpp"
#include "tsplib/tsplib.hpp"

namespace {

// Ten points: small enough for fast requests, large enough for real moves.
constexpr std::string_view kProblem =
    "NAME : fuzz\nTYPE : TSP\nDIMENSION : 10\nEDGE_WEIGHT_TYPE : EUC_2D\nNODE_COORD_SECTION\n"
    "1 0 0\n2 10 0\n3 20 5\n4 30 0\n5 30 20\n6 20 25\n7 10 20\n8 0 20\n9 5 10\n10 25 12\nEOF\n";

std::string problem_path;
std::optional<trovane::KlsParameterRecord> record;
std::optional<trovane::Metric> metric;
int sink = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trovane::fuzz::use_private_temp_dir();
    problem_path = trovane::fuzz::write_private_file("problem.tsp", kProblem);
    // The worker's own options for a worker started with only --problem.
    const std::vector<std::string_view> words = {"--problem", problem_path};
    auto options = trovane::parse_kls_worker_options(words);
    if (!options) __builtin_trap();
    record = options->record;
    auto problem = trovane::parse_tsplib(kProblem);
    if (!problem) __builtin_trap();
    metric = std::move(problem->metric);
    sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    const std::string path = trovane::fuzz::write_private_file(
        "requests.bin", std::string_view(reinterpret_cast<char const*>(data), size));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) __builtin_trap();
    {
        auto backend = trovane::init_inprocess_kls(problem_path, *record);
        if (!backend) __builtin_trap();
        trovane::FrameReader in(fd);
        trovane::FrameWriter out(sink);
        (void)trovane::serve_kls_worker_requests(in, out, **backend, *metric);
        (void)out.flush();
    }
    ::close(fd);
    kls::kls_bridge_full_reset_for_tests();
    return 0;
}
