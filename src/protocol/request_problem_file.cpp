/*
 * Validates the problem of a solve request and writes it as TSPLIB text, either into one string or
 * streamed into a new temporary file whose path a TempProblemFile guard owns. validate rejects a
 * dimension below 3 and non-finite coordinates. For a cost matrix it also checks the scale range,
 * that the matrix is square, each scaled cost's bound, the diagonal and symmetry after rounding at
 * the scale. emit_problem_text builds the text in chunks and hands each one to a flush callback:
 * request_problem_text collects the chunks in memory, and write_request_problem_file writes them
 * to the file descriptor. request_problem_text expects an already validated problem, while
 * write_request_problem_file validates first and creates a file only for a valid problem. File
 * names combine the process id with a process-wide counter, and each name is registered for signal
 * cleanup before the file exists.
 */
#include "protocol/request_problem_file.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "common/temp_files.hpp"

namespace trovane {
namespace {

// Upper bound for a scaled edge cost: the same value as kMaxScale, held as a double so it compares
// directly with the product of a cost and the scale.
constexpr double kMaxScaledCost = 2147483647.0;
constexpr std::int64_t kMaxScale = 2147483647;
// Only a name that already exists is retried, each time with a fresh counter value; any other
// creation error ends the call at once.
constexpr int kCreateAttempts = 32;

// Process-wide counter of creation attempts; with the process id it keeps
// names distinct between threads and processes.
std::atomic<std::size_t> request_file_counter{0};

// Every validation failure carries the dotted request path of the offending value, so the error
// document can point at it.
ProtocolError invalid_input(std::string message, std::string field) {
    return make_protocol_error(protocol_code::invalid_input, std::move(message), std::move(field));
}

// File errors carry no field, because they are not caused by one request member.
ProtocolError initialization_failure(std::string message) {
    return make_protocol_error(protocol_code::initialization_failure, std::move(message));
}

// Builds paths such as "problem.costs[2]"; the two-index form below gives "problem.costs[2][5]".
std::string index_path(const char* base, std::size_t i) { return std::string(base) + "[" + std::to_string(i) + "]"; }

std::string index_path(const char* base, std::size_t i, std::size_t j) {
    return index_path(base, i) + "[" + std::to_string(j) + "]";
}

// Fixed-point text with exactly 17 digits after the point, correctly rounded
// from the double's exact value.
void append_fixed17(std::string& out, double value) {
    // A double's fixed form can have up to 309 integer digits; with a sign, the point and 17
    // fraction digits it stays far below 400 characters, so to_chars cannot run out of room and
    // result.ptr always marks the end.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 17);
    out.append(buffer, result.ptr);
}

// Shortest round-trip decimal text, never in exponent form ("2.5", "3", "NaN",
// 1e23 as "100000000000000000000000"). The shortest digits come from the
// scientific form: the fixed form would spell out the double's exact integer
// value (99999999999999991611392 for 1e23), which is not the shortest text.
std::string shortest_decimal(double value) {
    // Handled before to_chars because the symmetry check below can pass a reverse entry that has
    // not yet been tested for finiteness. Such a value therefore reaches the message, and is
    // spelled "NaN", "inf" or "-inf".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    std::string out;
    std::string digits;
    // Splits the mantissa: a leading minus goes straight to `out` and the point is dropped, so
    // "-2.5e+00" leaves out "-" and digits "25".
    for (char c : text.substr(0, e)) {
        if (c == '-') {
            out += '-';
        } else if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    const std::string_view exponent_text = text.substr(e + 1);
    // std::from_chars does not accept a leading '+', and to_chars writes one for a non-negative
    // exponent, so it is skipped here.
    const std::size_t skip = exponent_text.front() == '+' ? 1 : 0;
    (void)std::from_chars(exponent_text.data() + skip, exponent_text.data() + exponent_text.size(), exponent);
    // The decimal point stands after `point` digits of `digits`.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    // Three placements of the point. 1e23 gives digits "1" and point 24, padded with 23 zeros. 2.5
    // gives digits "25" and point 1, printed "2.5". 0.00125 ("1.25e-03") gives point -2, printed
    // "0." then "00" then "125".
    if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else if (point > 0) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    }
    return out;
}

// Works for both 2-element and 3-element points. It stops at the first non-finite coordinate, for
// example problem.points[4][1].
template <class Points>
std::optional<ProtocolError> check_points(const Points& points) {
    for (std::size_t k = 0; k < points.size(); ++k) {
        for (std::size_t axis = 0; axis < points[k].size(); ++axis) {
            if (!std::isfinite(points[k][axis])) {
                return invalid_input("must be finite", index_path("problem.points", k, axis));
            }
        }
    }
    return std::nullopt;
}

// Checks run in a fixed order. The scale comes first, then every row length, and only then the
// entries. Every row must have length n before the entry loop, because the symmetry test reads
// costs[j][i] from a later row.
std::optional<ProtocolError> check_matrix(const ProblemExplicit& problem) {
    const std::size_t n = problem.costs.size();
    if (problem.scale < 1 || problem.scale > kMaxScale) {
        return invalid_input("must be between 1 and " + std::to_string(kMaxScale), "problem.scale");
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (problem.costs[i].size() != n) {
            return invalid_input("expected " + std::to_string(n) + " entries, got " +
                                     std::to_string(problem.costs[i].size()),
                                 index_path("problem.costs", i));
        }
    }
    const double s = static_cast<double>(problem.scale);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const double x = problem.costs[i][j];
            // The path is built only for a failure: matrices can hold millions of entries.
            auto field = [i, j] { return index_path("problem.costs", i, j); };
            // Negative and non-finite costs are rejected before scaling, so the product below is
            // always a finite non-negative number.
            if (!std::isfinite(x) || x < 0.0) return invalid_input("must be a finite non-negative number", field());
            // The bound is tested before rounding. At scale 1000, a cost of 2147484 scales to
            // 2147484000, which exceeds the bound and is rejected.
            if (x * s > kMaxScaledCost) {
                return invalid_input("scaled edge cost must not exceed " + std::to_string(kMaxScale), field());
            }
            const double r = std::round(x * s);
            // A diagonal entry is judged after rounding. At scale 1, 0.4 rounds to 0 and passes,
            // while 0.6 rounds to 1 and fails.
            if (i == j && r != 0.0) {
                return invalid_input("diagonal entries must round to zero at the requested scale", field());
            }
            // Each pair is compared once, from its upper entry, using the rounded values. At scale
            // 1, 2.4 and 2.2 both round to 2 and are accepted. The reverse entry has not had its
            // own checks yet, so a non-finite or negative reverse is reported here.
            if (j > i) {
                const double reverse = problem.costs[j][i];
                if (r != std::round(reverse * s)) {
                    return invalid_input(
                        "matrix must be symmetric after scaling; reverse entry is " + shortest_decimal(reverse),
                        field());
                }
            }
        }
    }
    return std::nullopt;
}

// The dimension is the row count for a matrix and the point count otherwise; row lengths are
// checked separately.
std::size_t dimension_of(const ProblemRequest& problem) {
    return std::visit(
        [](const auto& p) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(p)>, ProblemExplicit>) {
                return p.costs.size();
            } else {
                return p.points.size();
            }
        },
        problem.metric);
}

// The dimension is checked before anything else, so two points fail with field "problem" even when
// a coordinate is not finite.
std::optional<ProtocolError> validate(const ProblemRequest& problem) {
    const std::size_t n = dimension_of(problem);
    if (n < 3) return invalid_input("TSP dimension must be at least 3, got " + std::to_string(n), "problem");
    if (const auto* p2 = std::get_if<ProblemExact2d>(&problem.metric)) return check_points(p2->points);
    if (const auto* p3 = std::get_if<ProblemExact3d>(&problem.metric)) return check_points(p3->points);
    return check_matrix(std::get<ProblemExplicit>(problem.metric));
}

// Text pieces go to `flush` whenever the buffer passes this size, so a large
// matrix (hundreds of megabytes of text) is never held whole.
constexpr std::size_t kTextChunk = std::size_t{1} << 20;

// Produces the TSPLIB text of a validated problem in chunks; `flush` takes
// each chunk and returns false to stop (the text is then incomplete).
template <class Flush>
bool emit_problem_text(const ProblemRequest& problem, Flush&& flush) {
    // The extra 4096 bytes hold the line that pushes the buffer past the threshold, so that line
    // usually fits without the buffer growing.
    std::string text;
    text.reserve(kTextChunk + 4096);
    // Flushes only once the buffer has reached kTextChunk, and clears it whatever flush returns.
    // The flush result decides whether writing goes on.
    auto line_done = [&]() {
        if (text.size() < kTextChunk) return true;
        const bool ok = flush(std::string_view(text));
        text.clear();
        return ok;
    };
    const std::size_t n = dimension_of(problem);
    text += "NAME: trovane_json_request\n";
    text += "TYPE: TSP\n";
    text += "DIMENSION: " + std::to_string(n) + "\n";
    auto points = [&](const auto& list) {
        text += "NODE_COORD_SECTION\n";
        for (std::size_t k = 0; k < list.size(); ++k) {
            // Nodes are numbered from 1. Each coordinate is written with 17 fraction digits, so
            // the file keeps the double's value to that precision.
            text += std::to_string(k + 1);
            for (double value : list[k]) {
                text += ' ';
                append_fixed17(text, value);
            }
            text += '\n';
            if (!line_done()) return false;
        }
        return true;
    };
    if (const auto* p2 = std::get_if<ProblemExact2d>(&problem.metric)) {
        // Point problems always get SCALE 1000, whatever the request holds; only the explicit form
        // writes the requested scale.
        text += "EDGE_WEIGHT_TYPE: EXACT_2D\nSCALE: 1000\n";
        if (!points(p2->points)) return false;
    } else if (const auto* p3 = std::get_if<ProblemExact3d>(&problem.metric)) {
        text += "EDGE_WEIGHT_TYPE: EXACT_3D\nSCALE: 1000\n";
        if (!points(p3->points)) return false;
    } else {
        const auto& matrix = std::get<ProblemExplicit>(problem.metric);
        text += "EDGE_WEIGHT_TYPE: EXPLICIT\n";
        text += "SCALE: " + std::to_string(matrix.scale) + "\n";
        text += "EDGE_WEIGHT_FORMAT: FULL_MATRIX\n";
        text += "EDGE_WEIGHT_SECTION\n";
        // Every row is written whole, diagonal included, to match FULL_MATRIX; the unscaled costs
        // are written and the SCALE line carries the factor.
        for (const auto& row : matrix.costs) {
            for (std::size_t j = 0; j < row.size(); ++j) {
                if (j > 0) text += ' ';
                append_fixed17(text, row[j]);
                // Tested inside a row as well, because a single row of a large matrix can be
                // longer than one chunk.
                if (text.size() >= kTextChunk && !line_done()) return false;
            }
            text += '\n';
            if (!line_done()) return false;
        }
    }
    // The last piece is always flushed, even when small, and its result becomes the function's
    // result.
    text += "EOF\n";
    return flush(std::string_view(text));
}

}  // namespace

// A self-move is skipped, which would otherwise remove the file this guard still owns. The old
// file is removed before the new path is taken over.
TempProblemFile& TempProblemFile::operator=(TempProblemFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        // The moved-from path is cleared so that its destructor finds nothing to remove; a
        // moved-from path is not guaranteed to be empty.
        other.path_.clear();
    }
    return *this;
}

// An empty path means nothing is owned, which is the state after a move or an earlier release, so
// repeated calls do nothing. The error_code overload keeps removal from throwing, as noexcept
// requires.
void TempProblemFile::release() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    forget_signal_cleanup(path_);
    path_.clear();
}

// The callback always accepts its chunk, so the text is complete; no validation happens here.
std::string request_problem_text(const ProblemRequest& problem) {
    std::string text;
    (void)emit_problem_text(problem, [&text](std::string_view chunk) {
        text += chunk;
        return true;
    });
    return text;
}

// Validation runs before any file is created, so an invalid problem produces no file and no signal
// registration.
Result<TempProblemFile, ProtocolError> write_request_problem_file(const ProblemRequest& problem) {
    if (auto failure = validate(problem)) return fail(std::move(*failure));
    const std::filesystem::path directory = system_temp_directory();
    const long pid = static_cast<long>(::getpid());
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // fetch_add gives each concurrent caller its own number. For example, pid 4321 and counter
        // 7 name the file trovane_tsp_request_4321_7.tsp.
        const std::size_t counter = request_file_counter.fetch_add(1);
        std::filesystem::path path =
            directory / ("trovane_tsp_request_" + std::to_string(pid) + "_" + std::to_string(counter) + ".tsp");
        // Registered before it exists, so a terminating signal never leaves it.
        (void)register_signal_cleanup_file(path);
        auto fd = create_private_file(path);
        if (!fd) {
            forget_signal_cleanup(path);
            // With O_EXCL a symbolic link planted under the name counts as an
            // existing file, so it is never followed.
            if (fd.error() == std::errc::file_exists) continue;
            return fail(initialization_failure("unable to create temporary problem: " + fd.error().message()));
        }
        // Owned from its creation, so a failure, or an exception while the
        // text is written, removes it.
        TempProblemFile file(std::move(path));
        std::error_code write_error;
        bool written = false;
        // On an exception the descriptor is closed before rethrowing, and the guard's destructor
        // then removes the file during unwinding.
        try {
            written = emit_problem_text(problem, [&](std::string_view chunk) {
                auto done = write_all(*fd, chunk);
                if (!done) write_error = done.error();
                return done.ok();
            });
        } catch (...) {
            ::close(*fd);
            throw;
        }
        // write_error holds the error that write_all reported for the chunk that stopped emission.
        if (!written) {
            ::close(*fd);
            return fail(initialization_failure("unable to write temporary problem: " + write_error.message()));
        }
        // close is checked separately, because it can report a failure of data written earlier;
        // errno is read at once, before any other call can change it.
        if (::close(*fd) != 0) {
            const std::error_code error(errno, std::system_category());
            return fail(initialization_failure("unable to write temporary problem: " + error.message()));
        }
        return file;
    }
    // Reached only when every one of the kCreateAttempts names already existed.
    return fail(initialization_failure("unable to allocate a unique temporary problem file"));
}

}  // namespace trovane
