// The `effective_settings` document: the echo of resolved settings written in
// the solve success document, the resolve answer and the capabilities
// document. Built from ResolvedSettings; search modes use codes 0 full,
// 1 two_opt, 2 three_opt here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json_writer.hpp"
#include "protocol/settings.hpp"

namespace trovane {

struct RefinedSettings {
    std::uint64_t runs = 0;
    std::uint64_t iterations = 0;
    std::uint64_t no_improvement_limit = 0;
    std::uint64_t beam_width = 0;
    std::uint64_t beam_elite_slots = 0;
    std::uint64_t candidates_per_state = 0;
    std::uint64_t moves_per_candidate = 0;
    std::uint64_t reorder_period = 0;
    std::uint64_t scout_budget = 0;
    std::uint64_t intensify_budget = 0;
    std::uint64_t kick_strength = 0;
    double acceptance_tolerance = 0.0;
    bool adaptive_acceptance_enabled = false;
    bool learning_enabled = false;
    std::uint64_t recombination_candidate_limit = 0;
};

struct AdapterSettings {
    std::uint64_t guidance_width = 0;
    std::uint64_t generated_move_limit = 0;
    std::uint64_t relocate_segment_limit = 0;
    bool adaptive_core_pool = false;
    std::uint64_t adaptive_core_pool_min_dimension = 0;
    bool gpx2_recombination = false;
    std::uint64_t gpx2_min_dimension = 0;
    std::uint64_t learned_edge_overlay_width = 0;
    std::uint64_t advanced_guidance_min_dimension = 0;
};

struct CandidateGraphSettings {
    std::uint64_t narrow_width = 0;
    std::uint64_t wide_width = 0;
    std::uint64_t nearest_fill_width = 0;
};

struct KlsLimitSettings {  // milliseconds
    std::uint64_t seed_ms = 0;
    std::uint64_t scout_ms = 0;
    std::uint64_t intensify_ms = 0;
    std::uint64_t kick_ms = 0;
    std::uint64_t final_polish_ms = 0;
};

struct KlsCooperationSettings {
    BudgetUnit budget_unit = BudgetUnit::sweeps;
    std::uint8_t seed_search_mode = 0;  // 0 full, 1 two_opt, 2 three_opt
    std::uint8_t scout_search_mode = 0;
    std::uint64_t scout_period = 0;
    std::uint64_t scout_candidate_limit = 0;
    std::uint64_t scout_min_dimension = 0;
    std::uint8_t intensify_search_mode = 0;
    std::uint64_t intensify_period = 0;
    std::uint64_t intensify_candidate_limit = 0;
    std::uint64_t full_stagnation_period = 0;
    KlsLimitSettings limits;
};

struct EffectiveWorkers {
    std::uint64_t run = 0;
    std::uint64_t batch = 0;
    std::uint64_t kls = 0;
};

struct EffectiveRuntime {
    std::uint64_t seed = 0;
    std::uint64_t seed_count = 0;
    std::optional<double> max_seconds;
    WallTimeScope wall_time_scope = WallTimeScope::search;
    EffectiveWorkers workers;
};

struct EffectiveSettings {
    std::string profile;  // canonical profile name
    RefinedSettings refined;
    AdapterSettings adapter;
    CandidateGraphSettings candidate_graph;
    KlsCooperationSettings kls_cooperation;
    EffectiveRuntime runtime;
};

[[nodiscard]] EffectiveSettings build_effective_settings(ResolvedSettings const& resolved);

// Writes the object as the value of the member the writer stands at.
void write_effective_settings(JsonWriter& writer, EffectiveSettings const& settings);

// Writes `name` with "full" (0), "two_opt" (1) or "three_opt" (any other code).
void write_search_mode_field(JsonWriter& writer, std::string_view name, std::uint8_t code);

}  // namespace trovane
