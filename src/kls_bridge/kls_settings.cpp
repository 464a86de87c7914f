/*
 * Reads and checks a request's KLS options. Candidate-set texts are trimmed of Unicode white space
 * by a byte-level UTF-8 matcher, lowered in ASCII and looked up in kCandidateSetSpellings. The
 * numeric `kls` fields are range-checked through a table of member pointers, and values that pass
 * are copied into a KlsParameterRecord with the fixed settings and the caller's seed.
 */
#include "kls_bridge/kls_settings.hpp"

#include <array>
#include <string>

namespace trovane {

namespace {

// Length of the Unicode white-space character that starts `text`, or 0.
std::size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = b(0);
    // ASCII space and each control byte from tab through carriage return count as one byte.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (text.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    // Three-byte forms match only when all three bytes are present; a truncated sequence counts as
    // no white space.
    if (text.size() >= 3) {
        const unsigned c1 = b(1), c2 = b(2);
        if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
        if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
            return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
        if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
        if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    }
    return 0;
}

// Length of the Unicode white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
    // Tries widths 1 to 3 and accepts a tail only when leading_space consumes exactly that tail,
    // so the last character must be one whole white-space sequence; "alpha\t" gives "\t" at width
    // 1 and returns 1.
    for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
        const std::string_view tail = text.substr(text.size() - width);
        if (leading_space(tail) == width) return width;
    }
    return 0;
}

// Strips white-space characters from the front until none is left, then from the back, so " \t
// alpha  " becomes "alpha" and an all-space text becomes empty.
std::string_view trim_unicode_space(std::string_view text) {
    while (std::size_t n = leading_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

// One table row: the reported field name, a pointer to the KlsRequestSettings member it reads, and
// the inclusive bounds.
struct RangeCheck {
    std::string_view field;
    std::uint64_t KlsRequestSettings::*member;
    std::uint64_t lower;
    std::uint64_t upper;
};

// The checks in the order they are reported.
constexpr std::array<RangeCheck, 8> kRangeChecks = {{
    {"kls.move_type", &KlsRequestSettings::move_type, 3, 5},
    {"kls.patching_c", &KlsRequestSettings::patching_c, 0, 5},
    {"kls.patching_a", &KlsRequestSettings::patching_a, 0, 5},
    {"kls.runs", &KlsRequestSettings::runs, 1, 20},
    {"kls.max_trials", &KlsRequestSettings::max_trials, 1, 1000000},
    {"kls.max_candidates", &KlsRequestSettings::max_candidates, 1, 100},
    {"kls.initial_period", &KlsRequestSettings::initial_period, 1, 1000000},
    {"kls.popmusic_solutions", &KlsRequestSettings::popmusic_solutions, 1, 100},
}};

ProtocolError range_error(std::string_view field, std::uint64_t lower, std::uint64_t upper) {
    return make_protocol_error(protocol_code::invalid_input,
                               "must be between " + std::to_string(lower) + " and " + std::to_string(upper),
                               std::string(field));
}

}  // namespace

std::optional<CandidateSetType> parse_candidate_set_type(std::string_view text) {
    const std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return std::nullopt;
    // Only ASCII letters are lowered and other bytes are compared as they stand, so " DELAUNAY "
    // matches the same entry as "delaunay".
    std::string lowered(trimmed);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const CandidateSetSpelling& spelling : kCandidateSetSpellings)
        if (lowered == spelling.text) return spelling.type;
    return std::nullopt;
}

Result<void, ProtocolError> check_kls_setting_range(std::string_view field, std::uint64_t value,
                                                    std::uint64_t maximum) {
    // The lower bound is fixed at 1: with maximum 100, both 0 and 101 fail with "must be between 1
    // and 100".
    if (value < 1 || value > maximum) return fail(range_error(field, 1, maximum));
    return {};
}

Result<KlsParameterRecord, ProtocolError> validate_kls_settings(const KlsRequestSettings& settings,
                                                                CandidateSetType type, std::uint64_t seed) {
    // Walks the table in order and returns the first failure, so a request with move_type 7 and
    // runs 0 reports only kls.move_type.
    for (const RangeCheck& check : kRangeChecks) {
        const std::uint64_t value = settings.*check.member;
        // popmusic_solutions is checked through check_kls_setting_range with the table's upper
        // bound; its table lower bound is also 1, so the outcome matches the generic test.
        if (check.field == "kls.popmusic_solutions") {
            auto checked = check_kls_setting_range(check.field, value, check.upper);
            if (!checked) return fail(std::move(checked).error());
            continue;
        }
        if (value < check.lower || value > check.upper) return fail(range_error(check.field, check.lower, check.upper));
    }
    KlsParameterRecord record;
    record.max_trials = settings.max_trials;
    record.initial_period = settings.initial_period;
    // Precision is left unset, so prepare_kls_workspace takes PRECISION from the problem's
    // edge-cost bound through kls_precision_for_bound.
    record.max_breadth = std::nullopt;
    record.precision = std::nullopt;
    record.move_type = settings.move_type;
    record.patching_c = settings.patching_c;
    record.patching_a = settings.patching_a;
    record.runs = settings.runs;
    record.max_candidates = settings.max_candidates;
    record.popmusic_solutions = settings.popmusic_solutions;
    record.max_matrix_dimension = kDefaultMaxMatrixDimension;
    record.seed = seed;
    // Gain23 and restricted search are on in every record built here, whatever the request holds.
    record.gain23 = true;
    record.restricted_search = true;
    record.candidate_set_type = type;
    return record;
}

}  // namespace trovane
