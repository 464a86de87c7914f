/*
 * Checks the KLS bridge's precision rule, its parameter-file text and the private workspace it
 * prepares for a problem file. kls_precision_for_bound picks a precision from an edge-cost upper
 * bound, and kls_edge_cost_bound and resolve_kls_precision supply that bound from a metric or a
 * file. prepare_kls_workspace combines them: it copies the problem into a fresh directory next to
 * a parameter file written by kls_parameter_file_text. The fixture points TMPDIR at a private
 * root, so workspaces land in root_, and tests can require that only the original problem file
 * remains afterwards.
 */
#include "kls_bridge/kls_workspace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/tsp_error.hpp"
#include "tests/src/common/private_tmpdir.hpp"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes; a file that cannot be opened yields an empty string, which then
// fails the comparison.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Keeps the setuid, setgid and sticky bits along with the permissions, and returns 0 when stat
// fails, which no expected mode matches.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A private TMPDIR for each test, restored afterwards.
class KlsWorkspaceTest : public ::testing::Test {
protected:
    // The ASSERT ends the test before its body if the private TMPDIR cannot be entered; root_ is
    // where prepared workspaces must appear.
    void SetUp() override {
        ASSERT_TRUE(tmp_.enter("kls_workspace_test"));
        root_ = tmp_.root();
    }
    // The unnamed ofstream is flushed and closed at the end of its statement, so the file is
    // complete before its path is returned.
    fs::path write_problem(const std::string& name, const std::string& text) {
        const fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The sides between the three points are 3, 4 and 5; scaled by 1000 they give the bound 5000
    // that the precision checks below rely on.
    fs::path box_problem() {
        return write_problem("box.tsp",
                             "NAME: box\nTYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXACT_2D\nSCALE: 1000\n"
                             "NODE_COORD_SECTION\n1 1 2\n2 4 2\n3 4 6\nEOF\n");
    }
    // The listing is not recursive; it is only compared with a single path, so the unspecified
    // iteration order does not matter.
    std::vector<fs::path> entries() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(root_)) found.push_back(entry.path());
        return found;
    }

    trovane_test::PrivateTmpdir tmp_;
    fs::path root_;
};

// Any kind other than KlsBridge yields a marker that holds the formatted error, so a wrong kind
// shows up as a readable mismatch.
std::string kls_bridge_reason(const TspError& error) {
    const auto* bridge = std::get_if<tsp_error::KlsBridge>(&error.value);
    return bridge != nullptr ? bridge->reason : "(not a KlsBridge error: " + fmt_tsp_error(error) + ")";
}

// The cases show the rule: bound times precision may not exceed 1717986919. So 5000 × 343597 =
// 1717985000 passes and 5000 × 343598 = 1717990000 is refused. With no request, the default of 100
// is lowered to the largest safe value: 30000000 × 57 = 1710000000 fits and 58 would not. A bound
// of 0 accepts any in-range request. A bound above 1717986919 is refused whatever the precision.
TEST(KlsPrecision, RuleOnBounds) {
    struct Case {
        std::int64_t bound;
        std::optional<std::uint64_t> requested;
        std::optional<std::uint64_t> precision;  // none: refused with `message`
        std::string message;
    };
    const Case cases[] = {
        {5000, std::nullopt, 100, ""},
        {5000, 343597, 343597, ""},
        {5000, 343598, std::nullopt,
         "KLS PRECISION 343598 is unsafe for maximum edge-cost upper bound 5000; the largest safe value is 343597"},
        {30000000, std::nullopt, 57, ""},
        {1717986919, std::nullopt, 1, ""},
        {0, std::nullopt, 100, ""},
        {0, 1717986919, 1717986919, ""},
        {1717986920, std::nullopt, std::nullopt,
         "maximum edge-cost upper bound 1717986920 exceeds KLS's 32-bit edge-cost range 1717986919"},
        {2147483647, std::nullopt, std::nullopt,
         "maximum edge-cost upper bound 2147483647 exceeds KLS's 32-bit edge-cost range 1717986919"},
        {3, 0, std::nullopt, "KLS PRECISION must be in 1..=2147483647, got 0"},
        {3, 2147483648ULL, std::nullopt, "KLS PRECISION must be in 1..=2147483647, got 2147483648"},
    };
    // The ASSERT stops at the first failing case; the bound streamed with each check names that
    // case.
    for (const Case& c : cases) {
        auto result = kls_precision_for_bound(c.bound, c.requested);
        if (c.precision) {
            ASSERT_TRUE(result.ok()) << c.bound << ": " << fmt_tsp_error(result.error());
            EXPECT_EQ(*result, *c.precision) << c.bound;
        } else {
            ASSERT_FALSE(result.ok()) << c.bound;
            EXPECT_EQ(kls_bridge_reason(result.error()), c.message);
        }
    }
}

TEST(KlsPrecision, BoundOfMetrics) {
    // Each bound is the longest edge times the scale: 5 × 1000 for the box, the distance 3 from
    // (0,0,0) to (1,2,2) × 1000 for the cube, and the largest entry 30000000 at scale 1 for the
    // matrix.
    auto box = metric_exact_2d({{1, 2}, {4, 2}, {4, 6}}, 1000);
    ASSERT_TRUE(box.ok());
    EXPECT_EQ(kls_edge_cost_bound(*box), 5000);
    auto cube = metric_exact_3d({{0, 0, 0}, {1, 2, 2}, {0.5, 0, 1}}, 1000);
    ASSERT_TRUE(cube.ok());
    EXPECT_EQ(kls_edge_cost_bound(*cube), 3000);
    auto matrix = metric_explicit(3, {0, 7, 30000000, 7, 0, 5, 30000000, 5, 0}, 1);
    ASSERT_TRUE(matrix.ok());
    EXPECT_EQ(kls_edge_cost_bound(*matrix), 30000000);
}

TEST_F(KlsWorkspaceTest, ResolvesPrecisionFromTheFile) {
    auto precision = resolve_kls_precision(box_problem(), std::nullopt);
    ASSERT_TRUE(precision.ok()) << fmt_tsp_error(precision.error());
    EXPECT_EQ(*precision, 100u);

    const fs::path matrix = write_problem(
        "m.tsp", "NAME: m\nTYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXPLICIT\nSCALE: 1\n"
                 "EDGE_WEIGHT_FORMAT: FULL_MATRIX\nEDGE_WEIGHT_SECTION\n0 2147483647 1\n2147483647 0 1\n1 1 0\nEOF\n");
    // Entries of 2147483647 push the bound past the 32-bit edge-cost range, so this is refused as
    // KlsBridge and not as a parse failure.
    auto refused = resolve_kls_precision(matrix, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), TspErrorKind::KlsBridge);

    auto missing = resolve_kls_precision(root_ / "absent.tsp", std::nullopt);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), TspErrorKind::Io);

    // A byte that is not valid UTF-8 is reported as Io, the same kind as a missing file.
    auto not_utf8 = resolve_kls_precision(write_problem("bad.tsp", "NAME: \xff\n"), std::nullopt);
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error().kind(), TspErrorKind::Io);
}

// The lines keep a fixed order, whatever order the fields were set in. PRECISION comes from the
// third argument, seed 0 is written as 1, and RESTRICTED_SEARCH and TRACE_LEVEL appear although no
// field sets them.
TEST(KlsParameterFile, TextInItsOrder) {
    KlsParameterRecord record;
    record.max_trials = 1000;
    record.initial_period = 100;
    record.max_breadth = 7;
    record.move_type = 3;
    record.patching_c = 0;
    record.patching_a = 2;
    record.runs = 4;
    record.max_candidates = 6;
    record.popmusic_solutions = 50;
    record.seed = 0;
    record.gain23 = false;
    record.candidate_set_type = CandidateSetType::DelaunayPure;
    EXPECT_EQ(kls_parameter_file_text("/tmp/w/problem.tsp", record, 42),
              "PROBLEM_FILE = /tmp/w/problem.tsp\n"
              "CANDIDATE_SET_TYPE = DELAUNAY PURE\n"
              "MOVE_TYPE = 3\n"
              "PATCHING_C = 0\n"
              "PATCHING_A = 2\n"
              "MAX_CANDIDATES = 6\n"
              "MAX_TRIALS = 1000\n"
              "INITIAL_PERIOD = 100\n"
              "POPMUSIC_SOLUTIONS = 50\n"
              "MAX_BREADTH = 7\n"
              "GAIN23 = NO\n"
              "RESTRICTED_SEARCH = YES\n"
              "PRECISION = 42\n"
              "RUNS = 4\n"
              "SEED = 1\n"
              "TRACE_LEVEL = 0\n");
}

// A default record gives 13 lines: the 16 above minus MAX_TRIALS, INITIAL_PERIOD and MAX_BREADTH,
// which appear only when set. Seeds are clamped into 1..4294967295.
TEST(KlsParameterFile, OptionalLinesAndSeedClamp) {
    struct Case {
        std::uint64_t seed;
        std::string line;
    };
    const Case cases[] = {{0, "SEED = 1\n"}, {1, "SEED = 1\n"}, {4294967295ULL, "SEED = 4294967295\n"},
                          {5000000000ULL, "SEED = 4294967295\n"}};
    for (const Case& c : cases) {
        KlsParameterRecord record;
        record.seed = c.seed;
        const std::string text = kls_parameter_file_text("p", record, 1);
        EXPECT_NE(text.find(c.line), std::string::npos) << c.seed;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
        EXPECT_EQ(text.find("MAX_TRIALS"), std::string::npos);
        EXPECT_EQ(text.find("INITIAL_PERIOD"), std::string::npos);
        EXPECT_EQ(text.find("MAX_BREADTH"), std::string::npos);
    }
}

// Two preparations in one process take consecutive counters in their trovane_kls_<pid>_<n> names
// under root_. The copy matches the source byte for byte. The parameter file is exactly the text
// for the copied path at the resolved precision 100. Only the owner can access the directory and
// its files.
TEST_F(KlsWorkspaceTest, PreparesPrivateFilesAndRemovesThem) {
    const fs::path problem = box_problem();
    KlsParameterRecord record;
    record.seed = 9;
    auto first = prepare_kls_workspace(problem, record);
    ASSERT_TRUE(first.ok()) << fmt_tsp_error(first.error());
    auto second = prepare_kls_workspace(problem, record);
    ASSERT_TRUE(second.ok()) << fmt_tsp_error(second.error());

    const std::string prefix = "trovane_kls_" + std::to_string(::getpid()) + "_";
    const std::string name1 = first->directory.filename().string();
    const std::string name2 = second->directory.filename().string();
    // rfind from position 0 serves as a starts-with test.
    ASSERT_EQ(name1.rfind(prefix, 0), 0u);
    ASSERT_EQ(name2.rfind(prefix, 0), 0u);
    EXPECT_EQ(std::stoull(name2.substr(prefix.size())), std::stoull(name1.substr(prefix.size())) + 1);
    EXPECT_EQ(first->directory.parent_path(), root_);

    EXPECT_EQ(first->precision, 100u);
    EXPECT_EQ(read_file(first->problem_path), read_file(problem));
    EXPECT_EQ(read_file(first->parameter_path),
              kls_parameter_file_text(first->problem_path.string(), record, 100));
    EXPECT_EQ(mode_of(first->directory), 0700u);
    EXPECT_EQ(mode_of(first->problem_path), 0600u);
    EXPECT_EQ(mode_of(first->parameter_path), 0600u);

    remove_kls_workspace(*first);
    remove_kls_workspace(*second);
    remove_kls_workspace(*second);  // a second removal is harmless
    EXPECT_EQ(entries(), std::vector<fs::path>{problem});
}

// Takes the counter from the digits after the last underscore and occupies the next name.
// Preparation then fails with Io and leaves that directory empty and in place; fs::is_empty would
// throw if it had been removed.
TEST_F(KlsWorkspaceTest, ExistingDirectoryFailsWithIo) {
    const fs::path problem = box_problem();
    auto first = prepare_kls_workspace(problem, KlsParameterRecord{});
    ASSERT_TRUE(first.ok());
    const std::string name = first->directory.filename().string();
    const std::uint64_t counter = std::stoull(name.substr(name.rfind('_') + 1));
    const fs::path squatter =
        root_ / ("trovane_kls_" + std::to_string(::getpid()) + "_" + std::to_string(counter + 1));
    fs::create_directory(squatter);
    auto second = prepare_kls_workspace(problem, KlsParameterRecord{});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind(), TspErrorKind::Io);
    EXPECT_TRUE(fs::is_empty(squatter));
    remove_kls_workspace(*first);
}

TEST_F(KlsWorkspaceTest, FailuresLeaveNothingBehind) {
    const fs::path problem = box_problem();
    KlsParameterRecord unsafe;
    // 5000 × 400000 = 2000000000 exceeds 1717986919, so this is refused before anything is
    // created.
    unsafe.precision = 400000;
    auto refused = prepare_kls_workspace(problem, unsafe);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), TspErrorKind::KlsBridge);

    // A line break in the temporary directory would split a line of bridge.par.
    const fs::path odd = root_ / "odd\ndir";
    fs::create_directory(odd);
    ::setenv("TMPDIR", odd.c_str(), 1);
    auto control = prepare_kls_workspace(problem, KlsParameterRecord{});
    ASSERT_FALSE(control.ok());
    // The line break is refused as KlsBridge rather than Io, and nothing is written inside the
    // directory; removing it lets the final listing hold only the problem.
    EXPECT_EQ(control.error().kind(), TspErrorKind::KlsBridge);
    EXPECT_TRUE(fs::is_empty(odd));
    fs::remove(odd);

    EXPECT_EQ(entries(), std::vector<fs::path>{problem});
}

}  // namespace
}  // namespace trovane
