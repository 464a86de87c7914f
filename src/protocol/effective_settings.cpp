/*
 * Turns a ResolvedSettings into the flat EffectiveSettings record and writes that record as one
 * JSON object. build_effective_settings copies the resolved engine config, the adapter cooperation
 * settings, the candidate graph widths and the runtime fields group by group. On the way it
 * translates the budget unit and the three search modes into the record's own codes.
 * write_effective_settings then emits each group as a nested object in a fixed member order.
 * search_mode_code produces the numeric search-mode codes and write_search_mode_field reads them
 * back, so both must agree on 0, 1 and 2.
 */
#include "protocol/effective_settings.hpp"

namespace trovane {

namespace {

// Bridge polish mode (0, 2, 3) to the document's search-mode code (0, 1, 2).
std::uint8_t search_mode_code(std::uint32_t polish_mode) {
    // Only the two named polish-mode constants get their own code. Every other value, including an
    // unknown one, maps to 0 and is therefore written as "full".
    switch (polish_mode) {
        case kls_polish_mode_two_opt: return 1;
        case kls_polish_mode_three_opt: return 2;
        default: return 0;
    }
}

}  // namespace

// Pure copy with no checks, so any value in `resolved` passes through unchanged.
EffectiveSettings build_effective_settings(ResolvedSettings const& resolved) {
    EngineConfig const& e = resolved.engine;
    AdapterCooperationSettings const& ac = resolved.adapter_cooperation;
    EffectiveSettings out;
    // profile_name yields a view. Copying it into a std::string lets the record own its name and
    // outlive `resolved`.
    out.profile = std::string(profile_name(resolved.profile));
    // The braced initialisers are positional, so their order must match the member order of
    // RefinedSettings exactly. Many neighbouring members share the type std::uint64_t, so swapping
    // two arguments still compiles but silently exchanges their values. The same holds for the
    // aggregates built below.
    out.refined = RefinedSettings{e.runs,
                                  e.iterations,
                                  e.no_improvement_limit,
                                  e.beam_width,
                                  e.beam_elite_slots,
                                  e.candidates_per_state,
                                  e.moves_per_candidate,
                                  e.reorder_period,
                                  e.scout_budget,
                                  e.intensify_budget,
                                  e.kick_strength,
                                  e.acceptance_tolerance,
                                  e.adaptive_acceptance_enabled,
                                  e.learning_enabled,
                                  e.recombination_candidate_limit};
    // Positional like the one above: the nine arguments follow the member order of
    // AdapterSettings.
    out.adapter = AdapterSettings{ac.guidance_width,
                                  ac.generated_move_limit,
                                  ac.relocate_segment_limit,
                                  ac.adaptive_core_pool,
                                  ac.adaptive_core_pool_min_dimension,
                                  ac.gpx2_recombination,
                                  ac.gpx2_min_dimension,
                                  ac.learned_edge_overlay_width,
                                  ac.advanced_guidance_min_dimension};
    out.candidate_graph = CandidateGraphSettings{resolved.candidate_graph.narrow_width,
                                                 resolved.candidate_graph.wide_width,
                                                 resolved.candidate_graph.nearest_fill_width};
    // Any budget unit other than budget_unit_active_nodes becomes BudgetUnit::sweeps. Each search
    // mode goes through search_mode_code, so a two-opt polish mode is stored as 1 and a three-opt
    // one as 2.
    out.kls_cooperation = KlsCooperationSettings{
        ac.budget_unit == budget_unit_active_nodes ? BudgetUnit::active_nodes : BudgetUnit::sweeps,
        search_mode_code(ac.seed_search_mode),
        search_mode_code(ac.scout_search_mode),
        ac.scout_period,
        ac.scout_candidate_limit,
        ac.scout_min_dimension,
        search_mode_code(ac.intensify_search_mode),
        ac.intensify_period,
        ac.intensify_candidate_limit,
        ac.full_stagnation_period,
        KlsLimitSettings{ac.seed_ms, ac.scout_ms, ac.intensify_ms, ac.kick_ms, ac.final_polish_ms}};
    // The runtime seed is taken from cooperation_kls, while seed_count, max_seconds and the scope
    // come straight from `resolved`. The three worker counts are regrouped into one
    // EffectiveWorkers.
    out.runtime = EffectiveRuntime{resolved.cooperation_kls.seed, resolved.seed_count, resolved.max_seconds,
                                   resolved.wall_time_scope,
                                   EffectiveWorkers{resolved.run_workers, resolved.batch_workers, resolved.kls_workers}};
    return out;
}

void write_search_mode_field(JsonWriter& writer, std::string_view name, std::uint8_t code) {
    // Relies on search_mode_code producing only 0, 1 or 2, which is what build_effective_settings
    // stores.
    writer.member(name, code == 0 ? "full" : code == 1 ? "two_opt" : "three_opt");
}

// Member order here is fixed and becomes part of the output text. Each nested group is opened with
// key() followed by begin_object() and must be closed with its own end_object(), or the writer's
// nesting falls out of step with the document.
void write_effective_settings(JsonWriter& w, EffectiveSettings const& s) {
    w.begin_object();
    w.member("profile", s.profile);

    RefinedSettings const& r = s.refined;
    w.key("refined");
    w.begin_object();
    w.member_u64("runs", r.runs);
    w.member_u64("iterations", r.iterations);
    w.member_u64("no_improvement_limit", r.no_improvement_limit);
    w.member_u64("beam_width", r.beam_width);
    w.member_u64("beam_elite_slots", r.beam_elite_slots);
    w.member_u64("candidates_per_state", r.candidates_per_state);
    w.member_u64("moves_per_candidate", r.moves_per_candidate);
    w.member_u64("reorder_period", r.reorder_period);
    w.member_u64("scout_budget", r.scout_budget);
    w.member_u64("intensify_budget", r.intensify_budget);
    w.member_u64("kick_strength", r.kick_strength);
    // acceptance_tolerance is the only floating-point member of the refined group, so it alone
    // uses member_f64. The rest are written as unsigned integers or booleans.
    w.member_f64("acceptance_tolerance", r.acceptance_tolerance);
    w.member_bool("adaptive_acceptance_enabled", r.adaptive_acceptance_enabled);
    w.member_bool("learning_enabled", r.learning_enabled);
    w.member_u64("recombination_candidate_limit", r.recombination_candidate_limit);
    w.end_object();

    AdapterSettings const& a = s.adapter;
    w.key("adapter");
    w.begin_object();
    w.member_u64("guidance_width", a.guidance_width);
    w.member_u64("generated_move_limit", a.generated_move_limit);
    w.member_u64("relocate_segment_limit", a.relocate_segment_limit);
    w.member_bool("adaptive_core_pool", a.adaptive_core_pool);
    w.member_u64("adaptive_core_pool_min_dimension", a.adaptive_core_pool_min_dimension);
    w.member_bool("gpx2_recombination", a.gpx2_recombination);
    w.member_u64("gpx2_min_dimension", a.gpx2_min_dimension);
    w.member_u64("learned_edge_overlay_width", a.learned_edge_overlay_width);
    w.member_u64("advanced_guidance_min_dimension", a.advanced_guidance_min_dimension);
    w.end_object();

    w.key("candidate_graph");
    w.begin_object();
    w.member_u64("narrow_width", s.candidate_graph.narrow_width);
    w.member_u64("wide_width", s.candidate_graph.wide_width);
    w.member_u64("nearest_fill_width", s.candidate_graph.nearest_fill_width);
    w.end_object();

    KlsCooperationSettings const& k = s.kls_cooperation;
    w.key("kls_cooperation");
    w.begin_object();
    // The budget unit is written as text, and any value other than active_nodes appears as
    // "sweeps".
    w.member("budget_unit", k.budget_unit == BudgetUnit::active_nodes ? "active_nodes" : "sweeps");
    write_search_mode_field(w, "seed_search_mode", k.seed_search_mode);
    write_search_mode_field(w, "scout_search_mode", k.scout_search_mode);
    w.member_u64("scout_period", k.scout_period);
    w.member_u64("scout_candidate_limit", k.scout_candidate_limit);
    w.member_u64("scout_min_dimension", k.scout_min_dimension);
    write_search_mode_field(w, "intensify_search_mode", k.intensify_search_mode);
    w.member_u64("intensify_period", k.intensify_period);
    w.member_u64("intensify_candidate_limit", k.intensify_candidate_limit);
    w.member_u64("full_stagnation_period", k.full_stagnation_period);
    // limits nests inside kls_cooperation, so two end_object() calls follow it: the first closes
    // limits, the second kls_cooperation.
    w.key("limits");
    w.begin_object();
    w.member_u64("seed_ms", k.limits.seed_ms);
    w.member_u64("scout_ms", k.limits.scout_ms);
    w.member_u64("intensify_ms", k.limits.intensify_ms);
    w.member_u64("kick_ms", k.limits.kick_ms);
    w.member_u64("final_polish_ms", k.limits.final_polish_ms);
    w.end_object();
    w.end_object();

    EffectiveRuntime const& rt = s.runtime;
    w.key("runtime");
    w.begin_object();
    w.member_u64("seed", rt.seed);
    w.member_u64("seed_count", rt.seed_count);
    // max_seconds is passed to member_opt_f64 as the optional itself, without being unwrapped.
    w.member_opt_f64("max_seconds", rt.max_seconds);
    // Any scope other than WallTimeScope::solve is written as "search".
    w.member("wall_time_scope", rt.wall_time_scope == WallTimeScope::solve ? "solve" : "search");
    w.key("workers");
    w.begin_object();
    w.member_u64("run", rt.workers.run);
    w.member_u64("batch", rt.workers.batch);
    w.member_u64("kls", rt.workers.kls);
    w.end_object();
    w.end_object();

    // Closes the outer object opened at the top, after the five nested groups have each closed
    // their own.
    w.end_object();
}

}  // namespace trovane
