// KLS tour files (a TOUR_SECTION of 1-based node ids, optionally with a
// DIMENSION line) read as extra seed tours of a solve. The solve pipeline and
// the heavy checkpoint add the tours of the job's tour files with
// append_tour_file_seeds; the solve-json handler passes no files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "common/tsp_error.hpp"
#include "metric/metric.hpp"
#include "tour/tour.hpp"

namespace trovane {

// The zero-based node order of a KLS tour text, or InvalidTour with the
// reason. A closing repeat of the first id is dropped; the ids must be a
// permutation of 1..n, n being the declared dimension or else the id count.
[[nodiscard]] TspResult<std::vector<std::uint64_t>> parse_kls_tour(std::string_view text);

// Reads the whole file (Io on failure, also for text that is not UTF-8) and
// parses it with parse_kls_tour.
[[nodiscard]] TspResult<std::vector<std::uint64_t>> read_tour_file(const std::filesystem::path& path);

// Reads the files in order and appends their tours, built over the metric, to
// `seeds`. The first failing file ends it with its error; `seeds` then keeps
// the tours appended before it.
[[nodiscard]] Result<void, TspError> append_tour_file_seeds(std::span<const std::filesystem::path> paths,
                                                            const Metric& metric, std::vector<Tour>& seeds);

}  // namespace trovane
