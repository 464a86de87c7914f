// KLS worker-process benchmark. Three tables, one JSON line per row:
//  - round trips: polish (2-opt, budget of one active node) and GPX2 of a
//    tour with itself, through one worker against in process, per second,
//    and the protocol's overhead per request (the difference);
//  - setup: the in-process KLS plus the default (auto) number of KLS workers
//    for 8 processors, as the solve starts them: seconds until the last
//    worker is ready, and the peak memory of this process and the workers
//    together;
//  - solve: `trovane solve-json` (balanced, max_seconds, scope "solve",
//    default workers) as a child: time to the answer against the budget and
//    the peak of the summed resident memory of the solve and its workers.
//
//   worker_bench TROVANE_BINARY [--trip-sizes N,...] [--solve-sizes N,...]
//                [--seconds S]
//
// Defaults: trip sizes 1000,100000; solve sizes 10000,100000; 60 seconds.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/rng.hpp"
#include "kls_bridge/kls_backend.hpp"
#include "kls_bridge/kls_clients.hpp"
#include "kls_bridge/kls_settings.hpp"
#include "kls_parallel/seed_race.hpp"
#include "kls_parallel/worker_pool.hpp"
#include "protocol/request_problem_file.hpp"
#include "protocol/settings.hpp"
#include "tour/tour.hpp"
#include "tsplib/tsplib.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace trovane;

// Elapsed time on the steady clock as a double count of seconds, so changes to the system clock
// cannot skew a measured rate or duration.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Splits comma-separated text into sizes; empty text gives an empty list, and an item strtoull
// cannot read, such as the empty middle item of "1000,,5", becomes 0.
std::vector<std::size_t> sizes(const std::string& text) {
    std::vector<std::size_t> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::strtoull(item.c_str(), nullptr, 10));
    return out;
}

// Each coordinate is rng_next modulo 10^9 divided by 1000, so points lie in [0, 999999.999] on
// both axes with three decimals; the seed is the only input besides n.
ProblemExact2d uniform_points(std::size_t n, std::uint64_t seed) {
    std::uint64_t state = rng_state_from_seed(seed);
    ProblemExact2d points;
    for (std::size_t i = 0; i < n; ++i) {
        points.points.push_back({static_cast<double>(rng_next(state) % 1000000000) / 1000.0,
                                 static_cast<double>(rng_next(state) % 1000000000) / 1000.0});
    }
    return points;
}

// A /proc/<pid>/status field in KiB, 0 when unreadable.
long status_kib(pid_t pid, const std::string& field) {
    // A status line reads like "VmRSS:   1234 kB": the rfind at position 0 is a prefix test, and
    // strtol skips the spaces after the colon and stops at " kB". A process that has already gone
    // yields no lines and so 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return 0;
}

// Resident memory of a process and all its descendants, in KiB.
long tree_rss_kib(pid_t root) {
    // Depth-first walk over /proc children lists of each main thread; a process that exits between
    // reads adds 0 rather than failing the sum.
    long total = 0;
    std::vector<pid_t> frontier = {root};
    while (!frontier.empty()) {
        const pid_t pid = frontier.back();
        frontier.pop_back();
        total += status_kib(pid, "VmRSS");
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        pid_t child = 0;
        while (children >> child) frontier.push_back(child);
    }
    return total;
}

std::uint64_t auto_kls_workers(std::uint64_t processors) {
    // Balanced profile with no overrides or runtime settings, resolved for the given processor
    // count; a failed resolution reports 0 workers.
    auto settings = resolve_effective_settings_for(Profile::balanced, SolverOverrides{}, RuntimeSettings{}, processors);
    return settings ? settings->kls_workers : 0;
}

void round_trips(const std::string& binary, std::size_t n) {
    auto file = write_request_problem_file(ProblemRequest{uniform_points(n, 7)});
    auto record = validate_kls_settings(KlsRequestSettings{}, CandidateSetType::Delaunay, 1);
    // A failure to write the problem or validate settings skips this size without printing a row.
    if (!file || !record) return;
    auto local = init_inprocess_kls(file->path(), *record);
    if (!local) {
        std::printf("{\"n\":%zu,\"error\":\"%s\"}\n", n, fmt_tsp_error(local.error()).c_str());
        return;
    }
    // The remote backend copies only dimension and precision from the in-process one; its requests
    // go through the single worker attached next.
    auto remote = std::make_shared<KlsBackend>();
    remote->dimension = (*local)->dimension;
    remote->precision = (*local)->precision;
    if (auto attached = attach_worker_pool(*remote, binary, file->path(), *record, 1); !attached) {
        std::printf("{\"n\":%zu,\"error\":\"%s\"}\n", n, fmt_tsp_error(attached.error()).c_str());
        return;
    }
    // The problem file is read back and parsed to get the same metric the backends use; value()
    // throws if that parse fails.
    std::ifstream text_in(file->path());
    const std::string text((std::istreambuf_iterator<char>(text_in)), std::istreambuf_iterator<char>());
    const Metric metric = parse_tsplib(text).value().metric;
    // The identity order 0..n-1 is a valid starting tour for both polish and GPX2, however poor it
    // is on random points.
    std::vector<std::uint64_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    const Tour tour = tour_from_order(metric, order).value();
    // 200 calls up to 10000 nodes, 20 above, so the large sizes finish in bounded time.
    const int repetitions = n <= 10000 ? 200 : 20;

    struct Rate {
        double polish = 0.0;
        double gpx2 = 0.0;
    };
    // Returns calls per second for polish and GPX2; any failed call returns zero for both rates,
    // which overhead_us then reports as 0.
    auto measure = [&](KlsBackend& backend) {
        Rate rate;
        Clock::time_point start = Clock::now();
        for (int r = 0; r < repetitions; ++r)
            if (!kls_polish_tour(backend, tour, metric, 2, 0, 1)) return Rate{};
        rate.polish = repetitions / seconds_since(start);
        start = Clock::now();
        for (int r = 0; r < repetitions; ++r)
            if (!parallel_gpx2_recombine(backend, tour.nodes(), tour.cost, tour.nodes(), tour.cost, metric)) return Rate{};
        rate.gpx2 = repetitions / seconds_since(start);
        return rate;
    };
    const Rate in_process = measure(**local);
    const Rate worker = measure(*remote);
    // Difference of mean seconds per call, in microseconds: 1000 calls/s in process and 800
    // calls/s via the worker give (1.25 ms − 1 ms) = 250 µs.
    auto overhead_us = [](double local_rate, double remote_rate) {
        return local_rate > 0 && remote_rate > 0 ? (1.0 / remote_rate - 1.0 / local_rate) * 1e6 : 0.0;
    };
    std::printf("{\"table\":\"round_trips\",\"n\":%zu,\"polish_per_s_in_process\":%.1f,\"polish_per_s_worker\":%.1f,"
                "\"gpx2_per_s_in_process\":%.1f,\"gpx2_per_s_worker\":%.1f,\"polish_overhead_us\":%.1f,"
                "\"gpx2_overhead_us\":%.1f}\n",
                n, in_process.polish, worker.polish, in_process.gpx2, worker.gpx2,
                overhead_us(in_process.polish, worker.polish), overhead_us(in_process.gpx2, worker.gpx2));
    std::fflush(stdout);
}

// The in-process KLS and the auto workers for 8 processors, started as the
// solve starts them.
void setup(const std::string& binary, std::size_t n) {
    // The worker count is resolved for 8 processors whatever this host has, matching the solve's
    // auto choice on such a machine.
    const std::uint64_t workers = auto_kls_workers(8);
    auto file = write_request_problem_file(ProblemRequest{uniform_points(n, 9)});
    auto record = validate_kls_settings(KlsRequestSettings{}, CandidateSetType::Delaunay, 1);
    if (!file || !record) return;
    // The clock starts before in-process initialisation, so ready_seconds includes it as well as
    // the worker startup.
    const Clock::time_point start = Clock::now();
    auto backend = init_inprocess_kls(file->path(), *record);
    if (!backend) return;
    const double in_process_seconds = seconds_since(start);
    if (auto attached = attach_worker_pool(**backend, binary, file->path(), *record, workers); !attached) {
        std::printf("{\"table\":\"setup\",\"n\":%zu,\"error\":\"%s\"}\n", n, fmt_tsp_error(attached.error()).c_str());
        return;
    }
    const double ready_seconds = seconds_since(start);
    // VmHWM is each process's own peak resident size; summing per-process peaks gives at least the
    // true combined peak, since the peaks can fall at different times.
    long peak = status_kib(::getpid(), "VmHWM");
    KlsWorkerPool& pool = *(*backend)->worker_pool;
    for (std::size_t p = 0; p < pool.slot_count(); ++p) peak += status_kib(pool.slot(p).worker->pid(), "VmHWM");
    std::printf("{\"table\":\"setup\",\"n\":%zu,\"kls_workers\":%llu,\"in_process_seconds\":%.2f,"
                "\"last_worker_ready_seconds\":%.2f,\"peak_mib_all\":%.0f}\n",
                n, static_cast<unsigned long long>(workers), in_process_seconds, ready_seconds, peak / 1024.0);
    std::fflush(stdout);
}

void solve(const std::string& binary, std::size_t n, double budget) {
    // Seed 11 differs from the round-trip (7) and setup (9) seeds, so each table uses its own
    // point set.
    const ProblemExact2d points = uniform_points(n, 11);
    // The pid in the name keeps concurrent runs from sharing a request file.
    const std::filesystem::path input =
        std::filesystem::temp_directory_path() / ("worker_bench_" + std::to_string(::getpid()) + ".json");
    {
        // Scoped so the stream is closed and flushed before the child reads it; precision 17
        // writes each double with enough digits to read back the same value.
        std::ofstream out(input);
        out.precision(17);
        out << R"({"schema_version":1,"job_id":"bench","problem":{"metric":"EXACT_2D","points":[)";
        for (std::size_t i = 0; i < n; ++i) out << (i ? ",[" : "[") << points.points[i][0] << "," << points.points[i][1] << "]";
        // No workers group is written, so the solve uses its default worker settings.
        out << R"(]},"profile":"balanced","runtime":{"max_seconds":)" << budget << R"(,"wall_time_scope":"solve"}})";
    }
    const std::filesystem::path output = input.string() + ".out";
    // Timing starts before fork, so seconds includes process start and exec.
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    // The child points stdin and stdout at the files, then execs; failure to open or exec shows up
    // as exit status 127.
    if (pid == 0) {
        if (!std::freopen(input.c_str(), "rb", stdin) || !std::freopen(output.c_str(), "wb", stdout)) ::_exit(127);
        ::execl(binary.c_str(), binary.c_str(), "solve-json", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    long peak = 0;
    int status = 0;
    // Polls every 50 ms, sampling tree memory before checking for exit, so the peak is a sampled
    // maximum that can miss short spikes and seconds can run up to about 50 ms late.
    for (;;) {
        peak = std::max(peak, tree_rss_kib(pid));
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double seconds = seconds_since(start);
    std::ifstream answer(output);
    const std::string text((std::istreambuf_iterator<char>(answer)), std::istreambuf_iterator<char>());
    // Success is a substring search for the status member, not a JSON parse.
    const bool success = text.find("\"status\":\"success\"") != std::string::npos;
    // Returns the raw text after "key": up to the next comma or closing brace; the +3 skips the
    // two quotes and the colon, so "kls_parallel_workers":4, gives "4", and an absent key gives
    // "null".
    auto field = [&](const std::string& key) {
        const auto at = text.find("\"" + key + "\":");
        if (at == std::string::npos) return std::string("null");
        const auto from = at + key.size() + 3;
        return text.substr(from, text.find_first_of(",}", from) - from);
    };
    std::printf("{\"table\":\"solve\",\"n\":%zu,\"budget_s\":%.0f,\"seconds\":%.2f,\"within_budget_plus_5pct\":%s,"
                "\"success\":%s,\"exit\":%d,\"kls_parallel_workers\":%s,\"peak_mib_all\":%.0f}\n",
                n, budget, seconds, seconds <= budget * 1.05 ? "true" : "false", success ? "true" : "false",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, field("kls_parallel_workers").c_str(), peak / 1024.0);
    std::fflush(stdout);
    std::filesystem::remove(input);
    std::filesystem::remove(output);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: worker_bench TROVANE_BINARY [--trip-sizes N,...] [--solve-sizes N,...] [--seconds S]\n");
        return 2;
    }
    const std::string binary = argv[1];
    std::vector<std::size_t> trip_sizes = {1000, 100000};
    std::vector<std::size_t> solve_sizes = {10000, 100000};
    double budget = 60.0;
    // Options are read in pairs; an unknown option is skipped with its value, and a trailing
    // option without a value is ignored.
    for (int k = 2; k + 1 < argc; k += 2) {
        const std::string option = argv[k];
        if (option == "--trip-sizes") trip_sizes = sizes(argv[k + 1]);
        if (option == "--solve-sizes") solve_sizes = sizes(argv[k + 1]);
        // Unreadable text gives a budget of 0.
        if (option == "--seconds") budget = std::strtod(argv[k + 1], nullptr);
    }
    // All round-trip rows come first, then setup rows, then solve rows; setup and solve share the
    // solve sizes.
    for (const std::size_t n : trip_sizes) round_trips(binary, n);
    for (const std::size_t n : solve_sizes) setup(binary, n);
    for (const std::size_t n : solve_sizes) solve(binary, n, budget);
    return 0;
}
