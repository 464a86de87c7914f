#include "tsplib/tsplib.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <unordered_set>
#include <vector>

#include "common/decimal.hpp"
#include "common/reader_text.hpp"

namespace trovane {
namespace {


// ASCII-only upper-casing: bytes outside a..z, including non-ASCII bytes, pass through unchanged,
// so keyword matching never depends on the locale.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper_ascii(c);
    return out;
}

// upper_ascii(s) starts with `keyword` (upper case), without copying `s`:
// data lines can be hundreds of kilobytes long.
bool starts_with_keyword(std::string_view s, std::string_view keyword) {
    if (s.size() < keyword.size()) return false;
    for (std::size_t k = 0; k < keyword.size(); ++k) {
        // Only `s` is folded; `keyword` is compared as given, so callers must pass it in upper
        // case, e.g. "node_coord_section" matches "NODE_COORD_SECTION".
        if (upper_ascii(s[k]) != keyword[k]) return false;
    }
    return true;
}

// upper_ascii(s) == keyword.
bool is_keyword(std::string_view s, std::string_view keyword) {
    // Equal sizes plus a matching prefix make this a case-insensitive equality, so "EOFX" or
    // "EOF:" do not count as EOF.
    return s.size() == keyword.size() && starts_with_keyword(s, keyword);
}

// Parse state between section keywords; Skipped covers the sections whose lines are read but
// discarded.
enum class Section { Header, Coordinates, Weights, Skipped };

// A header value together with the line it came from, so later checks on DIMENSION or SCALE can
// point at that line.
struct Header {
    std::string value;
    std::uint64_t line = 0;
};

// `text` is a view into the text given to parse_tsplib, so a Line is only usable while that text
// lives.
struct Line {
    std::uint64_t number = 0;
    std::string_view text;
};

TspError problem_error(std::uint64_t line, std::string reason) {
    return TspError::invalid_problem_file(line, std::move(reason));
}

// Each row is a 1-based node id followed by `axes` coordinates. Every id in 1..n must appear
// exactly once, and `scale` is passed to the metric builder.
TspResult<Metric> read_points(const std::vector<Line>& rows, std::uint64_t n, std::size_t axes, std::int64_t scale) {
    if (rows.empty()) return fail(problem_error(1, "NODE_COORD_SECTION is missing or empty"));
    // Dense storage only when every node can have its row; otherwise a node is
    // missing anyway and a sparse record of the ids seen suffices.
    const bool dense = n <= rows.size();
    std::vector<std::array<double, 3>> coords(dense ? n : 0);
    std::vector<unsigned char> seen(dense ? n : 0);
    std::unordered_set<std::uint64_t> seen_sparse;
    std::vector<std::string_view> tokens;
    for (const Line& row : rows) {
        tokens.clear();
        for_each_token(row.text, [&tokens](std::string_view t) { tokens.push_back(t); });
        // Tokens beyond id plus `axes` coordinates are accepted and ignored.
        if (tokens.size() < axes + 1) {
            return fail(problem_error(row.number, "expected node id followed by " + std::to_string(axes) +
                                                      " coordinates"));
        }
        const auto id = parse_unsigned(tokens[0]);
        // Rejecting 0 and ids above n before any lookup keeps seen[*id - 1] and coords[*id - 1] in
        // range.
        if (!id || *id == 0 || *id > n) {
            return fail(problem_error(row.number, "node id must be in 1..=" + std::to_string(n)));
        }
        // In sparse mode the insert both records the id and reports whether it was already there.
        const bool repeated = dense ? seen[*id - 1] != 0 : !seen_sparse.insert(*id).second;
        if (repeated) return fail(problem_error(row.number, "node " + std::to_string(*id) + " appears more than once"));
        // The third axis stays 0.0 for 2-D input and is not copied out below.
        std::array<double, 3> point{0.0, 0.0, 0.0};
        for (std::size_t a = 0; a < axes; ++a) {
            const auto value = parse_decimal(tokens[a + 1]);
            if (!value) {
                return fail(problem_error(row.number, "coordinate " + std::string(tokens[a + 1]) + " is not a number"));
            }
            point[a] = *value;
        }
        if (dense) {
            seen[*id - 1] = 1;
            coords[*id - 1] = point;
        }
    }
    // Sparse mode always fails here, because fewer rows than n means some id is absent. Walking
    // the sorted ids finds the smallest gap: for ids 1, 2, 4, `missing` reaches 3 and stops at 4.
    if (!dense) {
        std::vector<std::uint64_t> ids(seen_sparse.begin(), seen_sparse.end());
        std::sort(ids.begin(), ids.end());
        std::uint64_t missing = 1;
        for (std::uint64_t id : ids) {
            if (id != missing) break;
            ++missing;
        }
        return fail(problem_error(1, "coordinate row for node " + std::to_string(missing) + " is missing"));
    }
    // Reports the lowest node id that has no row.
    for (std::uint64_t k = 0; k < n; ++k) {
        if (!seen[k]) return fail(problem_error(1, "coordinate row for node " + std::to_string(k + 1) + " is missing"));
    }
    if (axes == 2) {
        std::vector<Point2> points(n);
        for (std::uint64_t k = 0; k < n; ++k) points[k] = Point2{coords[k][0], coords[k][1]};
        return metric_exact_2d(std::move(points), scale);
    }
    std::vector<Point3> points(n);
    for (std::uint64_t k = 0; k < n; ++k) points[k] = Point3{coords[k][0], coords[k][1], coords[k][2]};
    return metric_exact_3d(std::move(points), scale);
}

// Reads a square weight matrix from the tokens of all weight lines in the order the layout lists
// its cells. Each weight is scaled, range-checked and rounded.
TspResult<Metric> read_weights(const std::vector<Line>& lines, std::uint64_t n, const std::string& format,
                               std::int64_t scale) {
    std::uint64_t cells = 0;
    // The dense n*n matrix is always allocated, so its size is checked for overflow first.
    if (__builtin_mul_overflow(n, n, &cells)) return fail(problem_error(1, "DIMENSION squared overflows usize"));

    enum class Walk { Full, UpperRow, LowerRow, UpperCol, LowerCol };
    struct Layout {
        const char* name;
        Walk walk;
        bool diagonal;  // the diagonal cells are listed
    };
    // Each format gives a walk order and says whether diagonal cells are listed; the name is
    // compared with the already upper-cased format.
    static constexpr Layout layouts[] = {
        {"FULL_MATRIX", Walk::Full, true},         {"UPPER_ROW", Walk::UpperRow, false},
        {"LOWER_ROW", Walk::LowerRow, false},      {"UPPER_COL", Walk::UpperCol, false},
        {"LOWER_COL", Walk::LowerCol, false},      {"UPPER_DIAG_ROW", Walk::UpperRow, true},
        {"LOWER_DIAG_ROW", Walk::LowerRow, true},  {"UPPER_DIAG_COL", Walk::UpperCol, true},
        {"LOWER_DIAG_COL", Walk::LowerCol, true},
    };
    const Layout* layout = nullptr;
    for (const Layout& l : layouts) {
        if (format == l.name) layout = &l;
    }
    if (layout == nullptr) {
        return fail(TspError::unsupported_problem("EDGE_WEIGHT_FORMAT " + format + " is not implemented"));
    }
    // For n = 4: FULL_MATRIX expects 16 weights, UPPER_ROW 6 and UPPER_DIAG_ROW 10.
    std::uint64_t expected = cells;
    if (layout->walk != Walk::Full) {
        // n(n-1)/2 without the diagonal, n(n+1)/2 with it.
        std::uint64_t product = 0;
        const bool overflow = layout->diagonal ? __builtin_mul_overflow(n, n + 1, &product)
                                               : __builtin_mul_overflow(n, n - 1, &product);
        // With n at its maximum, n + 1 wraps to 0 and the product is 0 without an overflow flag,
        // so that case is caught separately.
        if (overflow || (layout->diagonal && n + 1 == 0)) {
            return fail(problem_error(1, "explicit matrix entry count overflows usize"));
        }
        // One of two consecutive integers is even, so the halving is exact.
        expected = product / 2;
    }

    // A wrong weight count is reported before any bad weight. The lines are
    // read once: weights fill the matrix while they fit, and the first bad one
    // is kept until the count is known.
    std::uint64_t count = 0;
    std::uint64_t last_line = 1;
    auto count_error = [&] {
        return problem_error(last_line, "EDGE_WEIGHT_FORMAT " + format + " requires " + std::to_string(expected) +
                                            " weights, got " + std::to_string(count));
    };
    // Tokens are separated, so a line of L bytes holds at most (L + 1) / 2. A
    // DIMENSION too large for the text is then told without allocating its
    // matrix.
    std::uint64_t most_tokens = 0;
    // For example, "1 2 3" is 5 bytes, so (5 + 1) / 2 = 3 tokens at most.
    for (const Line& line : lines) most_tokens += (line.text.size() + 1) / 2;
    // Here the tokens are only counted, so the error can report the real count before failing.
    if (expected > most_tokens) {
        for (const Line& line : lines) {
            for_each_token(line.text, [&](std::string_view) {
                ++count;
                last_line = line.number;
            });
        }
        return fail(count_error());
    }

    // Cell (i, j) of the current weight; the layout's walk moves it on.
    const bool full = layout->walk == Walk::Full;
    // With d = 1 the walk skips the diagonal; for example, UPPER_ROW starts at (0,1) and LOWER_ROW
    // at (1,0).
    const std::uint64_t d = layout->diagonal ? 0 : 1;
    std::uint64_t i = 0, j = 0;
    switch (layout->walk) {
        case Walk::Full: break;
        case Walk::UpperRow: j = d; break;   // row by row, j from i (+1) to n-1
        case Walk::LowerRow: i = d; break;   // row by row, j from 0 to i (-1)
        case Walk::UpperCol: j = d; break;   // column by column, i from 0 to j (-1)
        case Walk::LowerCol: i = d; break;   // column by column, i from j (+1) to n-1
    }
    // Steps (i, j) to the next cell in the layout's order. After the last expected cell it may
    // leave the matrix, but it is not used again.
    auto advance = [&]() {
        switch (layout->walk) {
            case Walk::Full:
                if (++j == n) {
                    j = 0;
                    ++i;
                }
                break;
            case Walk::UpperRow:
                if (++j == n) {
                    ++i;
                    j = i + d;
                }
                break;
            case Walk::LowerRow:
                // LOWER_ROW with n = 3 and d = 1: (1,0), then j becomes 1 and 1+1 > 1 moves to
                // (2,0), then (2,1), then the row is done.
                if (++j + d > i) {
                    ++i;
                    j = 0;
                }
                break;
            case Walk::UpperCol:
                if (++i + d > j) {
                    ++j;
                    i = 0;
                }
                break;
            case Walk::LowerCol:
                if (++i == n) {
                    ++j;
                    i = j + d;
                }
                break;
        }
    };

    // The walk stops after `expected` weights, so it never leaves the matrix.
    std::vector<std::int64_t> matrix(cells, 0);
    const double s = static_cast<double>(scale);
    std::optional<TspError> failure;
    for (const Line& line : lines) {
        for_each_token(line.text, [&](std::string_view token) {
            ++count;
            last_line = line.number;
            // After the first bad weight or past `expected`, tokens are only counted. This keeps
            // the final count exact while writes stop inside the matrix.
            if (failure || count > expected) return;
            const auto value = parse_decimal(token);
            if (!value) {
                failure = problem_error(line.number, "edge weight '" + std::string(token) + "' is not a number");
                return;
            }
            const double product = *value * s;
            // Rejects NaN, infinities, negative results and anything above the fixed upper bound
            // before the conversion to int64.
            if (!std::isfinite(product) || product < 0.0 || product > 1152921504606846976.0) {
                failure =
                    problem_error(line.number, "edge weight '" + std::string(token) + "' is outside the safe range");
                return;
            }
            // std::round sends halves away from zero, e.g. 2.5 at scale 1 becomes 3.
            const auto weight = static_cast<std::int64_t>(std::round(product));
            matrix[i * n + j] = weight;
            // Full matrices are stored exactly as listed, and nothing checks that they are
            // symmetric.
            if (!full) matrix[j * n + i] = weight;  // triangular layouts mirror each weight
            advance();
        });
    }
    if (count != expected) return fail(count_error());
    if (failure) return fail(std::move(*failure));
    return metric_explicit(n, std::move(matrix), scale);
}

}  // namespace

// Collects headers and section lines in one pass, then validates the headers and builds the metric
// from the kept lines.
TspResult<TsplibProblem> parse_tsplib(std::string_view text) {
    std::map<std::string, Header> headers;
    std::vector<Line> coordinate_rows;
    std::vector<Line> weight_lines;
    Section section = Section::Header;

    std::uint64_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        // A last line with no trailing newline is still processed, and `pos` moves to the end so
        // the loop stops.
        pos = last ? text.size() : end + 1;
        ++number;
        // Strips the '\r' of a CRLF ending, only on lines that ended with '\n'.
        if (!last && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view line = trim_whitespace(raw);
        if (line.empty()) continue;
        // EOF ends the parse, and any text after it is ignored.
        if (is_keyword(line, "EOF")) break;
        if (is_keyword(line, "NODE_COORD_SECTION")) {
            section = Section::Coordinates;
            continue;
        }
        if (is_keyword(line, "EDGE_WEIGHT_SECTION")) {
            section = Section::Weights;
            continue;
        }
        if (is_keyword(line, "DISPLAY_DATA_SECTION") || is_keyword(line, "TOUR_SECTION") ||
            is_keyword(line, "DEPOT_SECTION")) {
            section = Section::Skipped;
            continue;
        }
        switch (section) {
            case Section::Header: {
                // COMMENT lines are skipped by prefix, whatever separator or value they carry.
                if (starts_with_keyword(line, "COMMENT")) break;
                // The split goes at the first ':', else the first '=', else the first whitespace
                // run. So "NAME: a=b" splits at the colon and "DIMENSION 5" at the space.
                std::size_t split = line.find(':');
                std::size_t width = 1;
                if (split == std::string_view::npos) split = line.find('=');
                if (split == std::string_view::npos) {
                    for (std::size_t k = 0; k < line.size(); ++k) {
                        if (std::size_t w = whitespace_at(line, k)) {
                            split = k;
                            width = w;
                            break;
                        }
                    }
                }
                if (split == std::string_view::npos) return fail(problem_error(number, "expected a KEY: VALUE header"));
                const std::string_view key = trim_whitespace(line.substr(0, split));
                const std::string_view value = trim_whitespace(line.substr(split + width));
                if (key.empty() || value.empty()) return fail(problem_error(number, "expected a KEY: VALUE header"));
                // A repeated key replaces the earlier value and line number.
                headers[upper_ascii(key)] = Header{std::string(value), number};
                break;
            }
            // Only lines after a section keyword are kept here; data lines before one go through
            // header parsing and usually fail.
            case Section::Coordinates: coordinate_rows.push_back(Line{number, line}); break;
            case Section::Weights: weight_lines.push_back(Line{number, line}); break;
            case Section::Skipped: break;
        }
    }

    // Returns a pointer into `headers`, which is not modified afterwards, so the pointer stays
    // valid.
    auto require = [&headers](const char* key) -> const Header* {
        auto it = headers.find(key);
        return it == headers.end() ? nullptr : &it->second;
    };
    auto missing = [](const char* key) {
        return fail(problem_error(1, std::string("required header ") + key + " is missing"));
    };

    const Header* type = require("TYPE");
    if (type == nullptr) return missing("TYPE");
    // The comparison ignores case, but the error message quotes the value as written.
    if (upper_ascii(type->value) != "TSP") {
        return fail(TspError::unsupported_problem("TYPE " + type->value + " is not a symmetric TSP"));
    }
    const Header* dimension_header = require("DIMENSION");
    if (dimension_header == nullptr) return missing("DIMENSION");
    const auto dimension = parse_unsigned(dimension_header->value);
    if (!dimension) return fail(problem_error(dimension_header->line, "DIMENSION must be a non-negative integer"));
    // Fewer than three nodes is reported with its own error kind, not as a file error.
    if (*dimension < 3) return fail(TspError::dimension_too_small(*dimension));
    const Header* type_header = require("EDGE_WEIGHT_TYPE");
    if (type_header == nullptr) return missing("EDGE_WEIGHT_TYPE");
    const std::string weight_type = upper_ascii(type_header->value);
    const Header* name_header = require("NAME");
    std::string name = name_header != nullptr ? name_header->value : "unnamed";

    std::optional<std::int64_t> scale;
    if (const Header* scale_header = require("SCALE")) {
        // Parsing as signed lets "-5" get the clearer "must be positive" message instead of "not
        // an integer".
        const auto value = parse_signed(scale_header->value);
        if (!value) return fail(problem_error(scale_header->line, "SCALE must be a positive integer"));
        if (*value <= 0) return fail(problem_error(scale_header->line, "SCALE must be positive"));
        scale = *value;
    }

    const std::uint64_t n = *dimension;
    TsplibProblem problem{Metric{}, std::move(name), weight_type, std::nullopt};
    // Every branch below either assigns `metric` or returns, so this placeholder error is never
    // returned.
    TspResult<Metric> metric = fail(TspError::unsupported_problem(""));
    if (weight_type == "EUC_2D" || weight_type == "EXACT_2D") {
        // Without SCALE, EUC types use scale 1 and EXACT types use 1000.
        metric = read_points(coordinate_rows, n, 2, scale.value_or(weight_type == "EUC_2D" ? 1 : 1000));
    } else if (weight_type == "EUC_3D" || weight_type == "EXACT_3D") {
        metric = read_points(coordinate_rows, n, 3, scale.value_or(weight_type == "EUC_3D" ? 1 : 1000));
    } else if (weight_type == "EXPLICIT") {
        const Header* format_header = require("EDGE_WEIGHT_FORMAT");
        if (format_header == nullptr) return missing("EDGE_WEIGHT_FORMAT");
        const std::string format = upper_ascii(format_header->value);
        problem.edge_weight_format = format;
        // EXPLICIT weights default to scale 1.
        metric = read_weights(weight_lines, n, format, scale.value_or(1));
    } else {
        return fail(TspError::unsupported_problem(
            "EDGE_WEIGHT_TYPE " + weight_type +
            " is not implemented; supported types are EUC_2D, EXACT_2D, EUC_3D, EXACT_3D, and symmetric EXPLICIT"));
    }
    // Any reader or builder error is passed to the caller unchanged.
    if (!metric) return fail(std::move(metric).error());
    problem.metric = std::move(metric).value();
    return problem;
}

}  // namespace trovane
