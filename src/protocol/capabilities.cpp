/*
 * Describes which solver settings exist and what each profile resolves them to.
 * describe_capabilities_for resolves the fast, balanced and heavy profiles with empty overrides
 * and the default runtime settings for a given processor count. It then attaches the descriptor
 * table from setting_descriptors. write_capabilities turns the result into a nested JSON object
 * whose fields array keeps the table's order. The row helpers fix the constant columns of a
 * descriptor, so the table lists only what varies.
 */
#include "protocol/capabilities.hpp"

#include "protocol/worker_counts.hpp"

namespace trovane {

namespace {

// 2^64: one above the largest value an unsigned 64-bit setting can hold.
constexpr double unbounded = 18446744073709551616.0;
// Smallest positive normal double: the smallest accepted wall-clock budget.
constexpr double smallest_budget = 2.2250738585072014e-308;

// Integer rows are not basic and carry no unit unless one is given. The largest uint64 as a double
// already rounds to 2^64, so unbounded covers the whole unsigned range.
FieldDescriptor integer_row(std::string_view path, std::string_view group, double minimum, double maximum,
                            bool basic = false, std::optional<std::string_view> unit = std::nullopt) {
    return FieldDescriptor{path, group, "integer", minimum, maximum, {}, unit, basic};
}

// Boolean rows have neither bounds, enum values nor a unit, and are never basic.
FieldDescriptor boolean_row(std::string_view path, std::string_view group) {
    return FieldDescriptor{path, group, "boolean", std::nullopt, std::nullopt, {}, std::nullopt, false};
}

// names become enum_values, the only strings the setting accepts; enum rows are never basic and
// have no bounds.
FieldDescriptor enum_row(std::string_view path, std::string_view group, std::vector<std::string_view> names) {
    return FieldDescriptor{path, group, "enum", std::nullopt, std::nullopt, std::move(names), std::nullopt, false};
}

// Worker-count rows always sit in the runtime group with unit "workers" and no maximum. "auto" is
// the one accepted string beside a number from minimum up, so the kls count may be 0 while run and
// batch need at least 1.
FieldDescriptor worker_row(std::string_view path, std::string_view value_type, double minimum) {
    return FieldDescriptor{path, "runtime", value_type, minimum, std::nullopt, {"auto"}, "workers", true};
}

}  // namespace

std::vector<FieldDescriptor> setting_descriptors() {
    // The three search modes shared by the seed, scout and intensify mode rows.
    std::vector<std::string_view> const modes{"full", "two_opt", "three_opt"};
    constexpr std::string_view core = "core";
    constexpr std::string_view adapter = "adapter";
    constexpr std::string_view graph = "candidate_graph";
    constexpr std::string_view kls = "kls_cooperation";
    constexpr std::string_view ms = "milliseconds";
    // Positional FieldDescriptor fields run path, group, value type, minimum, maximum, enum
    // values, unit, basic. The JSON fields array keeps this row order. 600000 ms is ten minutes
    // and 86400 seconds is one day.
    return {
        enum_row("overrides.kls_cooperation.budget_unit", kls, {"sweeps", "active_nodes"}),
        integer_row("overrides.refined.runs", core, 1, 64, true),
        integer_row("overrides.refined.iterations", core, 1, 200000, true),
        integer_row("overrides.refined.no_improvement_limit", core, 1, 200000, true),
        integer_row("overrides.refined.beam_width", core, 1, 64, true),
        integer_row("overrides.refined.beam_elite_slots", core, 0, 63),
        integer_row("overrides.refined.candidates_per_state", core, 1, 128, true),
        integer_row("overrides.refined.moves_per_candidate", core, 1, 128),
        integer_row("overrides.refined.reorder_period", core, 1, 200000),
        integer_row("overrides.refined.scout_budget", core, 1, 1000000),
        integer_row("overrides.refined.intensify_budget", core, 1, 1000000),
        integer_row("overrides.refined.kick_strength", core, 1, 128),
        FieldDescriptor{"overrides.refined.acceptance_tolerance", core, "number", 0.0, 0.5, {}, std::nullopt, true},
        boolean_row("overrides.refined.adaptive_acceptance_enabled", core),
        boolean_row("overrides.refined.learning_enabled", core),
        integer_row("overrides.refined.recombination_candidate_limit", core, 0, 128),
        integer_row("overrides.adapter.guidance_width", adapter, 1, 512),
        integer_row("overrides.adapter.generated_move_limit", adapter, 1, 4096),
        integer_row("overrides.adapter.relocate_segment_limit", adapter, 1, 512),
        boolean_row("overrides.adapter.adaptive_core_pool", adapter),
        integer_row("overrides.adapter.adaptive_core_pool_min_dimension", adapter, 3, unbounded),
        boolean_row("overrides.adapter.gpx2_recombination", adapter),
        integer_row("overrides.adapter.gpx2_min_dimension", adapter, 3, unbounded),
        integer_row("overrides.adapter.learned_edge_overlay_width", adapter, 0, 512),
        integer_row("overrides.adapter.advanced_guidance_min_dimension", adapter, 3, unbounded),
        integer_row("overrides.candidate_graph.narrow_width", graph, 1, 512),
        integer_row("overrides.candidate_graph.wide_width", graph, 1, 512),
        integer_row("overrides.candidate_graph.nearest_fill_width", graph, 0, 512),
        enum_row("overrides.kls_cooperation.seed_search_mode", kls, modes),
        enum_row("overrides.kls_cooperation.scout_search_mode", kls, modes),
        integer_row("overrides.kls_cooperation.scout_period", kls, 0, 1000000),
        integer_row("overrides.kls_cooperation.scout_candidate_limit", kls, 0, 128),
        integer_row("overrides.kls_cooperation.scout_min_dimension", kls, 3, unbounded),
        enum_row("overrides.kls_cooperation.intensify_search_mode", kls, modes),
        integer_row("overrides.kls_cooperation.intensify_period", kls, 0, 1000000),
        integer_row("overrides.kls_cooperation.intensify_candidate_limit", kls, 0, 128),
        integer_row("overrides.kls_cooperation.full_stagnation_period", kls, 0, 1000000),
        integer_row("overrides.kls_cooperation.limits.seed_ms", kls, 1, 600000, false, ms),
        integer_row("overrides.kls_cooperation.limits.scout_ms", kls, 1, 600000, false, ms),
        integer_row("overrides.kls_cooperation.limits.intensify_ms", kls, 1, 600000, false, ms),
        integer_row("overrides.kls_cooperation.limits.kick_ms", kls, 1, 600000, false, ms),
        integer_row("overrides.kls_cooperation.limits.final_polish_ms", kls, 1, 600000, false, ms),
        integer_row("runtime.seed", "runtime", 0, unbounded, true),
        FieldDescriptor{"runtime.seed_count", "runtime", "integer_or_null", 0.0, 1024.0, {}, std::nullopt, true},
        FieldDescriptor{"runtime.max_seconds", "runtime", "number_or_null", smallest_budget, 86400.0, {}, "seconds",
                        true},
        enum_row("runtime.wall_time_scope", "runtime", {"search", "solve"}),
        worker_row("runtime.workers.run", "auto_or_positive_integer", 1),
        worker_row("runtime.workers.batch", "auto_or_positive_integer", 1),
        worker_row("runtime.workers.kls", "auto_or_non_negative_integer", 0),
    };
}

// Resolves against the processor count of this machine.
Result<Capabilities, ProtocolError> describe_capabilities() {
    return describe_capabilities_for(available_processors());
}

Result<Capabilities, ProtocolError> describe_capabilities_for(std::uint64_t processors) {
    Capabilities out;
    // Any profile that fails to resolve ends the whole description with that error converted to a
    // protocol error; no partial result is returned.
    for (Profile const profile : {Profile::fast, Profile::balanced, Profile::heavy}) {
        auto resolved =
            resolve_effective_settings_for(profile, SolverOverrides{}, default_runtime_settings(), processors);
        if (!resolved) return fail(settings_protocol_error(resolved.error()));
        out.capabilities.profiles.emplace(std::string(profile_name(profile)), build_effective_settings(*resolved));
    }
    // A count of 0 is reported as 1, but the resolution above received the 0 unchanged.
    out.capabilities.available_processors = processors == 0 ? 1 : processors;
    out.capabilities.fields = setting_descriptors();
    return out;
}

// The top level carries schema_version, status, engine_version and settings_schema_version. It is
// followed by a capabilities object with its own schema_version, the processor count, the profiles
// keyed by name and the fields array.
void write_capabilities(JsonWriter& w, Capabilities const& c) {
    w.begin_object();
    w.member_u64("schema_version", c.schema_version);
    w.member("status", c.status);
    w.member("engine_version", c.engine_version);
    w.member_u64("settings_schema_version", c.settings_schema_version);
    w.key("capabilities");
    w.begin_object();
    w.member_u64("schema_version", c.capabilities.schema_version);
    w.member_u64("available_processors", c.capabilities.available_processors);
    w.key("profiles");
    w.begin_object();
    // Profiles are written in the iteration order of their container.
    for (auto const& [name, settings] : c.capabilities.profiles) {
        w.key(name);
        write_effective_settings(w, settings);
    }
    w.end_object();
    w.key("fields");
    w.begin_array();
    for (FieldDescriptor const& f : c.capabilities.fields) {
        w.begin_object();
        w.member("path", f.path);
        w.member("group", f.group);
        w.member("value_type", f.value_type);
        w.member_opt_f64("minimum", f.minimum);
        w.member_opt_f64("maximum", f.maximum);
        // enum_values is always written, as an empty array for non-enum rows.
        w.key("enum_values");
        w.begin_array();
        for (std::string_view name : f.enum_values) w.string_value(name);
        w.end_array();
        w.key("unit");
        // unit is written as an explicit null when the row has none.
        if (f.unit) w.string_value(*f.unit); else w.null_value();
        w.member_bool("basic", f.basic);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    w.end_object();
}

}  // namespace trovane
