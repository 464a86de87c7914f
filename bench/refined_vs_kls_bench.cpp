// The full solve against the KLS engine alone at equal time: for each row
// (point kind, size, seconds) runs `trovane solve-json` (balanced profile,
// the budget covering the whole solve, one run thread, one batch thread, no
// KLS workers) and `kls_bench` (the same problem, the same time limit, one
// thread, runs and trials left to the limit) as child processes one after the
// other, recomputes both costs from the returned routes, and prints one JSON
// line per row with both costs, their gaps to KLS's lower bound, the wall
// seconds of each side and whether the solve ended at or below KLS alone.
//
//   refined_vs_kls_bench TROVANE_BINARY KLS_BENCH_BINARY [--rows KIND:N:SECONDS,...]
//
// Default rows: uniform and clustered points of 1000, 5000 and 10000 at 10 s,
// and of 100000 at 60 s.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "common/temp_files.hpp"
#include "metric/metric.hpp"
#include "protocol/request_problem_file.hpp"
#include "tour/tour.hpp"

namespace {

using bench::ChildRun;
using bench::integer_member;
using bench::make_points;
using bench::run_child;
using bench::split;

struct Row {
    std::string kind;
    std::size_t n = 0;
    double seconds = 0.0;
};

std::vector<std::uint64_t> route_member(std::string const& doc) {
    std::vector<std::uint64_t> route;
    auto const at = doc.find("\"route_indices\":[");
    if (at == std::string::npos) return route;
    std::size_t i = at + 17;
    while (i < doc.size() && doc[i] != ']') {
        std::size_t used = 0;
        route.push_back(std::stoull(doc.substr(i, 24), &used));
        i += used;
        if (i < doc.size() && doc[i] == ',') ++i;
    }
    return route;
}

std::vector<std::uint64_t> read_tour_file(std::string const& path) {
    std::vector<std::uint64_t> route;
    std::ifstream in(path);
    std::uint64_t node = 0;
    while (in >> node) route.push_back(node);
    return route;
}

// The tour's cost recomputed from its route; absent for a route that is not a tour.
std::optional<std::int64_t> route_cost(trovane::Metric const& metric, std::vector<std::uint64_t> route) {
    auto tour = trovane::tour_from_order(metric, std::move(route));
    if (!tour) return std::nullopt;
    return tour->cost;
}

double gap_percent(std::optional<std::int64_t> cost, std::optional<std::int64_t> bound) {
    if (!cost || !bound || *bound <= 0) return -1.0;
    return 100.0 * static_cast<double>(*cost - *bound) / static_cast<double>(*bound);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: refined_vs_kls_bench TROVANE_BINARY KLS_BENCH_BINARY [--rows KIND:N:SECONDS,...]\n");
        return 2;
    }
    std::string const trovane_binary = argv[1];
    std::string const kls_binary = argv[2];
    std::vector<Row> rows;
    for (std::string kind : {"uniform", "clustered"}) {
        for (std::size_t n : {1000u, 5000u, 10000u}) rows.push_back({kind, n, 10.0});
        rows.push_back({kind, 100000, 60.0});
    }
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) != "--rows") continue;
        rows.clear();
        for (auto const& row : split(argv[i + 1], ',')) {
            auto const parts = split(row, ':');
            if (parts.size() != 3) return 2;
            rows.push_back({parts[0], std::stoull(parts[1]), std::stod(parts[2])});
        }
    }
    std::string const stem = (trovane::system_temp_directory() / ("refined_vs_kls_" + std::to_string(::getpid()))).string();
    std::string const request_path = stem + "_request.json";
    std::string const tour_path = stem + "_kls.tour";

    for (Row const& row : rows) {
        trovane::ProblemExact2d const points = make_points(row.kind, row.n, 12345);
        std::vector<trovane::Point2> metric_points;
        for (auto const& p : points.points) metric_points.push_back({p[0], p[1]});
        auto metric = trovane::metric_exact_2d(std::move(metric_points), 1000);
        auto problem_file = trovane::write_request_problem_file(trovane::ProblemRequest{points});
        if (!metric || !problem_file) {
            std::fprintf(stderr, "refined_vs_kls_bench: cannot prepare the %s %zu problem\n", row.kind.c_str(), row.n);
            return 4;
        }

        std::ofstream(request_path, std::ios::binary) << bench::request_text(points, R"("profile":"balanced","runtime":{"seed":1,"max_seconds":)" +
                                                   std::to_string(row.seconds) +
                                                   R"(,"wall_time_scope":"solve","workers":{"run":1,"batch":1,"kls":0}})");
        ChildRun const solve = run_child({trovane_binary, "solve-json"}, request_path);
        auto const solve_cost = route_cost(*metric, route_member(solve.out));
        auto const bound = integer_member(solve.out, "kls_lower_bound_estimate");

        std::ostringstream limit;
        limit << row.seconds;
        ChildRun const kls = run_child({kls_binary, problem_file->path().string(), "--candidate-set-type", "DELAUNAY",
                                        "--runs", "20", "--max-trials", "1000000", "--time-limit", limit.str(),
                                        "--tour-out", tour_path},
                                       "");
        auto const kls_cost = route_cost(*metric, read_tour_file(tour_path));
        auto const kls_bound = integer_member(kls.out, "lower_bound");
        auto const reference = bound ? bound : kls_bound;

        std::printf(
            "{\"kind\":\"%s\",\"n\":%zu,\"seconds\":%g,\"solve_exit\":%d,\"solve_cost\":%lld,\"solve_wall\":%.2f,"
            "\"kls_exit\":%d,\"kls_cost\":%lld,\"kls_wall\":%.2f,\"lower_bound\":%lld,\"solve_gap_percent\":%.4f,"
            "\"kls_gap_percent\":%.4f,\"solve_at_or_below_kls\":%s}\n",
            row.kind.c_str(), row.n, row.seconds, solve.status, solve_cost ? static_cast<long long>(*solve_cost) : -1LL,
            solve.seconds, kls.status, kls_cost ? static_cast<long long>(*kls_cost) : -1LL, kls.seconds,
            reference ? static_cast<long long>(*reference) : -1LL, gap_percent(solve_cost, reference),
            gap_percent(kls_cost, reference),
            solve_cost && kls_cost && *solve_cost <= *kls_cost ? "true" : "false");
        std::fflush(stdout);
        std::remove(tour_path.c_str());
    }
    std::remove(request_path.c_str());
    return 0;
}
