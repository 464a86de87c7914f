// Helpers shared by the whole-solve benchmarks (solve_bench,
// refined_vs_kls_bench): the generated point sets, the request text, a child
// process run with its peak memory, and reading members of an answer line.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/rng.hpp"
#include "protocol/problem_request.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::vector<std::string> split(std::string const& text, char separator = ',') {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) out.push_back(item);
    return out;
}

// Uniform points in a square of side 1 000 000, or points around 20 centres.
inline trovane::ProblemExact2d make_points(std::string const& kind, std::size_t n, std::uint64_t seed) {
    std::uint64_t state = trovane::rng_state_from_seed(seed);
    auto uniform = [&] { return static_cast<double>(trovane::rng_next(state) % 1000000000) / 1000.0; };
    trovane::ProblemExact2d points;
    points.points.reserve(n);
    std::vector<std::array<double, 2>> centres;
    for (int c = 0; c < 20; ++c) centres.push_back({uniform(), uniform()});
    for (std::size_t i = 0; i < n; ++i) {
        if (kind == "uniform") {
            points.points.push_back({uniform(), uniform()});
        } else {
            auto const& centre = centres[trovane::rng_next(state) % centres.size()];
            // Sum of uniforms: a bell around the centre, spread about 20 000.
            double dx = 0.0, dy = 0.0;
            for (int k = 0; k < 4; ++k) {
                dx += uniform() / 25.0 - 20000.0;
                dy += uniform() / 25.0 - 20000.0;
            }
            points.points.push_back({centre[0] + dx / 2.0, centre[1] + dy / 2.0});
        }
    }
    return points;
}

// A solve-json request over the points; `rest` is the JSON text of the
// members that follow the problem (profile, runtime, ...), without braces.
inline std::string request_text(trovane::ProblemExact2d const& points, std::string const& rest) {
    std::ostringstream out;
    out.precision(17);
    out << R"({"schema_version":1,"job_id":"bench","problem":{"metric":"EXACT_2D","points":[)";
    for (std::size_t i = 0; i < points.points.size(); ++i) {
        out << (i ? ",[" : "[") << points.points[i][0] << "," << points.points[i][1] << "]";
    }
    out << "]}," << rest << "}";
    return out.str();
}

struct ChildRun {
    std::string out;
    int status = -1;
    double seconds = 0.0;
    long peak_kib = 0;
};

// Runs `args` (args[0] is the program's path) with standard input from
// `input_path` (or /dev/null) and collects its standard output.
inline ChildRun run_child(std::vector<std::string> const& args, std::string const& input_path) {
    ChildRun r;
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) return r;
    Clock::time_point const start = Clock::now();
    pid_t const pid = ::fork();
    if (pid == 0) {
        std::FILE* in = std::freopen(input_path.empty() ? "/dev/null" : input_path.c_str(), "rb", stdin);
        if (in == nullptr) ::_exit(127);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        std::vector<char*> argv;
        for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(out_pipe[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, static_cast<std::size_t>(got));
    ::close(out_pipe[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    r.seconds = seconds_since(start);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peak_kib = usage.ru_maxrss;
    return r;
}

// An integer member of a compact answer line; absent when missing or null.
inline std::optional<std::int64_t> integer_member(std::string const& doc, std::string const& key) {
    auto const at = doc.find("\"" + key + "\":");
    if (at == std::string::npos || doc.compare(at + key.size() + 3, 4, "null") == 0) return std::nullopt;
    return std::stoll(doc.substr(at + key.size() + 3));
}

}  // namespace bench
