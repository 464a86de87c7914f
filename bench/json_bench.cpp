// Reads a solve-json request of many points through both reading stages
// (generic document with canonical text, then the typed record) and reports
// the time of each run. Peak memory is measured from outside (time -v).
// Usage: json_bench [points] [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/rng.hpp"
#include "protocol/request_readers.hpp"

int main(int argc, char** argv) {
    std::size_t const points = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    int const repetitions = argc > 2 ? std::atoi(argv[2]) : 1;

    // Coordinates with nine decimals, written the way clients print them.
    std::string text = R"({"schema_version":1,"job_id":"bench","profile":"balanced","problem":{"metric":"EXACT_2D","points":[)";
    text.reserve(points * 40 + 256);
    std::uint64_t state = trovane::rng_state_from_seed(7);
    char buf[96];
    for (std::size_t i = 0; i < points; ++i) {
        double const x = static_cast<double>(trovane::rng_next(state) % 1000000000000000ULL) / 1e9;
        double const y = static_cast<double>(trovane::rng_next(state) % 1000000000000000ULL) / 1e9;
        int const n = std::snprintf(buf, sizeof buf, "%s[%.9f, %.9f]", i == 0 ? "" : ",\n", x, y);
        text.append(buf, static_cast<std::size_t>(n));
    }
    text += "]}}";
    std::printf("request: %zu points, %.1f MB\n", points, static_cast<double>(text.size()) / 1e6);

    for (int r = 0; r < repetitions; ++r) {
        auto const start = std::chrono::steady_clock::now();
        auto request = trovane::parse_solve_request(text);
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!request) {
            std::printf("failed: %s\n", request.error().message.c_str());
            return 1;
        }
        auto const& read = std::get<trovane::ProblemExact2d>(request->problem.metric).points;
        std::printf("run %d: %.3f s, %zu points read\n", r + 1, seconds, read.size());
    }
    return 0;
}
