/*
 * Turns KLS tour-file text into a zero-based node order and adds such orders as seed tours.
 * DIMENSION lines set the expected count wherever they appear, and ids are taken only between a
 * TOUR_SECTION line and a "-1" or "EOF" token. After the scan, a closing repeat of the first node
 * is dropped and the order must cover 0..n-1 once each. read_tour_file feeds a whole file to the
 * parser, and append_tour_file_seeds builds a Tour over the metric from each order.
 */
#include "kls_bridge/kls_tour_file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/reader_text.hpp"
#include "protocol/json_writer.hpp"

namespace trovane {
namespace {

// Texts of the tour-file reader.
namespace tour_file_text {
constexpr std::string_view dimension_keyword = "DIMENSION";
constexpr std::string_view section_keyword = "TOUR_SECTION";
constexpr std::string_view end_marker = "-1";
constexpr std::string_view end_keyword = "EOF";
std::string invalid_token(std::string_view token) { return "invalid tour token '" + std::string(token) + "'"; }
std::string non_positive_id(std::int64_t id) {
    return "KLS tour node ids must be positive, got " + std::to_string(id);
}
std::string count_mismatch(std::uint64_t count, std::uint64_t dimension) {
    return "tour contains " + std::to_string(count) + " nodes but declared dimension is " +
           std::to_string(dimension);
}
std::string not_permutation(std::uint64_t dimension) {
    return "tour is not a permutation of 1..=" + std::to_string(dimension);
}
}  // namespace tour_file_text


// Keywords are matched case-insensitively on this ASCII uppercase copy, while values and ids are
// read from the original line.
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::vector<std::string_view> split_tokens(std::string_view s) {
    std::vector<std::string_view> tokens;
    for_each_token(s, [&tokens](std::string_view token) { tokens.push_back(token); });
    return tokens;
}


// The value part of a DIMENSION line: after the first ":", else after the
// first "=", else the second word; none when the line has no such part.
std::optional<std::string_view> dimension_value(std::string_view line) {
    // "DIMENSION : 5" and "DIMENSION=5" both give "5", and "DIMENSION 5" gives its second token. A
    // bare "DIMENSION" gives none and leaves any earlier declaration standing.
    if (std::size_t k = line.find(':'); k != std::string_view::npos) return trim_whitespace(line.substr(k + 1));
    if (std::size_t k = line.find('='); k != std::string_view::npos) return trim_whitespace(line.substr(k + 1));
    std::vector<std::string_view> words = split_tokens(line);
    if (words.size() < 2) return std::nullopt;
    return words[1];
}

}  // namespace

TspResult<std::vector<std::uint64_t>> parse_kls_tour(std::string_view text) {
    std::optional<std::uint64_t> declared;
    std::vector<std::uint64_t> order;
    bool in_section = false;

    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // The last line need not end in a newline: once no newline remains, the rest of the text
        // is the final line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view line = trim_whitespace(raw);
        const std::string upper = upper_ascii(line);

        // This test runs before the section test, so a DIMENSION line counts even inside or after
        // TOUR_SECTION.
        if (upper.starts_with(tour_file_text::dimension_keyword)) {
            // A value that does not parse withdraws any earlier declaration.
            if (std::optional<std::string_view> value = dimension_value(line)) declared = parse_unsigned(*value);
            continue;
        }
        // Lines before the first TOUR_SECTION are skipped. After "-1" or "EOF" closes the section,
        // a later TOUR_SECTION line reopens it and its ids are appended.
        if (!in_section) {
            in_section = upper == tour_file_text::section_keyword;
            continue;
        }
        if (upper == tour_file_text::section_keyword) continue;
        for (std::string_view token : split_tokens(line)) {
            // An end token closes the section and drops the rest of its line.
            if (token == tour_file_text::end_marker || upper_ascii(token) == tour_file_text::end_keyword) {
                in_section = false;
                break;
            }
            // Ids are parsed as signed so that "-3" gets the non-positive message rather than the
            // invalid-token one.
            const std::optional<std::int64_t> id = parse_signed(token);
            if (!id) return fail(TspError::invalid_tour(tour_file_text::invalid_token(token)));
            if (*id < 1) return fail(TspError::invalid_tour(tour_file_text::non_positive_id(*id)));
            order.push_back(static_cast<std::uint64_t>(*id) - 1);
        }
    }

    // With DIMENSION 3, ids 1 2 3 1 become 0 1 2 0: four entries for n = 3 with equal ends, so the
    // last is dropped. Without DIMENSION, n is 4, nothing is dropped, and the repeated 0 fails the
    // permutation check. No ids and no DIMENSION give an empty order.
    const std::uint64_t n = declared.value_or(order.size());
    if (!order.empty() && order.size() - 1 == n && order.front() == order.back()) order.pop_back();
    if (order.size() != n) return fail(TspError::invalid_tour(tour_file_text::count_mismatch(order.size(), n)));
    // The count already equals n here, so seen has n entries and the node >= n test keeps every
    // index in range.
    std::vector<bool> seen(order.size(), false);
    for (std::uint64_t node : order) {
        if (node >= n || seen[node]) return fail(TspError::invalid_tour(tour_file_text::not_permutation(n)));
        seen[node] = true;
    }
    return order;
}

TspResult<std::vector<std::uint64_t>> read_tour_file(const std::filesystem::path& path) {
    // errno is cleared so that a value left by an earlier call is not reported for this open; if
    // the failed open sets none, EIO is reported.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int code = errno != 0 ? errno : EIO;
        return fail(TspError::io(std::error_code(code, std::system_category())));
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error part-way through reports io_error instead of parsing a partial text.
    if (in.bad()) return fail(TspError::io(std::make_error_code(std::errc::io_error)));
    if (!is_valid_utf8(text)) return fail(TspError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
    return parse_kls_tour(text);
}

Result<void, TspError> append_tour_file_seeds(std::span<const std::filesystem::path> paths, const Metric& metric,
                                              std::vector<Tour>& seeds) {
    for (const std::filesystem::path& path : paths) {
        TspResult<std::vector<std::uint64_t>> order = read_tour_file(path);
        if (!order) return fail(std::move(order).error());
        TspResult<Tour> tour = tour_from_order(metric, std::move(order).value());
        if (!tour) return fail(std::move(tour).error());
        seeds.push_back(std::move(tour).value());
    }
    return {};
}

}  // namespace trovane
