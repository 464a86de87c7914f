/*
 * Checks validate_kls_settings, which turns a KlsRequestSettings group plus a candidate set type
 * and seed into a KlsParameterRecord. It fills in defaults and rejects the first out-of-range
 * field as an invalid-input error named after that field. It also checks the candidate set text
 * parser and the mapping between set types, their parameter-file names and numeric codes, which
 * must round-trip.
 */
#include "kls_bridge/kls_settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace trovane {
namespace {

TEST(KlsSettings, EmptyGroupGivesDefaultRecord) {
    // The candidate set type and the seed come straight from the arguments. Every range field
    // takes its default, while max_breadth and precision stay unset.
    auto record = validate_kls_settings(KlsRequestSettings{}, CandidateSetType::Popmusic, 77);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->max_trials, std::optional<std::uint64_t>(1));
    EXPECT_EQ(record->initial_period, std::optional<std::uint64_t>(100));
    EXPECT_FALSE(record->max_breadth.has_value());
    EXPECT_FALSE(record->precision.has_value());
    EXPECT_EQ(record->move_type, 5u);
    EXPECT_EQ(record->patching_c, 1u);
    EXPECT_EQ(record->patching_a, 1u);
    EXPECT_EQ(record->runs, 1u);
    EXPECT_EQ(record->max_candidates, 5u);
    EXPECT_EQ(record->popmusic_solutions, 50u);
    EXPECT_EQ(record->max_matrix_dimension, 8000u);
    EXPECT_EQ(record->seed, 77u);
    EXPECT_TRUE(record->gain23);
    EXPECT_TRUE(record->restricted_search);
    EXPECT_EQ(record->candidate_set_type, CandidateSetType::Popmusic);
}

TEST(KlsSettings, RangeChecksReportTheFirstFailure) {
    struct Case {
        std::function<void(KlsRequestSettings&)> change;
        std::optional<std::string> field;  // none: accepted
        std::string message;
    };
    // Move type 6 with runs 0 reports move_type, so move_type is checked before runs. max_trials
    // at 1000000 is accepted, and the error falls to max_candidates. Zero patching values and move
    // type 3 sit on the lower bounds and pass. UINT64_MAX is rejected rather than wrapping.
    const Case cases[] = {
        {[](auto& s) { s.move_type = 6; s.runs = 0; }, "kls.move_type", "must be between 3 and 5"},
        {[](auto& s) { s.move_type = 2; }, "kls.move_type", "must be between 3 and 5"},
        {[](auto& s) { s.patching_c = 0; s.patching_a = 0; s.move_type = 3; }, std::nullopt, ""},
        {[](auto& s) { s.patching_c = 6; }, "kls.patching_c", "must be between 0 and 5"},
        {[](auto& s) { s.patching_a = 6; }, "kls.patching_a", "must be between 0 and 5"},
        {[](auto& s) { s.runs = 21; }, "kls.runs", "must be between 1 and 20"},
        {[](auto& s) { s.runs = 0; }, "kls.runs", "must be between 1 and 20"},
        {[](auto& s) { s.max_trials = 0; }, "kls.max_trials", "must be between 1 and 1000000"},
        {[](auto& s) { s.max_trials = 1000000; s.max_candidates = 101; }, "kls.max_candidates",
         "must be between 1 and 100"},
        {[](auto& s) { s.initial_period = 1000001; }, "kls.initial_period", "must be between 1 and 1000000"},
        {[](auto& s) { s.popmusic_solutions = 0; }, "kls.popmusic_solutions", "must be between 1 and 100"},
        {[](auto& s) { s.popmusic_solutions = UINT64_MAX; }, "kls.popmusic_solutions",
         "must be between 1 and 100"},
    };
    for (const Case& c : cases) {
        KlsRequestSettings settings;
        c.change(settings);
        // Seed 1 and ALPHA are fixed, so only the changed field can fail.
        auto result = validate_kls_settings(settings, CandidateSetType::Alpha, 1);
        if (!c.field) {
            EXPECT_TRUE(result.ok());
            continue;
        }
        ASSERT_FALSE(result.ok()) << *c.field;
        EXPECT_EQ(result.error().field, c.field);
        EXPECT_EQ(result.error().message, c.message);
        // Every range failure is invalid_input with exit code 2.
        EXPECT_EQ(result.error().code, protocol_code::invalid_input);
        EXPECT_EQ(result.error().exit_code, 2u);
    }
}

TEST(KlsSettings, CandidateSetTexts) {
    struct Case {
        std::string text;
        std::optional<CandidateSetType> type;
    };
    // Matching ignores case and trims surrounding tab, newline and the multibyte characters around
    // popmusic. The break in 'delaunay pure' may be one space or a hyphen, but not two spaces or
    // an underscore. Empty, blank and control-character texts are refused.
    const Case cases[] = {
        {"alpha", CandidateSetType::Alpha},
        {"alpha ", CandidateSetType::Alpha},
        {"ALPHA", CandidateSetType::Alpha},
        {"DeLaUnAy", CandidateSetType::Delaunay},
        {" delaunay-PURE ", CandidateSetType::DelaunayPure},
        {"Delaunay Pure", CandidateSetType::DelaunayPure},
        {"\t\xC2\xA0popmusic\xE3\x80\x80\n", CandidateSetType::Popmusic},
        {"QUADRANT", CandidateSetType::Quadrant},
        {"delaunay  pure", std::nullopt},
        {"delaunay_pure", std::nullopt},
        {"nearest", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"alpha\x01", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_candidate_set_type(c.text), c.type) << "'" << c.text << "'";
}

TEST(KlsSettings, ParameterFileNamesAndCodes) {
    const char* names[] = {"ALPHA", "DELAUNAY", "DELAUNAY PURE", "POPMUSIC", "QUADRANT"};
    // Codes 0 to 4 follow the order of names, and each name parses back to the same type. DELAUNAY
    // PURE keeps its space.
    for (std::uint8_t code = 0; code < 5; ++code) {
        const auto type = candidate_set_type_from_code(code);
        ASSERT_TRUE(type.has_value());
        EXPECT_EQ(candidate_set_type_name(*type), names[code]);
        EXPECT_EQ(candidate_set_type_code(*type), code);
        EXPECT_EQ(parse_candidate_set_type(names[code]), type);
    }
    // 5 is one past the last code.
    EXPECT_FALSE(candidate_set_type_from_code(5).has_value());
}

}  // namespace
}  // namespace trovane
