/*
 * Checks parse_kls_tour, which reads a KLS tour text into a zero-based order, and
 * append_tour_file_seeds, which reads tour files in order and appends each as a Tour of the given
 * metric. Parse failures come back as InvalidTour with a reason; unreadable files come back as Io
 * errors. The fixture gives each file test its own temporary directory, removed afterwards.
 */
#include "kls_bridge/kls_tour_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/tsp_error.hpp"
#include "metric/metric.hpp"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// Pulls the reason out of an InvalidTour error. Any other kind yields a text that cannot equal an
// expected reason, so the test failure shows the real error.
std::string reason_of(const TspError& error) {
    const auto* invalid = std::get_if<tsp_error::InvalidTour>(&error.value);
    return invalid != nullptr ? invalid->reason : "not InvalidTour: " + fmt_tsp_error(error);
}

TEST(ParseKlsTour, AcceptedForms) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::uint64_t> order;
    };
    // Ids are one-based and come back minus one. With a declared dimension, a last node that
    // repeats the first is dropped: '3 1 2 3' gives {2, 0, 1}. The section ends at -1 or at EOF in
    // any case, ignoring the rest of that line, and a later TOUR_SECTION appends. DIMENSION may
    // use ':', '=' or a space; a bare DIMENSION keeps the earlier value, and a bad value clears
    // it.
    const std::vector<Case> cases = {
        {"no dimension", "TOUR_SECTION\n1 2 3\n-1\nEOF\n", {0, 1, 2}},
        {"closed tour dropped", "DIMENSION : 3\nTOUR_SECTION\n3 1 2 3\n-1\n", {2, 0, 1}},
        {"header lines ignored", "NAME : t\nTYPE : TOUR\nCOMMENT : x 9 y\nTOUR_SECTION\n2\n1\n3\n-1\n", {1, 0, 2}},
        {"carriage returns, lower-case eof", "tour_section\r\nTOUR_SECTION\r\n  2 1 \r\n eof 7 x\r\n", {1, 0}},
        {"second section appends", "TOUR_SECTION\n1 2\n-1 junk\nCOMMENT\nTOUR_SECTION\n4 3\nEOF\n", {0, 1, 3, 2}},
        {"dimension inside the section", "TOUR_SECTION\n1\nDIMENSION = +2\n2\n", {0, 1}},
        {"dimension as second word", "DIMENSION 2\nTOUR_SECTION\n2 1\n", {1, 0}},
        {"dimension without a value changes nothing", "DIMENSION : 2\nDIMENSION\nTOUR_SECTION\n2 1\n", {1, 0}},
        {"bad dimension withdraws the earlier one", "DIMENSION : 5\nDIMENSION : x\nTOUR_SECTION\n2 1 3\n",
         {1, 0, 2}},
        {"plus sign and unicode space", "TOUR_SECTION\n+2\u00a01\n", {1, 0}},
        {"lines after the end are header lines", "DIMENSION : 3\nTOUR_SECTION\n1 2 3\n-1\n1\n", {0, 1, 2}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        const auto order = parse_kls_tour(c.text);
        ASSERT_TRUE(order.ok()) << c.name << ": " << fmt_tsp_error(order.error());
        EXPECT_EQ(*order, c.order) << c.name;
    }
}

TEST(ParseKlsTour, MalformedForms) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // The permutation range is the count of nodes read: '1 4 2' is checked against 1..=3. In '1 2
    // 1 2' the last node does not repeat the first, so nothing is dropped and 4 nodes are counted.
    // Tokens must be whole integers that fit in 64 signed bits: 9223372036854775808 overflows and
    // is invalid, as is a bare sign.
    const std::vector<Case> cases = {
        {"DIMENSION = 4\nTOUR_SECTION\n1 2 3\n-1\n", "tour contains 3 nodes but declared dimension is 4"},
        {"DIMENSION : 3\nTOUR_SECTION\n1 2 2\n-1\n", "tour is not a permutation of 1..=3"},
        {"TOUR_SECTION\n1 4 2\n", "tour is not a permutation of 1..=3"},
        // Without a declared dimension a closing repeat counts as a node.
        {"TOUR_SECTION\n1 2 3 1\n", "tour is not a permutation of 1..=4"},
        {"DIMENSION : 2\nTOUR_SECTION\n1 2 1 2\n", "tour contains 4 nodes but declared dimension is 2"},
        {"TOUR_SECTION\n1 0 2\n", "KLS tour node ids must be positive, got 0"},
        {"TOUR_SECTION\n1 -3\n", "KLS tour node ids must be positive, got -3"},
        {"TOUR_SECTION\nx7\n", "invalid tour token 'x7'"},
        {"TOUR_SECTION\n1 +\n", "invalid tour token '+'"},
        {"TOUR_SECTION\n-\n", "invalid tour token '-'"},
        {"TOUR_SECTION\n9223372036854775808\n", "invalid tour token '9223372036854775808'"},
        {"TOUR_SECTION\n1.0\n", "invalid tour token '1.0'"},
    };
    for (const Case& c : cases) {
        const auto order = parse_kls_tour(c.text);
        // Every failure must be InvalidTour before reason_of compares the text.
        ASSERT_FALSE(order.ok()) << c.text;
        EXPECT_EQ(order.error().kind(), TspErrorKind::InvalidTour) << c.text;
        EXPECT_EQ(reason_of(order.error()), c.reason) << c.text;
    }
}

// A private directory for the files of one test.
class TourFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the buffer then holds the created directory's
        // path.
        std::string pattern = (fs::temp_directory_path() / "kls_tour_file_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps cleanup from throwing in TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = root_ / name;
        // Binary mode writes the bytes as given, which the invalid-UTF-8 case needs.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    fs::path root_;
};

TEST_F(TourFileTest, FilesBecomeSeedsInOrder) {
    // Scale 1000 turns the unit square into sides of 1000 and diagonals of 1414.
    auto metric = metric_exact_2d({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1000);
    ASSERT_TRUE(metric.ok());
    const std::vector<fs::path> paths = {
        write("a.tour", "NAME : a\nTYPE : TOUR\nDIMENSION : 4\nTOUR_SECTION\n1\n2\n3\n4\n-1\nEOF\n"),
        write("b.tour", "DIMENSION: 4\nTOUR_SECTION\n1 3 2 4 1\n-1\n"),
    };
    std::vector<Tour> seeds;
    const auto appended = append_tour_file_seeds(paths, *metric, seeds);
    ASSERT_TRUE(appended.ok()) << fmt_tsp_error(appended.error());
    ASSERT_EQ(seeds.size(), 2u);
    EXPECT_EQ(std::vector<std::uint64_t>(seeds[0].nodes().begin(), seeds[0].nodes().end()),
              (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(seeds[0].cost, 4000);
    EXPECT_EQ(std::vector<std::uint64_t>(seeds[1].nodes().begin(), seeds[1].nodes().end()),
              (std::vector<std::uint64_t>{0, 2, 1, 3}));
    // '1 3 2 4 1' with dimension 4 drops the closing 1, giving two sides and two diagonals: 2000 +
    // 2 * 1414.
    EXPECT_EQ(seeds[1].cost, 2000 + 2 * 1414);
}

TEST_F(TourFileTest, FailuresEndTheList) {
    auto metric = metric_exact_2d({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1000);
    ASSERT_TRUE(metric.ok());
    struct Case {
        const char* name;
        std::vector<fs::path> paths;
        TspErrorKind kind;
        std::size_t seeds_before;
    };
    const fs::path good = write("good.tour", "TOUR_SECTION\n4 3 2 1\n");
    // Files are read in order, and the first failure stops the list. The good file is already
    // appended when the missing one fails, so one seed stays. Bytes that are not UTF-8 count as an
    // Io error, and a valid three-node tour against the four-node metric as InvalidTour.
    const std::vector<Case> cases = {
        {"missing file", {good, root_ / "missing.tour"}, TspErrorKind::Io, 1},
        {"not UTF-8", {write("bin.tour", "TOUR_SECTION\n1 2 3 4\xff\n")}, TspErrorKind::Io, 0},
        {"parse error", {write("bad.tour", "TOUR_SECTION\n1 2 x\n")}, TspErrorKind::InvalidTour, 0},
        // The file is a valid tour of 3 nodes but the problem has 4.
        {"wrong dimension", {write("short.tour", "TOUR_SECTION\n1 2 3\n")}, TspErrorKind::InvalidTour, 0},
    };
    for (const Case& c : cases) {
        std::vector<Tour> seeds;
        const auto result = append_tour_file_seeds(c.paths, *metric, seeds);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().kind(), c.kind) << c.name;
        EXPECT_EQ(seeds.size(), c.seeds_before) << c.name;
    }
}

}  // namespace
}  // namespace trovane
