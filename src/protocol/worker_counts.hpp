// Worker counts: the run, batch and KLS worker counts resolved from a
// request's `runtime.workers` and the processors available to the process
// (common/processors.hpp).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "common/processors.hpp"
#include "common/result.hpp"
#include "protocol/request_documents.hpp"
#include "protocol/settings_error.hpp"

namespace trovane {

// An integer is used unchanged (0 only when `zero_allowed`); a text must be
// "auto" in any letter case and yields `auto_value`.
[[nodiscard]] Result<std::uint64_t, SettingsError> parse_worker_value(std::string_view field,
                                                                      WorkerSetting const& setting,
                                                                      std::uint64_t auto_value, bool zero_allowed);

// Run and batch workers for `runs` refined runs on `processors` processors.
[[nodiscard]] Result<std::pair<std::uint64_t, std::uint64_t>, SettingsError> resolve_run_batch_workers(
    WorkerSettings const& workers, std::uint64_t runs, std::uint64_t processors);

// KLS workers once run and batch workers are known.
[[nodiscard]] Result<std::uint64_t, SettingsError> resolve_kls_workers(WorkerSetting const& kls, std::uint64_t run,
                                                                       std::uint64_t batch, std::uint64_t processors);

}  // namespace trovane
