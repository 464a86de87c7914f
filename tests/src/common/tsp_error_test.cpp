/*
 * Tests the TspError factories and formatters. Each factory builds a variant whose alternative
 * matches its kind. fmt_tsp_error fills a message template from the fields. tsp_error_source gives
 * back an underlying std::error_code, and fmt_tsp_error_debug prints a named, field-by-field form.
 * Each case states the exact text expected, so any change to a template has to be made here too.
 */
#include "common/tsp_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace trovane {
namespace {

TEST(TspError, DisplayFillsEachTemplateFromItsFields) {
    struct Case {
        TspError error;
        TspErrorKind kind;
        std::string text;
    };
    // The candidate-file reason holds "{}" to show that a reason is copied literally and not read
    // as a format pattern. The Io message is built from the error code's own message() because
    // that text depends on the platform.
    const Case cases[] = {
        {TspError::dimension_too_small(2), TspErrorKind::DimensionTooSmall, "TSP dimension must be at least 3, got 2"},
        {TspError::invalid_scale(-5), TspErrorKind::InvalidScale, "metric scale must be positive, got -5"},
        {TspError::non_finite_coordinate(0, 1), TspErrorKind::NonFiniteCoordinate,
         "coordinate at node 0, axis 1 is not finite"},
        {TspError::coordinate_out_of_range(7, 2), TspErrorKind::CoordinateOutOfRange,
         "coordinate at node 7, axis 2 exceeds the safe integer-cost range"},
        {TspError::invalid_matrix("bad"), TspErrorKind::InvalidMatrix, "invalid symmetric cost matrix: bad"},
        {TspError::invalid_tour("node 1 appears more than once"), TspErrorKind::InvalidTour,
         "invalid TSP tour: node 1 appears more than once"},
        {TspError::invalid_candidate_file(1, "a {} b"), TspErrorKind::InvalidCandidateFile,
         "invalid KLS candidate file at line 1: a {} b"},
        {TspError::invalid_problem_file(12, "x"), TspErrorKind::InvalidProblemFile,
         "invalid TSPLIB problem at line 12: x"},
        {TspError::unsupported_problem("y"), TspErrorKind::UnsupportedProblem, "unsupported TSP input: y"},
        {TspError::kls_bridge("z"), TspErrorKind::KlsBridge, "KLS bridge error: z"},
        {TspError::io(std::make_error_code(std::errc::no_such_file_or_directory)), TspErrorKind::Io,
         "I/O error: " + std::make_error_code(std::errc::no_such_file_or_directory).message()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmt_tsp_error(c.error), c.text);
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        // The TspErrorKind values follow the order of the variant's alternatives, so a kind always
        // equals its variant index.
        EXPECT_EQ(static_cast<int>(c.error.kind()), static_cast<int>(c.error.value.index()));
    }
}

TEST(TspError, OnlyIoHasAnUnderlyingCause) {
    const auto code = std::make_error_code(std::errc::permission_denied);
    // Only the Io kind carries a cause, and it comes back equal to the code it was built from.
    const auto source = tsp_error_source(TspError::io(code));
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(*source, code);
    EXPECT_FALSE(tsp_error_source(TspError::invalid_tour("x")).has_value());
    EXPECT_FALSE(tsp_error_source(TspError::dimension_too_small(1)).has_value());
}

TEST(TspError, DebugFormNamesVariantAndFields) {
    // In the debug form a string field is quoted, and quotes inside it are escaped with a
    // backslash.
    EXPECT_EQ(fmt_tsp_error_debug(TspError::invalid_problem_file(3, "say \"hi\"")),
              "InvalidProblemFile { line: 3, reason: \"say \\\"hi\\\"\" }");
    EXPECT_EQ(fmt_tsp_error_debug(TspError::invalid_scale(-1)), "InvalidScale { scale: -1 }");
    // Only the "Io(" prefix is checked, because how an error code prints in debug form is not
    // fixed here.
    EXPECT_EQ(fmt_tsp_error_debug(TspError::io(std::make_error_code(std::errc::io_error))).rfind("Io(", 0), 0u);
}

}  // namespace
}  // namespace trovane
