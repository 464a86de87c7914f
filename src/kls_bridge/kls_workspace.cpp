/*
 * Prepares and removes the temporary directory that an in-process KLS run works in.
 * prepare_kls_workspace reads the TSPLIB file once, checks that it is UTF-8, and parses it to
 * bound its edge costs. From that bound it derives PRECISION, then makes a private directory named
 * with the process id and a counter and writes the copied problem and the generated parameter file
 * into it, undoing each step on failure. Signal cleanup is registered before the directory exists
 * and dropped when remove_kls_workspace takes files and directory away.
 */
#include "kls_bridge/kls_workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <system_error>

#include "common/temp_files.hpp"
#include "tsplib/tsplib.hpp"

namespace trovane {

namespace {

// Advanced once per directory name made in this process.
std::atomic<std::uint64_t> workspace_counter{0};

std::error_code last_os_error() { return std::error_code(errno, std::system_category()); }

// Strict UTF-8: lead bytes 0xC0, 0xC1 and above 0xF4 are rejected, a sequence cut short by the end
// of the text fails, each continuation byte must be 10xxxxxx, and the decoded value is checked
// afterwards.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

TspResult<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(TspError::io(errno != 0 ? last_os_error() : std::make_error_code(std::errc::io_error)));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(TspError::io(std::make_error_code(std::errc::io_error)));
    if (!valid_utf8(text)) return fail(TspError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
    return text;
}

// A control character would end or split a line of bridge.par.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Converts to int64 without undefined behaviour: NaN becomes 0, values at or past either end of
// the int64 range clamp to that end, and anything else truncates toward zero.
std::int64_t saturating_bound(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

template <class Point, class Axes>
std::int64_t points_bound(const std::vector<Point>& points, std::int64_t scale, Axes axes) {
    // No points give 0, since 0.5 truncates to 0.
    if (points.empty()) return saturating_bound(0.5);
    // Each axis adds the square of its extent, so the result is the bounding-box diagonal times
    // the scale, rounded by adding 0.5 before truncation: points (0,0) and (3,4) with scale 10
    // give sqrt(25)*10 + 0.5 = 50.5, so 50.
    double sum = 0.0;
    for (auto axis : axes) {
        double lo = points.front().*axis, hi = lo;
        for (const Point& p : points) {
            lo = std::min(lo, p.*axis);
            hi = std::max(hi, p.*axis);
        }
        sum += (hi - lo) * (hi - lo);
    }
    return saturating_bound(std::sqrt(sum) * static_cast<double>(scale) + 0.5);
}

// Creates `path` (mode 0600, refusing existing names and links) with `data`.
Result<void, std::error_code> write_private_file(const std::filesystem::path& path, std::string_view data) {
    auto fd = create_private_file(path);
    if (!fd) return fail(fd.error());
    auto written = write_all(*fd, data);
    // The descriptor is closed even after a failed write. A close error is reported only when the
    // write succeeded, so the first failure is the one returned.
    if (::close(*fd) != 0 && written.ok()) return fail(last_os_error());
    if (!written) return fail(written.error());
    return {};
}

// Used on failure paths after the files made so far are removed; the signal registration is
// dropped whether or not the directory goes.
void remove_if_empty(const std::filesystem::path& directory) {
    std::error_code ignored;
    std::filesystem::remove(directory, ignored);  // fails on a non-empty directory
    forget_signal_cleanup(directory);
}

}  // namespace

std::int64_t kls_edge_cost_bound(const Metric& metric) {
    // The alternatives are read by index: 0 holds Point2 values, 1 holds Point3 values, and any
    // other index is read as the cost-matrix alternative.
    switch (metric.value.index()) {
        case 0: {
            const auto& m = *std::get_if<0>(&metric.value);
            return points_bound(*m.points, m.scale, std::array{&Point2::x, &Point2::y});
        }
        case 1: {
            const auto& m = *std::get_if<1>(&metric.value);
            return points_bound(*m.points, m.scale, std::array{&Point3::x, &Point3::y, &Point3::z});
        }
        default: {
            const auto& m = *std::get_if<2>(&metric.value);
            // A missing or empty matrix gives a bound of 0.
            if (!m.costs || m.costs->empty()) return 0;
            return *std::max_element(m.costs->begin(), m.costs->end());
        }
    }
}

TspResult<std::uint64_t> kls_precision_for_bound(std::int64_t bound, std::optional<std::uint64_t> precision) {
    // The bound is checked first, so an oversized problem fails even when a precision is
    // requested.
    if (bound > kKlsMaxEdgeCost)
        return fail(TspError::kls_bridge("maximum edge-cost upper bound " + std::to_string(bound) +
                                         " exceeds KLS's 32-bit edge-cost range " +
                                         std::to_string(kKlsMaxEdgeCost)));
    // largest_safe is the biggest multiplier that keeps bound times PRECISION within
    // kKlsMaxEdgeCost; a bound of 0 or less is limited only by kKlsMaxEdgeCost itself.
    const std::uint64_t largest_safe = bound <= 0 ? static_cast<std::uint64_t>(kKlsMaxEdgeCost)
                                                  : static_cast<std::uint64_t>(kKlsMaxEdgeCost / bound);
    // Bound 1000 gives largest_safe 1717986, so the default is 100; bound 50000000 gives
    // largest_safe 34, which is chosen. A requested 0 fails the next test, and a requested 200
    // with bound 50000000 fails as unsafe.
    const std::uint64_t chosen = precision ? *precision : std::min(largest_safe, kKlsDefaultPrecisionCeiling);
    if (chosen == 0 || chosen > kKlsMaxPrecision)
        return fail(TspError::kls_bridge("KLS PRECISION must be in 1..=" + std::to_string(kKlsMaxPrecision) +
                                         ", got " + std::to_string(chosen)));
    if (chosen > largest_safe)
        return fail(TspError::kls_bridge("KLS PRECISION " + std::to_string(chosen) +
                                         " is unsafe for maximum edge-cost upper bound " + std::to_string(bound) +
                                         "; the largest safe value is " + std::to_string(largest_safe)));
    return chosen;
}

namespace {

// The bound comes from parsing the same text that gets copied, so it describes the problem KLS
// will read.
TspResult<std::uint64_t> precision_of_text(std::string_view text, std::optional<std::uint64_t> precision) {
    auto problem = parse_tsplib(text);
    if (!problem) return fail(std::move(problem).error());
    return kls_precision_for_bound(kls_edge_cost_bound(problem->metric), precision);
}

}  // namespace

TspResult<std::uint64_t> resolve_kls_precision(const std::filesystem::path& tsplib_path,
                                               std::optional<std::uint64_t> precision) {
    auto text = read_text_file(tsplib_path);
    if (!text) return fail(std::move(text).error());
    return precision_of_text(*text, precision);
}

std::string kls_parameter_file_text(const std::string& problem_path, const KlsParameterRecord& record,
                                    std::uint64_t precision) {
    // Writes one "KEYWORD = value" line per setting in a fixed order. MAX_TRIALS, INITIAL_PERIOD
    // and MAX_BREADTH are left out when unset, and PRECISION comes from the argument, not from
    // record.precision.
    std::ostringstream out;
    const auto line = [&](std::string_view keyword, const auto& value) {
        out << keyword << " = " << value << '\n';
    };
    line("PROBLEM_FILE", problem_path);
    line("CANDIDATE_SET_TYPE", candidate_set_type_name(record.candidate_set_type));
    line("MOVE_TYPE", record.move_type);
    line("PATCHING_C", record.patching_c);
    line("PATCHING_A", record.patching_a);
    line("MAX_CANDIDATES", record.max_candidates);
    if (record.max_trials) line("MAX_TRIALS", *record.max_trials);
    if (record.initial_period) line("INITIAL_PERIOD", *record.initial_period);
    line("POPMUSIC_SOLUTIONS", record.popmusic_solutions);
    if (record.max_breadth) line("MAX_BREADTH", *record.max_breadth);
    line("GAIN23", record.gain23 ? "YES" : "NO");
    line("RESTRICTED_SEARCH", record.restricted_search ? "YES" : "NO");
    line("PRECISION", precision);
    line("RUNS", record.runs);
    // SEED is clamped to 1..4294967295, so seed 0 is written as 1 and larger values as the upper
    // end.
    line("SEED", std::clamp<std::uint64_t>(record.seed, 1, 4294967295ULL));
    line("TRACE_LEVEL", 0);
    return out.str();
}

TspResult<KlsWorkspace> prepare_kls_workspace(const std::filesystem::path& tsplib_path,
                                              const KlsParameterRecord& record) {
    // The file is read once: its text decides PRECISION and is what gets copied.
    auto source = read_text_file(tsplib_path);
    if (!source) return fail(std::move(source).error());
    auto precision = precision_of_text(*source, record.precision);
    if (!precision) return fail(std::move(precision).error());

    KlsWorkspace workspace;
    // The process id and this process's counter keep workspaces apart within one process and among
    // live processes. remove_worker_workspaces finds a worker's directories by this pattern.
    workspace.directory = system_temp_directory() / ("trovane_kls_" + std::to_string(::getpid()) + "_" +
                                                     std::to_string(workspace_counter.fetch_add(1)));
    workspace.problem_path = workspace.directory / kKlsWorkspaceFiles[0];
    workspace.parameter_path = workspace.directory / kKlsWorkspaceFiles[1];
    workspace.precision = *precision;
    // Checked before anything is created, because a control character in this path would break the
    // PROBLEM_FILE line of bridge.par.
    if (has_control_character(workspace.problem_path.native()))
        return fail(TspError::kls_bridge("KLS workspace path contains a control character; "
                                         "choose a temporary directory without one"));

    (void)register_signal_cleanup_directory(workspace.directory, kKlsWorkspaceFiles);
    // Registration comes before mkdir so that a signal between the two still removes the
    // directory. mkdir fails on an existing name, and the registration is then forgotten.
    if (::mkdir(workspace.directory.c_str(), 0700) != 0) {
        const std::error_code error = last_os_error();
        forget_signal_cleanup(workspace.directory);
        return fail(TspError::io(error));
    }

    std::error_code status_error;
    // Tested after the directory exists, so this path removes the empty directory again.
    if (!std::filesystem::is_regular_file(tsplib_path, status_error)) {
        remove_if_empty(workspace.directory);
        return fail(TspError::io(status_error ? status_error : std::make_error_code(std::errc::invalid_argument)));
    }
    // On each later failure the files written so far are removed first, then the directory, which
    // remove_if_empty deletes only once it is empty.
    if (auto copied = write_private_file(workspace.problem_path, *source); !copied) {
        std::error_code ignored;
        std::filesystem::remove(workspace.problem_path, ignored);
        remove_if_empty(workspace.directory);
        return fail(TspError::io(copied.error()));
    }

    const std::string text = kls_parameter_file_text(workspace.problem_path.string(), record, *precision);
    if (auto written = write_private_file(workspace.parameter_path, text); !written) {
        std::error_code ignored;
        std::filesystem::remove(workspace.parameter_path, ignored);
        std::filesystem::remove(workspace.problem_path, ignored);
        remove_if_empty(workspace.directory);
        return fail(TspError::io(written.error()));
    }
    return workspace;
}

void remove_kls_workspace(const KlsWorkspace& workspace) noexcept {
    std::error_code ignored;
    // Files go first because std::filesystem::remove leaves a non-empty directory in place.
    std::filesystem::remove(workspace.parameter_path, ignored);
    std::filesystem::remove(workspace.problem_path, ignored);
    std::filesystem::remove(workspace.directory, ignored);
    forget_signal_cleanup(workspace.directory);
}

}  // namespace trovane
