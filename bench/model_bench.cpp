// Problem-model benchmark: reading a TSPLIB file of N points from disk (the
// request problem file, written to TMPDIR) and building the candidate graph over N
// points (coordinate windows above the exact-fill limit), for growing N so the
// scaling shows. Prints one JSON line per size.
//
//   model_bench [N ...]        default sizes: 25000 50000 100000
//
// Measure peak memory with /usr/bin/time -v on a single size.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "candidate_graph/build_candidate_graph.hpp"
#include "common/rng.hpp"
#include "protocol/request_problem_file.hpp"
#include "tsplib/tsplib.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Uniform random points with coordinates up to 1 000 000.
trovane::ProblemRequest random_problem(std::size_t n, std::uint64_t seed) {
    std::uint64_t state = trovane::rng_state_from_seed(seed);
    trovane::ProblemExact2d points;
    points.points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(trovane::rng_next(state) % 1000000000) / 1000.0;
        const double y = static_cast<double>(trovane::rng_next(state) % 1000000000) / 1000.0;
        points.points.push_back({x, y});
    }
    return trovane::ProblemRequest{std::move(points)};
}

// A KLS-like artifact: every node lists five nodes near it in x order with
// increasing alpha, and its predecessor in that order as its Dad.
trovane::CandidateArtifact synthetic_artifact(const trovane::Metric& metric) {
    const auto& pts = *std::get<trovane::MetricExact2d>(metric.value).points;
    const std::size_t n = pts.size();
    std::vector<std::uint64_t> by_x(n);
    for (std::size_t i = 0; i < n; ++i) by_x[i] = i;
    std::sort(by_x.begin(), by_x.end(), [&](std::uint64_t a, std::uint64_t b) {
        return pts[a].x < pts[b].x || (pts[a].x == pts[b].x && a < b);
    });
    trovane::CandidateArtifact artifact;
    artifact.dimension = n;
    artifact.rows.resize(n);
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint64_t node = by_x[p];
        auto& row = artifact.rows[node];
        row.node = node;
        if (p > 0) row.dad = by_x[p - 1];
        for (std::size_t k = 1; k <= 5; ++k) {
            const std::size_t q = (p + k) % n;
            row.candidates.push_back({by_x[q], static_cast<std::int64_t>(k * 10)});
        }
    }
    artifact.candidate_set_type = "ALPHA";
    artifact.backend = "KLS_1_0_0_FFI";
    return artifact;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {25000, 50000, 100000};

    struct Profile {
        const char* name;
        trovane::CandidateGraphParams params;
    };
    const Profile profiles[] = {
        {"fast", {5, 12, 6, 5000, 1}},
        {"balanced", {5, 32, 16, 5000, 1}},
    };

    for (std::size_t n : sizes) {
        // Written as the request problem file (in TMPDIR), then read back from disk.
        auto file = trovane::write_request_problem_file(random_problem(n, 12345));
        if (!file.ok()) {
            std::fprintf(stderr, "writing the problem file failed: %s\n", file.error().message.c_str());
            return 1;
        }
        const auto read_start = Clock::now();
        std::ifstream in(file->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto problem = trovane::parse_tsplib(text);
        const double read_seconds = seconds_since(read_start);
        file->release();
        if (!problem.ok()) {
            std::fprintf(stderr, "TSPLIB read failed: %s\n", trovane::fmt_tsp_error(problem.error()).c_str());
            return 1;
        }
        const trovane::CandidateArtifact artifact = synthetic_artifact(problem->metric);
        std::printf("{\"points\":%zu,\"text_bytes\":%zu,\"tsplib_file_read_seconds\":%.4f", n, text.size(), read_seconds);
        for (const Profile& profile : profiles) {
            const auto build_start = Clock::now();
            auto instance = trovane::build_candidate_graph(problem->metric, artifact, profile.params);
            const double build_seconds = seconds_since(build_start);
            if (!instance.ok()) {
                std::fprintf(stderr, "candidate graph failed: %s\n", trovane::fmt_tsp_error(instance.error()).c_str());
                return 1;
            }
            std::size_t entries = 0;
            for (const auto& list : *instance->graph->lists) entries += list.size();
            std::printf(",\"%s_graph_seconds\":%.4f,\"%s_entries_per_node\":%.2f", profile.name, build_seconds,
                        profile.name, static_cast<double>(entries) / static_cast<double>(n));
        }
        std::printf("}\n");
    }
    return 0;
}
