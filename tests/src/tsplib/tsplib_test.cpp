/*
 * Tests parse_tsplib on in-memory TSPLIB text. It covers header syntax and letter-case rules,
 * coordinate sections for 2D and 3D types, every explicit matrix layout, scaling and rounding of
 * explicit weights, and the exact error text for each way the input can be wrong. Most parse
 * errors name a line; unsupported inputs and checks made while the metric is built do not.
 * result_text turns a result into "ok" or its message, so a single comparison covers both
 * outcomes.
 */
#include "tsplib/tsplib.hpp"

#include <gtest/gtest.h>

#include <string>

namespace trovane {
namespace {

std::string result_text(const TspResult<TsplibProblem>& r) { return r.ok() ? "ok" : fmt_tsp_error(r.error()); }

std::vector<std::int64_t> matrix_of(const TsplibProblem& p) {
    // Reads the cost matrix of an explicit problem; std::get throws if the metric holds another
    // variant.
    return *std::get<MetricExplicit>(p.metric.value).costs;
}

// Corners of a 3 by 4 rectangle, so the diagonal from node 1 to node 3 is exactly 5.
const char* const kSquare =
    "NAME: square\n"
    "TYPE: TSP\n"
    "DIMENSION: 4\n"
    "EDGE_WEIGHT_TYPE: EXACT_2D\n"
    "NODE_COORD_SECTION\n"
    "1 0 0\n"
    "2 3 0\n"
    "3 3 4\n"
    "4 0 4\n"
    "EOF\n";

TEST(Tsplib, ReadsCoordinateProblems) {
    auto p = parse_tsplib(kSquare);
    ASSERT_TRUE(p.ok()) << result_text(p);
    EXPECT_EQ(p->name, "square");
    EXPECT_EQ(p->edge_weight_type, "EXACT_2D");
    EXPECT_FALSE(p->edge_weight_format.has_value());
    EXPECT_EQ(metric_scale(p->metric), 1000);  // EXACT_2D default
    // Node 0 to node 2 is the diagonal of length 5, times the default scale of 1000.
    EXPECT_EQ(metric_cost(p->metric, 0, 2), 5000);

    struct Case {
        std::string type_line;
        std::string scale_line;
        std::int64_t scale;
        std::size_t variant;
    };
    // Key and value may be split by a colon with or without spaces, an equals sign or a blank, and
    // type names ignore case. SCALE takes a leading plus; EUC types default to scale 1 and EXACT
    // types to 1000. Variant index 0 is the 2D metric and 1 the 3D one.
    const Case cases[] = {
        {"EDGE_WEIGHT_TYPE: EUC_2D", "", 1, 0},
        {"EDGE_WEIGHT_TYPE: exact_2d", "SCALE: 7", 7, 0},
        {"EDGE_WEIGHT_TYPE : EUC_3D", "", 1, 1},
        {"EDGE_WEIGHT_TYPE=EXACT_3D", "", 1000, 1},
        {"EDGE_WEIGHT_TYPE EXACT_3D", "SCALE: +3", 3, 1},
    };
    for (const auto& c : cases) {
        // The rows come out of id order and may carry tokens beyond their coordinates. The 2D
        // types take only the first two numbers after the id, and the numbers mix decimals, signs
        // and an exponent.
        const std::string text = "TYPE: tsp\nDIMENSION: +3\n" + c.type_line + "\n" + c.scale_line +
                                 "\nNODE_COORD_SECTION\n3 0 0 1\n1 1.5 2 3 extra\n2 -1e2 0 0\n";
        auto q = parse_tsplib(text);
        ASSERT_TRUE(q.ok()) << c.type_line << ": " << result_text(q);
        EXPECT_EQ(q->name, "unnamed");
        EXPECT_EQ(metric_scale(q->metric), c.scale);
        EXPECT_EQ(q->metric.value.index(), c.variant);
        EXPECT_EQ(metric_dimension(q->metric), 3u);
    }
    // Node 0 at the origin and node 1 at z = 2 are exactly 2 apart under EUC_3D with scale 1.
    auto z = parse_tsplib("TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_3D\nNODE_COORD_SECTION\n1 0 0 0\n2 0 0 2\n3 1 1 1\n");
    ASSERT_TRUE(z.ok());
    EXPECT_EQ(metric_cost(z->metric, 0, 1), 2);
    EXPECT_EQ((*std::get<MetricExact3d>(z->metric.value).points)[0].z, 0.0);
}

TEST(Tsplib, LinesHeadersAndSections) {
    // CRLF line ends, blank lines, letter case, COMMENT lines and skipped sections.
    const std::string text =
        "  name = my problem  \r\n"
        "COMMENT: anything at all: here\r\n"
        "comment\r\n"
        "\r\n"
        "TYPE: TSP\r\n"
        "DIMENSION 3\r\n"
        "EDGE_WEIGHT_TYPE: EUC_2D\r\n"
        "DISPLAY_DATA_SECTION\r\n"
        "whatever 1 2 3\r\n"
        "node_coord_section\r\n"
        "1 0 0\r\n"
        "2 0 1\r\n"
        "TOUR_SECTION\r\n"
        "1 2 3 -1\r\n"
        "NODE_COORD_SECTION\r\n"
        "3 1 0\r\n"
        "eof\r\n"
        "garbage that is never read\n";
    // The name is the trimmed value with its inner space kept. COMMENT lines, the blank line and
    // the DISPLAY_DATA_SECTION and TOUR_SECTION bodies are skipped, and node 3 comes from the
    // second NODE_COORD_SECTION.
    auto p = parse_tsplib(text);
    ASSERT_TRUE(p.ok()) << result_text(p);
    EXPECT_EQ(p->name, "my problem");

    // The same NAME with colon, equals sign or blank; a repeated key keeps the later value.
    for (const char* name_line : {"NAME: a b", "NAME=a b", "NAME a b", "NAME:x\nNAME:  a b"}) {
        auto q = parse_tsplib(std::string(name_line) +
                              "\nTYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 0 1\n3 1 0");
        ASSERT_TRUE(q.ok()) << name_line;
        EXPECT_EQ(q->name, "a b");
    }
}

TEST(Tsplib, HeaderErrors) {
    const std::string coords = "NODE_COORD_SECTION\n1 0 0\n2 0 1\n3 1 0\n";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"NAME: x\n" + coords, "invalid TSPLIB problem at line 1: required header TYPE is missing"},
        {"TYPE: ATSP\nDIMENSION: 3\n", "unsupported TSP input: TYPE ATSP is not a symmetric TSP"},
        {"TYPE: TSP\nEDGE_WEIGHT_TYPE: EUC_2D\n" + coords,
         "invalid TSPLIB problem at line 1: required header DIMENSION is missing"},
        {"TYPE: TSP\n\nDIMENSION: -5\n", "invalid TSPLIB problem at line 3: DIMENSION must be a non-negative integer"},
        {"TYPE: TSP\nDIMENSION: 3x\n", "invalid TSPLIB problem at line 2: DIMENSION must be a non-negative integer"},
        {"TYPE: TSP\nDIMENSION: 99999999999999999999\n",
         "invalid TSPLIB problem at line 2: DIMENSION must be a non-negative integer"},
        {"TYPE: TSP\nDIMENSION: 2\n", "TSP dimension must be at least 3, got 2"},
        {"TYPE: TSP\nDIMENSION: 3\n" + coords,
         "invalid TSPLIB problem at line 1: required header EDGE_WEIGHT_TYPE is missing"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nSCALE: 0\n" + coords,
         "invalid TSPLIB problem at line 4: SCALE must be positive"},
        {"TYPE: TSP\nDIMENSION: 3\nSCALE: -2\nEDGE_WEIGHT_TYPE: EUC_2D\n" + coords,
         "invalid TSPLIB problem at line 3: SCALE must be positive"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nSCALE: ten\n" + coords,
         "invalid TSPLIB problem at line 4: SCALE must be a positive integer"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nSCALE: -\n" + coords,
         "invalid TSPLIB problem at line 4: SCALE must be a positive integer"},
        {"TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: geo\n" + coords,
         "unsupported TSP input: EDGE_WEIGHT_TYPE GEO is not implemented; supported types are EUC_2D, EXACT_2D, "
         "EUC_3D, EXACT_3D, and symmetric EXPLICIT"},
        {"TYPE: TSP\nNAME\nDIMENSION: 3\n", "invalid TSPLIB problem at line 2: expected a KEY: VALUE header"},
        {"TYPE: TSP\nDEMAND_SECTION\n", "invalid TSPLIB problem at line 2: expected a KEY: VALUE header"},
        {"TYPE:\n", "invalid TSPLIB problem at line 1: expected a KEY: VALUE header"},
        {": TSP\n", "invalid TSPLIB problem at line 1: expected a KEY: VALUE header"},
    };
    for (const auto& c : cases) EXPECT_EQ(result_text(parse_tsplib(c.text)), c.error) << c.text;
}

TEST(Tsplib, CoordinateRowErrors) {
    const std::string head = "TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\n";
    struct Case {
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"", "invalid TSPLIB problem at line 1: NODE_COORD_SECTION is missing or empty"},
        {"NODE_COORD_SECTION\n", "invalid TSPLIB problem at line 1: NODE_COORD_SECTION is missing or empty"},
        {"NODE_COORD_SECTION\n1 0 0\n2 5\n",
         "invalid TSPLIB problem at line 6: expected node id followed by 2 coordinates"},
        {"NODE_COORD_SECTION\n0 0 0\n", "invalid TSPLIB problem at line 5: node id must be in 1..=3"},
        {"NODE_COORD_SECTION\n4 0 0\n", "invalid TSPLIB problem at line 5: node id must be in 1..=3"},
        {"NODE_COORD_SECTION\nx 0 0\n", "invalid TSPLIB problem at line 5: node id must be in 1..=3"},
        {"NODE_COORD_SECTION\n2 0 0\n2 1 1\n", "invalid TSPLIB problem at line 6: node 2 appears more than once"},
        {"NODE_COORD_SECTION\n1 0 abc\n", "invalid TSPLIB problem at line 5: coordinate abc is not a number"},
        {"NODE_COORD_SECTION\n1 0 0\n3 1 1\n", "invalid TSPLIB problem at line 1: coordinate row for node 2 is missing"},
        // A header after the section word is a coordinate row.
        {"NODE_COORD_SECTION\n1 0 0\n2 0 1\n3 1 1\nSCALE: 5\n",
         "invalid TSPLIB problem at line 8: expected node id followed by 2 coordinates"},
        {"NODE_COORD_SECTION\n1 0 0\n2 0 1\n3 1 1\nSCALE: 5 6\n",
         "invalid TSPLIB problem at line 8: node id must be in 1..=3"},
        // The metric builder's checks follow.
        {"NODE_COORD_SECTION\n1 0 0\n2 nan 1\n3 1 1\n", "coordinate at node 1, axis 0 is not finite"},
        {"NODE_COORD_SECTION\n1 0 0\n2 1e400 1\n3 1 1\n", "coordinate at node 1, axis 0 is not finite"},
    };
    for (const auto& c : cases) EXPECT_EQ(result_text(parse_tsplib(head + c.body)), c.error) << c.body;

    // A huge DIMENSION with few rows reports the first missing node, not an allocation.
    EXPECT_EQ(result_text(parse_tsplib("TYPE: TSP\nDIMENSION: 1000000000000\nEDGE_WEIGHT_TYPE: EUC_2D\n"
                                       "NODE_COORD_SECTION\n1 0 0\n2 0 0\n4 0 0\n")),
              "invalid TSPLIB problem at line 1: coordinate row for node 3 is missing");
}

TEST(Tsplib, ExplicitLayouts) {
    // The symmetric matrix (0 1 2 / 1 0 3 / 2 3 0) in every layout.
    struct Case {
        std::string format;
        std::string weights;
    };
    // On three nodes the row and column readings of one triangle coincide, so the triangle layouts
    // share text. Format names ignore case, as lower_diag_col shows.
    const Case cases[] = {
        {"FULL_MATRIX", "0 1 2\n1 0 3\n2 3 0"},
        {"UPPER_ROW", "1 2\n3"},
        {"LOWER_ROW", "1\n2 3"},
        {"UPPER_COL", "1 2 3"},
        {"LOWER_COL", "1 2 3"},
        {"UPPER_DIAG_ROW", "0 1 2 0 3 0"},
        {"LOWER_DIAG_ROW", "0 1 0 2 3 0"},
        {"UPPER_DIAG_COL", "0 1 0 2 3 0"},
        {"lower_diag_col", "0 1 2 0 3 0"},
    };
    const std::vector<std::int64_t> expected{0, 1, 2, 1, 0, 3, 2, 3, 0};
    for (const auto& c : cases) {
        auto p = parse_tsplib("TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: " + c.format +
                              "\nEDGE_WEIGHT_SECTION\n" + c.weights + "\nEOF\n");
        ASSERT_TRUE(p.ok()) << c.format << ": " << result_text(p);
        EXPECT_EQ(matrix_of(*p), expected) << c.format;
        EXPECT_EQ(p->edge_weight_type, "EXPLICIT");
        ASSERT_TRUE(p->edge_weight_format.has_value());
    }
    // Layouts that differ on 4 nodes: columns vs rows of the upper triangle.
    const std::vector<std::int64_t> m4{0, 1, 2, 4, 1, 0, 3, 5, 2, 3, 0, 6, 4, 5, 6, 0};
    // UPPER_ROW reads (0,1) (0,2) (0,3) (1,2), so its third weight is 4. UPPER_COL reads (0,1)
    // (0,2) (1,2), so its third weight is 3.
    const Case four[] = {{"UPPER_ROW", "1 2 4 3 5 6"}, {"UPPER_COL", "1 2 3 4 5 6"},
                         {"LOWER_ROW", "1 2 3 4 5 6"}, {"LOWER_COL", "1 2 4 3 5 6"}};
    for (const auto& c : four) {
        auto p = parse_tsplib("TYPE: TSP\nDIMENSION: 4\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: " + c.format +
                              "\nEDGE_WEIGHT_SECTION\n" + c.weights + "\n");
        ASSERT_TRUE(p.ok()) << c.format << ": " << result_text(p);
        EXPECT_EQ(matrix_of(*p), m4) << c.format;
    }
}

TEST(Tsplib, EveryLayoutReadsAGeneratedSevenNodeMatrix) {
    const std::uint64_t n = 7;
    std::vector<std::int64_t> m(n * n, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        // Cell (i,j) with i < j holds 10*i + j, so every off-diagonal value names its own cell and
        // a misplaced weight shows up in the comparison.
        for (std::uint64_t j = i + 1; j < n; ++j) m[i * n + j] = m[j * n + i] = static_cast<std::int64_t>(10 * i + j);
    }
    // Each layout's reading order, written straight from the format table.
    struct Layout {
        std::string name;
        bool by_row;
        bool upper;
        bool diagonal;
    };
    const Layout layouts[] = {
        {"UPPER_ROW", true, true, false},      {"LOWER_ROW", true, false, false},
        {"UPPER_COL", false, true, false},     {"LOWER_COL", false, false, false},
        {"UPPER_DIAG_ROW", true, true, true},  {"LOWER_DIAG_ROW", true, false, true},
        {"UPPER_DIAG_COL", false, true, true}, {"LOWER_DIAG_COL", false, false, true},
    };
    for (const auto& layout : layouts) {
        std::string weights;
        for (std::uint64_t a = 0; a < n; ++a) {
            for (std::uint64_t b = 0; b < n; ++b) {
                const std::uint64_t i = layout.by_row ? a : b;  // row of the cell
                const std::uint64_t j = layout.by_row ? b : a;  // column of the cell
                const bool listed = layout.upper ? (j > i || (layout.diagonal && j == i))
                                                 : (j < i || (layout.diagonal && j == i));
                // A line break after every third column spreads the weights over lines without
                // regard to rows, which the parser must accept.
                if (listed) weights += std::to_string(m[i * n + j]) + (b % 3 == 2 ? "\n" : " ");
            }
        }
        auto p = parse_tsplib("TYPE: TSP\nDIMENSION: 7\nEDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: " + layout.name +
                              "\nEDGE_WEIGHT_SECTION\n" + weights + "\nEOF\n");
        ASSERT_TRUE(p.ok()) << layout.name << ": " << result_text(p);
        EXPECT_EQ(matrix_of(*p), m) << layout.name;
    }
}

TEST(Tsplib, ExplicitWeightsAreScaledAndRoundedHalfAwayFromZero) {
    auto p = parse_tsplib(
        "TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXPLICIT\nSCALE: 1\nEDGE_WEIGHT_FORMAT: UPPER_ROW\n"
        "EDGE_WEIGHT_SECTION\n2.5 0.5 -0\n");
    ASSERT_TRUE(p.ok()) << result_text(p);
    // With SCALE 1, 2.5 rounds to 3, 0.5 to 1 and -0 to 0, filling cells (0,1), (0,2) and (1,2).
    EXPECT_EQ(matrix_of(*p), (std::vector<std::int64_t>{0, 3, 1, 3, 0, 0, 1, 0, 0}));
    auto s = parse_tsplib(
        "TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXPLICIT\nSCALE: 10\nEDGE_WEIGHT_FORMAT: UPPER_ROW\n"
        "EDGE_WEIGHT_SECTION\n0.25 1 +2\n");
    ASSERT_TRUE(s.ok()) << result_text(s);
    // With SCALE 10, 0.25 becomes 2.5 and rounds to 3, 1 becomes 10 and +2 becomes 20.
    EXPECT_EQ(matrix_of(*s), (std::vector<std::int64_t>{0, 3, 10, 3, 0, 20, 10, 20, 0}));
    EXPECT_EQ(metric_scale(s->metric), 10);
}

TEST(Tsplib, ExplicitErrors) {
    const std::string head = "TYPE: TSP\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EXPLICIT\n";
    struct Case {
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"EDGE_WEIGHT_SECTION\n1 2 3\n",
         "invalid TSPLIB problem at line 1: required header EDGE_WEIGHT_FORMAT is missing"},
        {"EDGE_WEIGHT_FORMAT: FUNCTION\n", "unsupported TSP input: EDGE_WEIGHT_FORMAT FUNCTION is not implemented"},
        {"EDGE_WEIGHT_FORMAT: UPPER_ROW\nEDGE_WEIGHT_SECTION\n1 2\n\n",
         "invalid TSPLIB problem at line 6: EDGE_WEIGHT_FORMAT UPPER_ROW requires 3 weights, got 2"},
        {"EDGE_WEIGHT_FORMAT: UPPER_ROW\n",
         "invalid TSPLIB problem at line 1: EDGE_WEIGHT_FORMAT UPPER_ROW requires 3 weights, got 0"},
        {"EDGE_WEIGHT_FORMAT: UPPER_ROW\nEDGE_WEIGHT_SECTION\n1\n2 x\n3\n",
         "invalid TSPLIB problem at line 8: EDGE_WEIGHT_FORMAT UPPER_ROW requires 3 weights, got 4"},
        {"EDGE_WEIGHT_FORMAT: UPPER_ROW\nEDGE_WEIGHT_SECTION\n1\n2 x\n",
         "invalid TSPLIB problem at line 7: edge weight 'x' is not a number"},
        // Short counts whose text could have held enough weights: the count
        // is still told before a bad weight.
        {"EDGE_WEIGHT_FORMAT: UPPER_ROW\nEDGE_WEIGHT_SECTION\n1    2\n",
         "invalid TSPLIB problem at line 6: EDGE_WEIGHT_FORMAT UPPER_ROW requires 3 weights, got 2"},
        {"EDGE_WEIGHT_FORMAT: UPPER_ROW\nEDGE_WEIGHT_SECTION\nx    2\n",
         "invalid TSPLIB problem at line 6: EDGE_WEIGHT_FORMAT UPPER_ROW requires 3 weights, got 2"},
        {"EDGE_WEIGHT_FORMAT: UPPER_ROW\nEDGE_WEIGHT_SECTION\n1 -1 x\n",
         "invalid TSPLIB problem at line 6: edge weight '-1' is outside the safe range"},
        {"EDGE_WEIGHT_FORMAT: UPPER_ROW\nEDGE_WEIGHT_SECTION\n1 -0.4 2\n",
         "invalid TSPLIB problem at line 6: edge weight '-0.4' is outside the safe range"},
        {"EDGE_WEIGHT_FORMAT: UPPER_ROW\nEDGE_WEIGHT_SECTION\n1 inf 2\n",
         "invalid TSPLIB problem at line 6: edge weight 'inf' is outside the safe range"},
        {"EDGE_WEIGHT_FORMAT: UPPER_ROW\nEDGE_WEIGHT_SECTION\n1 1.2e18 2\n",
         "invalid TSPLIB problem at line 6: edge weight '1.2e18' is outside the safe range"},
        {"EDGE_WEIGHT_FORMAT: FULL_MATRIX\nEDGE_WEIGHT_SECTION\n0 1 2\n1 1 3\n2 3 0\n",
         "invalid symmetric cost matrix: diagonal entry (1,1) must be zero"},
        {"EDGE_WEIGHT_FORMAT: FULL_MATRIX\nEDGE_WEIGHT_SECTION\n0 1 2\n1 0 3\n2 4 0\n",
         "invalid symmetric cost matrix: matrix is asymmetric at (1,2): 3 != 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(result_text(parse_tsplib(head + c.body)), c.error) << c.body;
    // A coordinate section of an explicit problem is ignored; 2^60 itself passes.
    auto p = parse_tsplib(head +
                          "EDGE_WEIGHT_FORMAT: UPPER_ROW\nNODE_COORD_SECTION\nNAME: x\nEDGE_WEIGHT_SECTION\n"
                          "1152921504606846976 1 1\n");
    ASSERT_TRUE(p.ok()) << result_text(p);
    // Index 1 is cell (0,1), the first UPPER_ROW weight.
    EXPECT_EQ(matrix_of(*p)[1], std::int64_t{1} << 60);
    // 2^32 squared is 2^64, which does not fit a 64-bit size, so the error comes before any weight
    // section is needed.
    EXPECT_EQ(result_text(parse_tsplib("TYPE: TSP\nDIMENSION: 4294967296\nEDGE_WEIGHT_TYPE: EXPLICIT\n"
                                       "EDGE_WEIGHT_FORMAT: FULL_MATRIX\n")),
              "invalid TSPLIB problem at line 1: DIMENSION squared overflows usize");
    // A DIMENSION far beyond the weights given is told without building its matrix.
    EXPECT_EQ(result_text(parse_tsplib("TYPE: TSP\nDIMENSION: 1000000000\nEDGE_WEIGHT_TYPE: EXPLICIT\n"
                                       "EDGE_WEIGHT_FORMAT: FULL_MATRIX\nEDGE_WEIGHT_SECTION\n0 1 2\n3\n")),
              "invalid TSPLIB problem at line 7: EDGE_WEIGHT_FORMAT FULL_MATRIX requires 1000000000000000000 "
              "weights, got 4");
}

TEST(Tsplib, UnicodeWhiteSpaceIsTrimmedAndSeparates) {
    // U+00A0 (no-break space) and U+3000 (ideographic space) around and between tokens.
    const std::string text =
        "\xC2\xA0TYPE: TSP\xE3\x80\x80\nDIMENSION: 3\nEDGE_WEIGHT_TYPE: EUC_2D\nNODE_COORD_SECTION\n"
        "1\xC2\xA0" "0 0\n2 0\xE3\x80\x80" "1\n3 1 0\n";
    auto p = parse_tsplib(text);
    ASSERT_TRUE(p.ok()) << result_text(p);
    // The no-break space splits the id 1 from its first coordinate, and the ideographic space
    // splits the coordinates of row 2, giving points (0,0) and (0,1).
    EXPECT_EQ(metric_cost(p->metric, 0, 1), 1);
}

// Every white-space character, of one, two or three bytes, separates a header
// key from its value, splits coordinate rows and is trimmed; the characters
// next to them in the code tables do none of this.
TEST(Tsplib, EveryUnicodeBlankSeparatesAndItsNeighboursDoNot) {
    // The separator goes between DIMENSION and its value, after the EDGE_WEIGHT_TYPE value where
    // it must be trimmed, and between the tokens of row 2, which places node 2 at (3,0). That
    // gives costs 3 from node 0 and 4 to node 3.
    auto text_with = [](const std::string& sep) {
        return "NAME: t\nTYPE: TSP\nDIMENSION" + sep + "4\nEDGE_WEIGHT_TYPE: EUC_2D" + sep +
               "\nNODE_COORD_SECTION\n1 0 0\n2" + sep + "3" + sep + "0\n3 3 4\n4 0 4\nEOF\n";
    };
    const char* const blanks[] = {
        " ", "\t", "\v", "\f", "\r",
        "\xC2\x85", "\xC2\xA0",                                    // U+0085, U+00A0
        "\xE1\x9A\x80",                                            // U+1680
        "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",              // U+2000, U+2005, U+200A
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",              // U+2028, U+2029, U+202F
        "\xE2\x81\x9F", "\xE3\x80\x80",                              // U+205F, U+3000
    };
    for (const char* sep : blanks) {
        auto p = parse_tsplib(text_with(sep));
        ASSERT_TRUE(p.ok()) << result_text(p) << " with separator of byte " << int(static_cast<unsigned char>(sep[0]));
        EXPECT_EQ(metric_dimension(p->metric), 4u);
        EXPECT_EQ(metric_cost(p->metric, 0, 1), 3);
        EXPECT_EQ(metric_cost(p->metric, 1, 2), 4);
    }
    const char* const not_blanks[] = {
        "\x08", "\x0E", "\x1F",
        "\xC2\x84", "\xC2\x86", "\xC2\x9F", "\xC2\xA1",                 // U+0084, U+0086, U+009F, U+00A1
        "\xE1\x9A\x81", "\xE1\x9B\x80",                              // U+1681, U+16C0
        "\xE2\x80\x8B", "\xE2\x80\xA7", "\xE2\x80\xAA", "\xE2\x80\xB0",  // U+200B, U+2027, U+202A, U+2030
        "\xE2\x81\x9E", "\xE2\x81\xA0", "\xE3\x80\x81", "\xE3\x81\x80",  // U+205E, U+2060, U+3001, U+3040
    };
    for (const char* sep : not_blanks) {
        EXPECT_EQ(result_text(parse_tsplib(text_with(sep))),
                  "invalid TSPLIB problem at line 3: expected a KEY: VALUE header")
            << "separator of byte " << int(static_cast<unsigned char>(sep[0]));
    }
}

}  // namespace
}  // namespace trovane
