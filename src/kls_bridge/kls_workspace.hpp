// The private directory of one in-process KLS engine instance: the problem
// copied in as `problem.tsp`, the parameter file `bridge.par` that names it,
// and the KLS cost multiplier PRECISION chosen so that no KLS edge cost, node
// penalties included, can overflow KLS's 32-bit integers. Used by the
// in-process KLS backend, the seed race and worker processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/kls_parameter_record.hpp"
#include "common/tsp_error.hpp"
#include "metric/metric.hpp"

namespace trovane {

// The largest KLS edge cost: the largest int32 less room for the two node
// penalties (each at most 214748364 in magnitude) the lower-bound ascent adds.
inline constexpr std::int64_t kKlsMaxEdgeCost = 1717986919;
// PRECISION is an int32 in KLS.
inline constexpr std::uint64_t kKlsMaxPrecision = 2147483647;
// PRECISION when the record leaves it to the problem.
inline constexpr std::uint64_t kKlsDefaultPrecisionCeiling = 100;
// The files of a workspace directory: the problem and the parameter file.
// KLS is given no output file, so the directory never holds anything else.
inline constexpr const char* kKlsWorkspaceFiles[] = {"problem.tsp", "bridge.par"};

struct KlsWorkspace {
    std::filesystem::path directory;
    std::filesystem::path problem_path;    // problem.tsp inside the directory
    std::filesystem::path parameter_path;  // bridge.par inside the directory
    std::uint64_t precision = 0;           // PRECISION written into bridge.par
};

// Upper bound of every edge cost of the metric: the scaled bounding-box
// diagonal of points (rounded, saturated, NaN as 0) or the largest matrix entry.
[[nodiscard]] std::int64_t kls_edge_cost_bound(const Metric& metric);

// PRECISION for the bound: the requested one when present, else the smaller
// of the largest safe precision and 100; KlsBridge errors for a bound above
// kKlsMaxEdgeCost and for an invalid or unsafe requested precision.
[[nodiscard]] TspResult<std::uint64_t> kls_precision_for_bound(std::int64_t bound,
                                                               std::optional<std::uint64_t> precision);

// Reads and parses the TSPLIB file and applies kls_precision_for_bound.
[[nodiscard]] TspResult<std::uint64_t> resolve_kls_precision(const std::filesystem::path& tsplib_path,
                                                             std::optional<std::uint64_t> precision);

// The text of bridge.par for a problem path, a record and a PRECISION.
[[nodiscard]] std::string kls_parameter_file_text(const std::string& problem_path,
                                                  const KlsParameterRecord& record, std::uint64_t precision);

// Resolves PRECISION, creates "trovane_kls_{pid}_{n}" (mode 0700) in the
// system's temporary directory, copies the TSPLIB file in as problem.tsp and
// writes bridge.par (both 0600). Nothing is left behind on failure. The
// directory is registered for removal by a terminating signal from before it
// exists until remove_kls_workspace.
[[nodiscard]] TspResult<KlsWorkspace> prepare_kls_workspace(const std::filesystem::path& tsplib_path,
                                                            const KlsParameterRecord& record);

// Removes bridge.par, problem.tsp and the directory, then forgets the
// directory's signal registration; ignores every error.
void remove_kls_workspace(const KlsWorkspace& workspace) noexcept;

// Owns a workspace and removes it when dropped.
class KlsWorkspaceGuard {
public:
    explicit KlsWorkspaceGuard(KlsWorkspace workspace) : workspace_(std::move(workspace)) {}
    ~KlsWorkspaceGuard() { remove_kls_workspace(workspace_); }
    KlsWorkspaceGuard(const KlsWorkspaceGuard&) = delete;
    KlsWorkspaceGuard& operator=(const KlsWorkspaceGuard&) = delete;
    [[nodiscard]] const KlsWorkspace& get() const noexcept { return workspace_; }

private:
    KlsWorkspace workspace_;
};

}  // namespace trovane
