// Settings profiles and their resolution: a profile, the request's overrides
// and runtime settings become one ResolvedSettings record (engine
// configuration, adapter and cooperation block, candidate-graph parameters,
// fixed KLS options of cooperation runs, worker counts), or the first failing
// check. Used by the commands, the capabilities document and the pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "candidate_graph/candidate_graph_params.hpp"
#include "common/kls_parameter_record.hpp"
#include "common/result.hpp"
#include "core/adapter_cooperation_settings.hpp"
#include "core/engine_config.hpp"
#include "protocol/request_documents.hpp"
#include "protocol/settings_error.hpp"

namespace trovane {

enum class Profile : std::uint8_t { fast = 0, balanced = 1, heavy = 2 };

// "fast", "balanced" or "heavy".
[[nodiscard]] std::string_view profile_name(Profile profile);

// Trims Unicode white space, lower-cases ASCII letters and accepts the
// profile names and their aliases ("normal", "quality").
[[nodiscard]] std::optional<Profile> parse_profile_name(std::string_view text);

// The runtime settings of a request without a `runtime` member.
[[nodiscard]] RuntimeSettings default_runtime_settings();

struct ResolvedSettings {
    EngineConfig engine;
    KlsParameterRecord cooperation_kls;  // fixed options; its seed is the runtime seed
    std::optional<double> max_seconds;   // as the request gave it
    SolverOverrides overrides;           // copy of the request's overrides
    RuntimeSettings runtime;             // copy of the request's runtime settings
    AdapterCooperationSettings adapter_cooperation;
    CandidateGraphParams candidate_graph;
    std::uint64_t seed_count = 0;
    std::uint64_t run_workers = 1;
    std::uint64_t batch_workers = 1;
    std::uint64_t kls_workers = 0;
    WallTimeScope wall_time_scope = WallTimeScope::search;
    Profile profile = Profile::balanced;
};

// Resolves with the processors available to this process.
[[nodiscard]] Result<ResolvedSettings, SettingsError> resolve_effective_settings(Profile profile,
                                                                                 SolverOverrides const& overrides,
                                                                                 RuntimeSettings const& runtime);

// The same with a given processor count (the worker counts depend on it).
[[nodiscard]] Result<ResolvedSettings, SettingsError> resolve_effective_settings_for(
    Profile profile, SolverOverrides const& overrides, RuntimeSettings const& runtime, std::uint64_t processors);

// "must be between {min} and {max}, got {value}" for `field` when out of range.
[[nodiscard]] Result<void, SettingsError> check_setting_range(std::string_view field, std::uint64_t value,
                                                              std::uint64_t minimum, std::uint64_t maximum);

// Range checks of the cooperation values and of the five step time limits.
[[nodiscard]] Result<void, SettingsError> validate_kls_cooperation_settings(AdapterCooperationSettings const& s);
[[nodiscard]] Result<void, SettingsError> validate_kls_limits(AdapterCooperationSettings const& s);

}  // namespace trovane
