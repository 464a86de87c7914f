// Small problems written as TSPLIB files with their parameter files, and a
// fixture that drives the KLS engine through its bridge from a fresh engine
// in every test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/rng.hpp"
#include "kls/bridge/bridge.hpp"
#include "metric/exact_distance.hpp"

namespace kls_test {

namespace fs = std::filesystem;

// A symmetric problem: points in the plane or in space (scale 1000), or an
// explicit integer matrix (scale 1).
struct TestProblem {
    int dimensions = 2;                    // 2 or 3 for points; 0 for a matrix
    std::vector<std::vector<double>> points;
    std::vector<std::vector<std::int64_t>> matrix;

    // The size counts matrix rows when dimensions is 0, and points otherwise.
    int size() const { return dimensions == 0 ? static_cast<int>(matrix.size()) : static_cast<int>(points.size()); }

    // The diagonal is 0 even for a matrix. Point costs use exact distances at scale 1000, the same
    // SCALE that tsplib() writes, so these costs match the tour costs the tests compare against
    // the bridge's.
    std::int64_t cost(int i, int j) const {
        if (i == j) return 0;
        if (dimensions == 0) return matrix[i][j];
        const auto& a = points[i];
        const auto& b = points[j];
        if (dimensions == 2) return trovane::exact_2d_distance(a[0], a[1], b[0], b[1], 1000);
        return trovane::exact_3d_distance(a[0], a[1], a[2], b[0], b[1], b[2], 1000);
    }

    // The tour is treated as closed: the modulo joins the last node back to the first. For {0, 1,
    // 2} the sum is cost(0,1) + cost(1,2) + cost(2,0). An empty tour gives 0.
    std::int64_t tour_cost(const std::vector<std::int32_t>& tour) const {
        std::int64_t sum = 0;
        for (std::size_t k = 0; k < tour.size(); ++k) sum += cost(tour[k], tour[(k + 1) % tour.size()]);
        return sum;
    }

    // A precision of 17 digits writes each double so it reads back unchanged. The type argument
    // lets a test put a non-TSP header on the same data.
    std::string tsplib(const std::string& type = "TSP") const {
        std::ostringstream out;
        out.precision(17);
        out << "NAME: test\nTYPE: " << type << "\nDIMENSION: " << size() << "\n";
        if (dimensions == 0) {
            out << "EDGE_WEIGHT_TYPE: EXPLICIT\nSCALE: 1\nEDGE_WEIGHT_FORMAT: FULL_MATRIX\nEDGE_WEIGHT_SECTION\n";
            for (const auto& row : matrix) {
                // Entries are separated by single spaces, with no space before the first.
                for (std::size_t j = 0; j < row.size(); ++j) out << (j ? " " : "") << row[j];
                out << "\n";
            }
        } else {
            out << "EDGE_WEIGHT_TYPE: " << (dimensions == 2 ? "EXACT_2D" : "EXACT_3D")
                << "\nSCALE: 1000\nNODE_COORD_SECTION\n";
            for (std::size_t k = 0; k < points.size(); ++k) {
                // Nodes are numbered from 1 in the written section. The 0-based point index is
                // shifted by one.
                out << k + 1;
                for (double x : points[k]) out << " " << x;
                out << "\n";
            }
        }
        out << "EOF\n";
        return out.str();
    }
};

inline TestProblem points_problem(std::vector<std::vector<double>> points) {
    TestProblem p;
    // The coordinate count of the first point sets dimensions, so points must not be empty.
    p.dimensions = static_cast<int>(points.front().size());
    p.points = std::move(points);
    return p;
}

// n uniform points in [0, range)^dimensions from the system's generator.
inline TestProblem random_points(int n, std::uint64_t seed, int dimensions = 2, double range = 1000.0) {
    // The state depends only on seed, so equal arguments always give the same points.
    std::uint64_t state = trovane::rng_state_from_seed(seed);
    std::vector<std::vector<double>> points(static_cast<std::size_t>(n));
    for (auto& p : points)
        for (int d = 0; d < dimensions; ++d)
            p.push_back(static_cast<double>(trovane::rng_draw(state, 1000000)) / 1000000.0 * range);
    return points_problem(std::move(points));
}

// A random symmetric matrix with entries in 1..max_entry.
inline TestProblem random_matrix(int n, std::uint64_t seed, std::int64_t max_entry = 1000) {
    std::uint64_t state = trovane::rng_state_from_seed(seed);
    TestProblem p;
    p.dimensions = 0;
    // The diagonal stays 0, and only cells with i < j are drawn.
    p.matrix.assign(static_cast<std::size_t>(n), std::vector<std::int64_t>(static_cast<std::size_t>(n), 0));
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            p.matrix[i][j] = p.matrix[j][i] = 1 + static_cast<std::int64_t>(trovane::rng_draw(state, static_cast<std::uint64_t>(max_entry)));
    return p;
}

// The optimal tour cost by enumeration (node 0 fixed first).
inline std::int64_t brute_force_optimum(const TestProblem& p) {
    // Node 0 stays first while next_permutation walks the remaining n-1 nodes from sorted order.
    // Requiring tour[1] < tour.back() costs only one of each mirrored pair, so 10 nodes cost
    // 181440 of 362880 orders. At least two nodes are needed.
    std::vector<std::int32_t> tour(static_cast<std::size_t>(p.size()));
    std::iota(tour.begin(), tour.end(), 0);
    std::int64_t best = INT64_MAX;
    do {
        if (tour[1] < tour.back()) best = std::min(best, p.tour_cost(tour));
    } while (std::next_permutation(tour.begin() + 1, tour.end()));
    return best;
}

// Returns false on a wrong length, an id outside 0..n-1, or a repeated id. Because of the length
// check, this means every node appears exactly once.
inline bool is_permutation_of_nodes(const std::vector<std::int32_t>& tour, int n) {
    if (static_cast<int>(tour.size()) != n) return false;
    std::vector<char> seen(static_cast<std::size_t>(n), 0);
    for (std::int32_t v : tour) {
        if (v < 0 || v >= n || seen[static_cast<std::size_t>(v)]) return false;
        seen[static_cast<std::size_t>(v)] = 1;
    }
    return true;
}

using Setting = std::pair<std::string, std::string>;

// Fresh engine, a private directory for the files, and the bridge calls.
class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine is reset fully before each test, so no instance or global from an earlier
        // test remains. mkdtemp replaces the XXXXXX inside pattern's own buffer.
        kls::kls_bridge_full_reset_for_tests();
        std::string pattern = (fs::temp_directory_path() / "kls_bridge_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The engine is reset again, and the directory is removed through the error_code overload,
        // so a failed removal does not throw from TearDown.
        kls::kls_bridge_full_reset_for_tests();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        // The file is opened in binary mode and truncated, so each init with the same name
        // replaces the earlier file.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Parameter file as this system writes it; `settings` replace or add lines.
    std::string parameters(const std::string& problem_path, const std::vector<Setting>& settings) {
        // Each setting replaces the default line with the same key, in place, or is appended at
        // the end. For example, {"SEED", "5"} changes SEED 1 to 5, and {"NO_SUCH_KEYWORD", "1"} is
        // added last.
        std::vector<Setting> lines = {
            {"PROBLEM_FILE", problem_path}, {"CANDIDATE_SET_TYPE", "ALPHA"}, {"MOVE_TYPE", "5"},
            {"PATCHING_C", "1"},            {"PATCHING_A", "1"},            {"MAX_CANDIDATES", "5"},
            {"MAX_TRIALS", "10"},           {"INITIAL_PERIOD", "100"},      {"POPMUSIC_SOLUTIONS", "50"},
            {"GAIN23", "YES"},              {"RESTRICTED_SEARCH", "YES"},   {"PRECISION", "100"},
            {"RUNS", "1"},                  {"SEED", "1"},                  {"TRACE_LEVEL", "0"},
        };
        for (const Setting& s : settings) {
            auto it = std::find_if(lines.begin(), lines.end(), [&](const Setting& l) { return l.first == s.first; });
            if (it != lines.end()) it->second = s.second;
            else lines.push_back(s);
        }
        std::string text;
        for (const Setting& l : lines) text += l.first + " = " + l.second + "\n";
        return text;
    }

    // Writes the problem and its parameter file and initialises the engine.
    std::int32_t init(const TestProblem& problem, const std::vector<Setting>& settings = {},
                      const std::string& type = "TSP") {
        const std::string problem_path = write("problem.tsp", problem.tsplib(type));
        const std::string par = write("bridge.par", parameters(problem_path, settings));
        // dimension_ is reset so that a value from an earlier init cannot be mistaken for this
        // one.
        dimension_ = -1;
        return kls::kls_bridge_init(par.c_str(), 8000, &dimension_, error_, sizeof error_);
    }

    struct SeedResult {
        std::int32_t status;
        std::vector<std::int32_t> tour;
        std::int64_t cost;
    };
    SeedResult seed(std::int32_t runs, double time_limit = 0.0) {
        // The buffer size is max(dimension_, 1), so the tour has storage even before any init,
        // when dimension_ is -1. cost starts at -1, so a cost that was never written can be seen.
        SeedResult r{0, std::vector<std::int32_t>(static_cast<std::size_t>(std::max(dimension_, 1))), -1};
        r.status = kls::kls_bridge_seed(runs, r.tour.data(), static_cast<std::int32_t>(r.tour.size()), &r.cost,
                                        error_, sizeof error_, time_limit);
        return r;
    }

    struct PolishResult {
        std::int32_t status;
        std::vector<std::int32_t> tour;
        std::int64_t cost;
        std::uint64_t processed;
        std::int32_t stop_reason;
    };
    PolishResult polish(const std::vector<std::int32_t>& tour, std::int64_t expected, std::uint32_t mode,
                        std::uint64_t budget = 0, double time_limit = 0.0) {
        // The output tour has the input's length. cost and stop_reason start at -1, so a value
        // that was never written can be seen.
        PolishResult r{0, std::vector<std::int32_t>(tour.size()), -1, 0, -1};
        r.status = kls::kls_bridge_polish(tour.data(), static_cast<std::int32_t>(tour.size()), expected, mode, budget,
                                          r.tour.data(), time_limit, &r.cost, &r.processed, &r.stop_reason, error_,
                                          sizeof error_);
        return r;
    }

    fs::path dir_;
    std::int32_t dimension_ = -1;
    // error_ starts zeroed. Its full size is passed on every call, so the bridge's text is cut at
    // 1023 characters.
    char error_[1024] = {};
};

}  // namespace kls_test
