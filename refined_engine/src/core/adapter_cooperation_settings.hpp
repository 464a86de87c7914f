// Resolved values of the `adapter` and `kls_cooperation` settings groups.
// Settings resolution builds it beside the engine configuration; the refined
// engine copies it by value into its search context.
#pragma once

#include <cstdint>

namespace trovane {

// KLS polish modes as the bridge takes them (search modes are stored this way).
inline constexpr std::uint32_t kls_polish_mode_full = 0;
inline constexpr std::uint32_t kls_polish_mode_two_opt = 2;
inline constexpr std::uint32_t kls_polish_mode_three_opt = 3;

// Budget units: a step budget times the dimension, or active nodes directly.
inline constexpr std::uint8_t budget_unit_sweeps = 0;
inline constexpr std::uint8_t budget_unit_active_nodes = 1;

struct AdapterCooperationSettings {
    std::uint64_t guidance_width = 0;
    std::uint64_t generated_move_limit = 0;
    std::uint64_t relocate_segment_limit = 0;
    std::uint64_t adaptive_core_pool_min_dimension = 0;
    std::uint64_t gpx2_min_dimension = 0;
    std::uint64_t learned_edge_overlay_width = 0;
    std::uint64_t advanced_guidance_min_dimension = 0;
    std::uint64_t seed_ms = 0;  // KLS step time limits, milliseconds
    std::uint64_t scout_ms = 0;
    std::uint64_t intensify_ms = 0;
    std::uint64_t kick_ms = 0;
    std::uint64_t final_polish_ms = 0;
    std::uint64_t scout_period = 0;
    std::uint64_t scout_candidate_limit = 0;
    std::uint64_t scout_min_dimension = 0;
    std::uint64_t intensify_period = 0;
    std::uint64_t intensify_candidate_limit = 0;
    std::uint64_t full_stagnation_period = 0;
    std::uint32_t seed_search_mode = kls_polish_mode_full;  // bridge polish mode 0, 2 or 3
    std::uint32_t scout_search_mode = kls_polish_mode_full;
    std::uint32_t intensify_search_mode = kls_polish_mode_full;
    std::uint8_t budget_unit = budget_unit_sweeps;  // 0 sweeps, 1 active_nodes
    bool adaptive_core_pool = false;
    bool gpx2_recombination = false;
};

}  // namespace trovane
