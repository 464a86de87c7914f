// Wall-time budget of the heavy profile: runs `trovane solve-json` on N
// uniform points with the heavy profile, `max_seconds` S and the budget
// covering the whole solve, and checks that the answer arrives within the
// budget plus 5 %. Prints one JSON line; exits with 1 when the answer is late
// or not a success.
//
//   heavy_budget_bench [--binary PATH] [--points N] [--max-seconds S] [--kls-workers K]
//
// The binary defaults to `trovane` beside this program; the KLS worker count
// to the request default ("auto").

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "common/rng.hpp"
#include "common/temp_files.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string request_text(std::uint64_t points, double max_seconds, std::optional<std::uint64_t> kls_workers) {
    std::string text = R"({"schema_version":1,"job_id":"heavy-budget","profile":"heavy","problem":{"metric":"EXACT_2D","points":[)";
    std::uint64_t state = trovane::rng_state_from_seed(points);
    char buf[64];
    for (std::uint64_t i = 0; i < points; ++i) {
        double const x = static_cast<double>(trovane::rng_next(state) % 1000000000) / 1e6;
        double const y = static_cast<double>(trovane::rng_next(state) % 1000000000) / 1e6;
        int const n = std::snprintf(buf, sizeof buf, "%s[%.6f,%.6f]", i == 0 ? "" : ",", x, y);
        text.append(buf, static_cast<std::size_t>(n));
    }
    std::snprintf(buf, sizeof buf, "%.17g", max_seconds);
    text += R"(]},"runtime":{"max_seconds":)" + std::string(buf) + R"(,"wall_time_scope":"solve")";
    if (kls_workers) text += R"(,"workers":{"kls":)" + std::to_string(*kls_workers) + "}";
    return text + "}}";
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path binary = std::filesystem::path(argv[0]).parent_path() / "trovane";
    std::uint64_t points = 10000;
    double max_seconds = 30.0;
    std::optional<std::uint64_t> kls_workers;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view const option = argv[i];
        if (option == "--binary") binary = argv[i + 1];
        else if (option == "--points") points = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--max-seconds") max_seconds = std::strtod(argv[i + 1], nullptr);
        else if (option == "--kls-workers") kls_workers = std::strtoull(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    std::filesystem::path const input =
        trovane::system_temp_directory() / ("heavy_budget_bench_" + std::to_string(::getpid()) + ".json");
    std::ofstream(input, std::ios::binary) << request_text(points, max_seconds, kls_workers);
    std::string const command = binary.string() + " solve-json <" + input.string() + " 2>/dev/null";

    Clock::time_point const start = Clock::now();
    std::string answer;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        std::filesystem::remove(input);
        std::fprintf(stderr, "cannot run %s\n", binary.c_str());
        return 2;
    }
    std::array<char, 65536> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) answer.append(buf.data(), n);
    int const status = ::pclose(pipe);
    double const elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove(input);

    bool const success = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                         answer.find(R"("status":"success")") != std::string::npos;
    double const limit = max_seconds * 1.05;
    bool const in_time = elapsed <= limit;
    std::printf("{\"points\":%llu,\"max_seconds\":%g,\"limit_seconds\":%g,\"elapsed_seconds\":%.3f,"
                "\"success\":%s,\"within_limit\":%s}\n",
                static_cast<unsigned long long>(points), max_seconds, limit, elapsed, success ? "true" : "false",
                in_time ? "true" : "false");
    if (!success) std::fprintf(stderr, "%.300s\n", answer.c_str());
    return success && in_time ? 0 : 1;
}
