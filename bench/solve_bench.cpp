// Whole-solve benchmark: runs `trovane solve-json` as a child process on
// uniform and clustered point sets with a wall-clock budget that covers the
// whole solve, and reports per run the time to the answer, its overrun past
// the budget, the child's peak memory, and the final cost against KLS's lower
// bound. The KLS setup (initialisation and candidate export, which the budget
// cannot cut short) is timed separately in this process and shown in its own
// column. Prints one JSON line per run.
//
//   solve_bench TROVANE_BINARY [--sizes N,...] [--profiles P,...] [--budgets S,...]
//               [--kinds uniform,clustered]
//
// Defaults: sizes 1000,10000,100000; profiles fast,balanced; budgets 10,60;
// both kinds. KLS workers are 0 (the in-process KLS engine only).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "common/temp_files.hpp"
#include "kls_bridge/kls_backend.hpp"
#include "kls_bridge/kls_export.hpp"
#include "kls_bridge/kls_settings.hpp"
#include "protocol/request_problem_file.hpp"

namespace {

using bench::Clock;
using bench::integer_member;
using bench::make_points;
using bench::run_child;
using bench::seconds_since;
using bench::split;

// Seconds of KLS initialisation and candidate export, and KLS's lower bound.
struct Setup {
    double seconds = 0.0;
    std::optional<std::int64_t> lower_bound;
};

std::optional<Setup> time_kls_setup(trovane::ProblemExact2d const& points) {
    trovane::ProblemRequest request{points};
    auto file = trovane::write_request_problem_file(request);
    if (!file) return std::nullopt;
    auto record = trovane::validate_kls_settings(trovane::KlsRequestSettings{}, trovane::CandidateSetType::Delaunay, 1);
    if (!record) return std::nullopt;
    Clock::time_point const start = Clock::now();
    auto backend = trovane::init_inprocess_kls(file->path(), *record);
    if (!backend) return std::nullopt;
    auto artifact = trovane::export_kls_candidate_artifact(**backend);
    if (!artifact) return std::nullopt;
    Setup out;
    out.seconds = seconds_since(start);
    out.lower_bound = artifact->lower_bound;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: solve_bench TROVANE_BINARY [--sizes N,...] [--profiles P,...] [--budgets S,...] "
                             "[--kinds uniform,clustered]\n");
        return 2;
    }
    std::string const binary = argv[1];
    std::vector<std::string> sizes = {"1000", "10000", "100000"};
    std::vector<std::string> profiles = {"fast", "balanced"};
    std::vector<std::string> budgets = {"10", "60"};
    std::vector<std::string> kinds = {"uniform", "clustered"};
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string const option = argv[i];
        if (option == "--sizes") sizes = split(argv[i + 1]);
        else if (option == "--profiles") profiles = split(argv[i + 1]);
        else if (option == "--budgets") budgets = split(argv[i + 1]);
        else if (option == "--kinds") kinds = split(argv[i + 1]);
    }
    std::string const input_path =
        (trovane::system_temp_directory() / ("solve_bench_request_" + std::to_string(::getpid()) + ".json")).string();
    for (auto const& kind : kinds) {
        for (auto const& size_text : sizes) {
            std::size_t const n = std::stoull(size_text);
            trovane::ProblemExact2d const points = make_points(kind, n, 12345);
            auto const setup = time_kls_setup(points);
            for (auto const& profile : profiles) {
                for (auto const& budget_text : budgets) {
                    double const budget = std::stod(budget_text);
                    std::ofstream(input_path, std::ios::binary) << bench::request_text(points, R"("profile":")" + profile + R"(","runtime":{"max_seconds":)" +
                                                   budget_text +
                                                   R"(,"wall_time_scope":"solve","workers":{"run":"auto","batch":"auto","kls":0}})");
                    bench::ChildRun const run = run_child({binary, "solve-json"}, input_path);
                    auto const cost = integer_member(run.out, "cost_scaled");
                    std::optional<std::int64_t> const bound = setup ? setup->lower_bound : std::nullopt;
                    std::printf(
                        "{\"kind\":\"%s\",\"n\":%zu,\"profile\":\"%s\",\"max_seconds\":%g,\"exit\":%d,"
                        "\"kls_setup_seconds\":%.3f,\"seconds\":%.3f,\"overrun_seconds\":%.3f,\"overrun_percent\":%.1f,"
                        "\"peak_mib\":%.1f,\"cost\":%lld,\"kls_lower_bound\":%lld,\"gap_percent\":%.3f}\n",
                        kind.c_str(), n, profile.c_str(), budget, run.status, setup ? setup->seconds : -1.0,
                        run.seconds, run.seconds - budget, 100.0 * (run.seconds - budget) / budget,
                        static_cast<double>(run.peak_kib) / 1024.0, cost ? static_cast<long long>(*cost) : -1LL,
                        bound ? static_cast<long long>(*bound) : -1LL,
                        cost && bound && *bound > 0 ? 100.0 * static_cast<double>(*cost - *bound) / static_cast<double>(*bound)
                                                    : -1.0);
                    std::fflush(stdout);
                }
            }
        }
    }
    std::remove(input_path.c_str());
    return 0;
}
