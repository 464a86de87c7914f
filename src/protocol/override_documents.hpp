// The `overrides` tree of a request: groups whose members replace single
// defaults of the chosen profile. Every member is optional (absent = not
// given). The request readers fill these records; settings resolution reads them.
#pragma once

#include <cstdint>
#include <optional>

namespace trovane {

// "sweeps" (a budget times the dimension) or "active_nodes".
enum class BudgetUnit : std::uint8_t { sweeps = 0, active_nodes = 1 };

// KLS search mode as a request names it; resolution stores the bridge's
// polish mode instead (full 0, two_opt 2, three_opt 3).
enum class KlsSearchMode : std::uint8_t { full = 0, two_opt = 1, three_opt = 2 };

struct RefinedOverrides {
    std::optional<std::uint64_t> runs;
    std::optional<std::uint64_t> iterations;
    std::optional<std::uint64_t> no_improvement_limit;
    std::optional<std::uint64_t> beam_width;
    std::optional<std::uint64_t> beam_elite_slots;
    std::optional<std::uint64_t> candidates_per_state;
    std::optional<std::uint64_t> moves_per_candidate;
    std::optional<std::uint64_t> reorder_period;
    std::optional<std::uint64_t> scout_budget;
    std::optional<std::uint64_t> intensify_budget;
    std::optional<std::uint64_t> kick_strength;
    std::optional<double> acceptance_tolerance;
    std::optional<bool> adaptive_acceptance_enabled;
    std::optional<bool> learning_enabled;
    std::optional<std::uint64_t> recombination_candidate_limit;
};

struct AdapterOverrides {
    std::optional<std::uint64_t> guidance_width;
    std::optional<std::uint64_t> generated_move_limit;
    std::optional<std::uint64_t> relocate_segment_limit;
    std::optional<bool> adaptive_core_pool;
    std::optional<std::uint64_t> adaptive_core_pool_min_dimension;
    std::optional<bool> gpx2_recombination;
    std::optional<std::uint64_t> gpx2_min_dimension;
    std::optional<std::uint64_t> learned_edge_overlay_width;
    std::optional<std::uint64_t> advanced_guidance_min_dimension;
};

struct CandidateGraphOverrides {
    std::optional<std::uint64_t> narrow_width;
    std::optional<std::uint64_t> wide_width;
    std::optional<std::uint64_t> nearest_fill_width;
};

// Time limits of the KLS cooperation steps, milliseconds.
struct KlsLimitOverrides {
    std::optional<std::uint64_t> seed_ms;
    std::optional<std::uint64_t> scout_ms;
    std::optional<std::uint64_t> intensify_ms;
    std::optional<std::uint64_t> kick_ms;
    std::optional<std::uint64_t> final_polish_ms;
};

struct KlsCooperationOverrides {
    std::optional<BudgetUnit> budget_unit;
    std::optional<std::uint64_t> anchor_time_limit_ms;  // carried along; nothing is derived from it
    std::optional<KlsSearchMode> seed_search_mode;
    std::optional<KlsSearchMode> scout_search_mode;
    std::optional<std::uint64_t> scout_period;
    std::optional<std::uint64_t> scout_candidate_limit;
    std::optional<std::uint64_t> scout_min_dimension;
    std::optional<KlsSearchMode> intensify_search_mode;
    std::optional<std::uint64_t> intensify_period;
    std::optional<std::uint64_t> intensify_candidate_limit;
    std::optional<std::uint64_t> full_stagnation_period;
    KlsLimitOverrides limits;
};

struct SolverOverrides {
    RefinedOverrides refined;
    AdapterOverrides adapter;
    CandidateGraphOverrides candidate_graph;
    KlsCooperationOverrides kls_cooperation;
};

}  // namespace trovane
