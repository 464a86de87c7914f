// The system's TSPLIB reader: symmetric TSP text with EUC_2D, EXACT_2D,
// EUC_3D, EXACT_3D or EXPLICIT weights (nine matrix layouts) into a Metric.
// The solve pipeline reads the request problem file back with it; a worker
// process reads the file named by --problem.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/tsp_error.hpp"
#include "metric/metric.hpp"

namespace trovane {

struct TsplibProblem {
    Metric metric;
    std::string name;                               // NAME as written (trimmed), or "unnamed"
    std::string edge_weight_type;                   // EDGE_WEIGHT_TYPE, trimmed and upper-cased
    std::optional<std::string> edge_weight_format;  // EDGE_WEIGHT_FORMAT upper-cased; only for EXPLICIT
};

// Parses the whole text. Failures: InvalidProblemFile (1-based line and
// reason), UnsupportedProblem, DimensionTooSmall, or the metric builders' errors.
[[nodiscard]] TspResult<TsplibProblem> parse_tsplib(std::string_view text);

}  // namespace trovane
