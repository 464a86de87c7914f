/*
 * Turns a point or matrix problem request into TSPLIB text and writes it to a private temporary
 * file whose directory comes from TMPDIR. `request_problem_text` gives the text alone,
 * `write_request_problem_file` validates, creates and fills the file, and `TempProblemFile` owns
 * the path until release or destruction. The fixture points TMPDIR at a fresh directory for each
 * test and restores it afterwards, so `files_in_dir` can prove that failed writes leave nothing
 * behind. Texts are read back through `parse_tsplib` to check that scaling and rounding come out
 * as expected. Creation and write failures are forced with occupied names, a symbolic link, a
 * missing directory and an RLIMIT_FSIZE limit.
 */
#include "protocol/request_problem_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "tsplib/tsplib.hpp"

namespace trovane {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Binary mode keeps the bytes exact for the string comparisons.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points every test at its own temporary directory through TMPDIR.
class RequestFileTest : public ::testing::Test {
protected:
    // The per-test directory is named by pid and test name, so parallel runs and sibling tests
    // never share it; remove_all first clears leftovers from an earlier run with the same pid.
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        dir_ = std::filesystem::temp_directory_path() /
               ("trovane_request_file_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    // TMPDIR goes back to its saved value, or is unset when there was none, before the directory
    // is deleted.
    void TearDown() override {
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        std::filesystem::remove_all(dir_);
    }
    // Counts the direct entries of dir_, used to show that failures and releases leave no file.
    std::size_t files_in_dir() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
    }

    std::filesystem::path dir_;
    // Empty when TMPDIR was unset at SetUp.
    std::optional<std::string> saved_;
};

ProblemRequest exact2d(std::vector<std::array<double, 2>> pts) { return ProblemRequest{ProblemExact2d{std::move(pts)}}; }

// The scale defaults to 1, so entries are rounded as given.
ProblemRequest matrix(std::vector<std::vector<double>> costs, std::int64_t scale = 1) {
    return ProblemRequest{ProblemExplicit{scale, std::move(costs)}};
}

TEST_F(RequestFileTest, WritesPointProblemsAsTsplibText) {
    auto file = write_request_problem_file(exact2d({{0, 0}, {3, 0.5}, {-1.5, 1e-3}}));
    ASSERT_TRUE(file.ok());
    // The file lands in dir_, showing that the writer honours TMPDIR.
    EXPECT_EQ(file->path().parent_path(), dir_);
    // Point problems always declare SCALE 1000 and print each coordinate with 17 fixed decimals.
    EXPECT_EQ(read_file(file->path()),
              "NAME: trovane_json_request\n"
              "TYPE: TSP\n"
              "DIMENSION: 3\n"
              "EDGE_WEIGHT_TYPE: EXACT_2D\n"
              "SCALE: 1000\n"
              "NODE_COORD_SECTION\n"
              "1 0.00000000000000000 0.00000000000000000\n"
              "2 3.00000000000000000 0.50000000000000000\n"
              "3 -1.50000000000000000 0.00100000000000000\n"
              "EOF\n");
    // Read back, distances are scaled by the declared 1000.
    auto problem = parse_tsplib(read_file(file->path()));
    ASSERT_TRUE(problem.ok());
    EXPECT_EQ(problem->name, "trovane_json_request");
    EXPECT_EQ(metric_scale(problem->metric), 1000);
    EXPECT_EQ(metric_cost(problem->metric, 0, 1), 3041);  // hypot(3, 0.5) = 3.0414

    // 0.1 is written from the double's exact value, correctly rounded to 17 places.
    EXPECT_EQ(request_problem_text(ProblemRequest{ProblemExact3d{{{0.1, 2, 3}, {1, 1, 1}, {123456.789, -0.0, 1e-18}}}}),
              "NAME: trovane_json_request\n"
              "TYPE: TSP\n"
              "DIMENSION: 3\n"
              "EDGE_WEIGHT_TYPE: EXACT_3D\n"
              "SCALE: 1000\n"
              "NODE_COORD_SECTION\n"
              "1 0.10000000000000001 2.00000000000000000 3.00000000000000000\n"
              "2 1.00000000000000000 1.00000000000000000 1.00000000000000000\n"
              "3 123456.78900000000430737 -0.00000000000000000 0.00000000000000000\n"
              "EOF\n");
}

TEST_F(RequestFileTest, WritesExplicitProblemsRawWithTheirScale) {
    // At scale 4 the entries are written raw; only the reader multiplies by the declared scale.
    auto file = write_request_problem_file(matrix({{0, 12.25, 7}, {12.25, 0, 1.5}, {7, 1.5, 0}}, 4));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(read_file(file->path()),
              "NAME: trovane_json_request\n"
              "TYPE: TSP\n"
              "DIMENSION: 3\n"
              "EDGE_WEIGHT_TYPE: EXPLICIT\n"
              "SCALE: 4\n"
              "EDGE_WEIGHT_FORMAT: FULL_MATRIX\n"
              "EDGE_WEIGHT_SECTION\n"
              "0.00000000000000000 12.25000000000000000 7.00000000000000000\n"
              "12.25000000000000000 0.00000000000000000 1.50000000000000000\n"
              "7.00000000000000000 1.50000000000000000 0.00000000000000000\n"
              "EOF\n");
    // Read back, each entry is scaled and rounded half away from zero.
    auto problem = parse_tsplib(read_file(file->path()));
    ASSERT_TRUE(problem.ok());
    // 12.25 × 4 = 49, 7 × 4 = 28 and 1.5 × 4 = 6, read back row-major.
    EXPECT_EQ(*std::get<MetricExplicit>(problem->metric.value).costs,
              (std::vector<std::int64_t>{0, 49, 28, 49, 0, 6, 28, 6, 0}));
}

// A text of a few megabytes is written in pieces: the file must still hold
// every line once and in order, and a write failing part-way must leave no file.
TEST_F(RequestFileTest, LargeMatrixIsWrittenWholeAndAFailurePartWayLeavesNothing) {
    const std::size_t n = 300;
    std::vector<std::vector<double>> costs(n, std::vector<double>(n, 0.0));
    std::string expected =
        "NAME: trovane_json_request\nTYPE: TSP\nDIMENSION: 300\nEDGE_WEIGHT_TYPE: EXPLICIT\nSCALE: 2\n"
        "EDGE_WEIGHT_FORMAT: FULL_MATRIX\nEDGE_WEIGHT_SECTION\n";
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // Off-diagonal entries are (i + j) mod 977 plus 0.5, so every row differs; the
            // diagonal stays 0.
            if (i != j) costs[i][j] = static_cast<double>((i + j) % 977) + 0.5;
            char entry[64];
            // Builds each expected row in the writer's "%.17f" format, separated by single spaces.
            std::snprintf(entry, sizeof entry, "%s%.17f", j > 0 ? " " : "", costs[i][j]);
            expected += entry;
        }
        expected += "\n";
    }
    expected += "EOF\n";
    // 3 << 19 is 1,572,864 bytes.
    ASSERT_GT(expected.size(), std::size_t{3} << 19);  // more than one piece

    {
        auto file = write_request_problem_file(matrix(costs, 2));
        ASSERT_TRUE(file.ok());
        EXPECT_EQ(read_file(file->path()), expected);
        // The in-memory text must match the file byte for byte.
        EXPECT_EQ(request_problem_text(matrix(costs, 2)), expected);
    }

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes an oversized write fail with EFBIG instead of killing the test
    // process.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Half the expected size lets some pieces land before the write fails.
    limited.rlim_cur = expected.size() / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit and handler are restored right after this call, before any ASSERT can return
    // early.
    auto r = write_request_problem_file(matrix(costs, 2));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "unable to write temporary problem: " + std::make_error_code(std::errc::file_too_large).message());
    // The partly written file must have been removed.
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(RequestFileTest, FileIsPrivateNamedByProcessAndCounterAndRemovedOnRelease) {
    auto first = write_request_problem_file(exact2d({{0, 0}, {1, 0}, {0, 1}}));
    auto second = write_request_problem_file(exact2d({{0, 0}, {1, 0}, {0, 1}}));
    ASSERT_TRUE(first.ok() && second.ok());
    const std::string prefix = "trovane_tsp_request_" + std::to_string(::getpid()) + "_";
    const std::string name = first->path().filename().string();
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    ASSERT_EQ(name.substr(name.size() - 4), ".tsp");
    // stoul stops at ".tsp", leaving just the counter.
    const std::size_t counter = std::stoul(name.substr(prefix.size()));
    // Consecutive writes in one process take consecutive counter values.
    EXPECT_EQ(second->path().filename().string(), prefix + std::to_string(counter + 1) + ".tsp");

    struct stat st {};
    ASSERT_EQ(::stat(first->path().c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto path = first->path();
    first->release();
    EXPECT_FALSE(std::filesystem::exists(path));
    // The second release finds no path to remove and is allowed.
    first->release();  // a second release does nothing
    {
        // Moving the value out of the result hands ownership to moved; when the scope ends the
        // file is gone, so the destructor removes it and the moved-from result no longer claims
        // it.
        TempProblemFile moved = std::move(second).value();
        EXPECT_TRUE(std::filesystem::exists(moved.path()));
    }
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(RequestFileTest, ValidationOrderAndMessages) {
    struct Case {
        ProblemRequest problem;
        std::string message;
        std::string field;
    };
    // The order of checks is dimension, finiteness, scale, row lengths, entries, scaled limit,
    // diagonal, then symmetry. The first two cases fail on dimension despite a NaN point and a
    // zero scale. Fields name the point and coordinate, e.g. points[4][1].
    const std::vector<Case> cases = {
        {exact2d({{0, 0}, {kNan, 1}}), "TSP dimension must be at least 3, got 2", "problem"},
        {matrix({{0, 1}, {1, 0}}, 0), "TSP dimension must be at least 3, got 2", "problem"},
        {exact2d({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, kNan}}), "must be finite", "problem.points[4][1]"},
        {ProblemRequest{ProblemExact3d{{{0, 0, 0}, {1, 1, 1}, {2, kInf, kNan}}}}, "must be finite",
         "problem.points[2][1]"},
        {matrix({{0, 1}, {1}, {}}, 0), "must be between 1 and 2147483647", "problem.scale"},
        {matrix({{0, 1}, {1}, {}}, 2147483648LL), "must be between 1 and 2147483647", "problem.scale"},
        {matrix({{0, 1, 2}, {1, 0}, {2, 3, 0}}), "expected 3 entries, got 2", "problem.costs[1]"},
        // Row lengths are all checked before any entry.
        {matrix({{0, -1, 2}, {1, 0, 3}, {2, 3}}), "expected 3 entries, got 2", "problem.costs[2]"},
        {matrix({{0, -1, 2}, {1, 0, 3}, {2, 3, 0}}), "must be a finite non-negative number", "problem.costs[0][1]"},
        {matrix({{0, 1, 2}, {1, 0, kInf}, {2, 3, 0}}), "must be a finite non-negative number", "problem.costs[1][2]"},
        {matrix({{0, 1, 2}, {1, 0, 3}, {2, 3, 0}}, 1000000000),
         "scaled edge cost must not exceed 2147483647", "problem.costs[1][2]"},
        {matrix({{0.5, 1, 2}, {1, 0, 3}, {2, 3, 0}}),
         "diagonal entries must round to zero at the requested scale", "problem.costs[0][0]"},
        {matrix({{0, 1.4, 2}, {1.6, 0, 3}, {2, 3, 0}}),
         "matrix must be symmetric after scaling; reverse entry is 1.6", "problem.costs[0][1]"},
        {matrix({{0, 1, 2}, {1, 0, 3}, {kNan, 3, 0}}),
         "matrix must be symmetric after scaling; reverse entry is NaN", "problem.costs[0][2]"},
        {matrix({{0, 1, 2}, {1, 0, 2.5}, {2, 2.4, 0}}),
         "matrix must be symmetric after scaling; reverse entry is 2.4", "problem.costs[1][2]"},
        {matrix({{0, 1, 2}, {1, 0, 2.5}, {2, 2, 0}}),
         "matrix must be symmetric after scaling; reverse entry is 2", "problem.costs[1][2]"},
        // The shortest digits that read back as the reverse entry, never its
        // exact expansion (1e23 is 99999999999999991611392 exactly) nor an exponent.
        {matrix({{0, 1, 2}, {1e23, 0, 3}, {2, 3, 0}}),
         "matrix must be symmetric after scaling; reverse entry is 100000000000000000000000", "problem.costs[0][1]"},
        {matrix({{0, 1, 2}, {1e-7, 0, 3}, {2, 3, 0}}),
         "matrix must be symmetric after scaling; reverse entry is 0.0000001", "problem.costs[0][1]"},
    };
    // Every case must fail with invalid_input and exit code 2, and leave no file.
    for (const auto& c : cases) {
        auto r = write_request_problem_file(c.problem);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().field, c.field);
        EXPECT_EQ(r.error().code, protocol_code::invalid_input);
        EXPECT_EQ(r.error().exit_code, 2u);
    }
    EXPECT_EQ(files_in_dir(), 0u);
}

// Values around and inside [0.1, 1) keep their leading "0": in the file's
// fixed-point text (which reads back to the very same double) and in the
// shortest form a symmetry message quotes.
TEST_F(RequestFileTest, DecimalsBelowOneKeepTheirLeadingZeroAndReadBack) {
    struct Case {
        double value;
        std::string shortest;
    };
    const Case cases[] = {
        {0.05, "0.05"},   {0.09999999999999999, "0.09999999999999999"}, {0.1, "0.1"}, {0.3, "0.3"},
        {0.5, "0.5"},     {0.9999999999999999, "0.9999999999999999"},   {1.0, "1"},   {1.5, "1.5"},
        {-0.3, "-0.3"},   {-0.05, "-0.05"},  {12.25, "12.25"},
    };
    // Accepts an optional `-`, digits, a point and exactly 17 decimals, with a leading 0 only
    // directly before the point.
    auto is_fixed17 = [](const std::string& token) {
        std::size_t i = token[0] == '-' ? 1 : 0;
        const std::size_t point = token.find('.');
        if (point == std::string::npos || point == i || token.size() - point - 1 != 17) return false;
        if (token[i] == '0' && point != i + 1) return false;  // no leading zeros
        for (std::size_t k = i; k < token.size(); ++k) {
            if (k != point && (token[k] < '0' || token[k] > '9')) return false;
        }
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortest);
        const std::string text =
            request_problem_text(exact2d({{c.value, 1}, {2, -c.value}, {c.value * 3, c.value}}));
        const std::size_t section = text.find("NODE_COORD_SECTION\n");
        ASSERT_NE(section, std::string::npos);
        // 19 is the length of "NODE_COORD_SECTION\n".
        std::istringstream rows(text.substr(section + 19));
        for (int row = 0; row < 3; ++row) {
            std::string id, x, y;
            rows >> id >> x >> y;
            EXPECT_TRUE(is_fixed17(x)) << x;
            EXPECT_TRUE(is_fixed17(y)) << y;
        }
        auto problem = parse_tsplib(text);
        ASSERT_TRUE(problem.ok());
        const auto& points = *std::get<MetricExact2d>(problem->metric.value).points;
        ASSERT_EQ(points.size(), 3u);
        // Exact equality shows that 17 fixed decimals round-trip every tested double.
        EXPECT_EQ(points[0].x, c.value);
        EXPECT_EQ(points[1].y, -c.value);
        EXPECT_EQ(points[2].x, c.value * 3);
        EXPECT_EQ(points[2].y, c.value);

        // Scale 1: the entry 100 above the diagonal never matches the reverse entry.
        auto r = write_request_problem_file(matrix({{0, 100, 2}, {c.value, 0, 3}, {2, 3, 0}}));
        ASSERT_FALSE(r.ok());
        // The message quotes the shortest text that reads back as c.value, placed at costs[1][0].
        EXPECT_EQ(r.error().message, "matrix must be symmetric after scaling; reverse entry is " + c.shortest);
    }
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(RequestFileTest, ValuesThatRoundAcceptably) {
    // Each of these passes validation at its scale and must write a file.
    const std::vector<ProblemRequest> ok = {
        matrix({{0.4, 1, 2}, {1, 0, 3}, {2, 3, 0}}),         // diagonal rounds to 0
        matrix({{0, 1.5, 2}, {2.4, 0, 3}, {2, 3, 0}}),       // both round to 2
        matrix({{-0.0, 1, 2}, {1, 0, -0.0}, {2, -0.0, 0}}),  // negative zero is zero
        matrix({{0, 1, 2}, {1, 0, 3}, {2, 3, 0}}, 715827882),  // 3 * scale = 2147483646
        matrix({{0, 2147483647, 2}, {2147483647, 0, 3}, {2, 3, 0}}, 1),  // exactly the limit
    };
    for (const auto& p : ok) {
        auto r = write_request_problem_file(p);
        // On failure, the message and field are printed to identify the rejected entry.
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message + " at " + r.error().field.value_or(""));
    }
}

TEST_F(RequestFileTest, CreationFailures) {
    // Learn the next counter value, then occupy the next 32 names.
    auto probe = write_request_problem_file(exact2d({{0, 0}, {1, 0}, {0, 1}}));
    ASSERT_TRUE(probe.ok());
    const std::string prefix = "trovane_tsp_request_" + std::to_string(::getpid()) + "_";
    // The next counter value the writer will use.
    const std::size_t next = std::stoul(probe->path().filename().string().substr(prefix.size())) + 1;
    probe->release();
    // Each of these 32 files is named as the writer would name it, so they occupy the next 32
    // names.
    for (std::size_t c = next; c < next + 32; ++c) {
        std::ofstream(dir_ / (prefix + std::to_string(c) + ".tsp")) << "taken";
    }
    // Each attempt consumes one counter value, and after 32 taken names the writer gives up; the
    // later name after + 1 shows that exactly 32 values were used.
    auto taken = write_request_problem_file(exact2d({{0, 0}, {1, 0}, {0, 1}}));
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().message, "unable to allocate a unique temporary problem file");
    EXPECT_EQ(taken.error().code, protocol_code::initialization_failure);
    EXPECT_EQ(taken.error().exit_code, 4u);
    EXPECT_FALSE(taken.error().field.has_value());

    // A symbolic link planted under the next name is not followed.
    const std::size_t after = next + 32;
    const auto target = dir_ / "target";
    // The link dangles toward target.
    std::filesystem::create_symlink(target, dir_ / (prefix + std::to_string(after) + ".tsp"));
    auto linked = write_request_problem_file(exact2d({{0, 0}, {1, 0}, {0, 1}}));
    ASSERT_TRUE(linked.ok());
    // The link counts as a taken name, so the writer moves on to the following counter.
    EXPECT_EQ(linked->path().filename().string(), prefix + std::to_string(after + 1) + ".tsp");
    // Target is still absent, so nothing was written through the link.
    EXPECT_FALSE(std::filesystem::exists(target));

    ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
    auto missing = write_request_problem_file(exact2d({{0, 0}, {1, 0}, {0, 1}}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              "unable to create temporary problem: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(missing.error().code, protocol_code::initialization_failure);
}

TEST_F(RequestFileTest, WriteFailureRemovesThePartialFile) {
    // A file-size limit makes the write fail part-way (EFBIG once SIGXFSZ is ignored).
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 16 bytes is less than the header line alone, so the first write already fails.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = write_request_problem_file(exact2d({{0, 0}, {1, 0}, {0, 1}}));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "unable to write temporary problem: " + std::make_error_code(std::errc::file_too_large).message());
    EXPECT_EQ(r.error().code, protocol_code::initialization_failure);
    // The failed file is removed, not left truncated.
    EXPECT_EQ(files_in_dir(), 0u);
}

}  // namespace
}  // namespace trovane
