/*
 * Merges a profile's defaults with a request's overrides and runtime settings into one
 * ResolvedSettings record, checking every merged value along the way.
 * resolve_effective_settings_for works in stages: runtime budget, engine values, adapter and
 * cooperation values, candidate-graph widths, worker counts, fixed engine constants, and the fixed
 * KLS record with the echoed request. A Checks object keeps only the first failing check. Each
 * stage returns that error before the next stage starts, so a request sees exactly one error, the
 * earliest in this order. Profile names are matched after trimming Unicode white space with a
 * small UTF-8 decoder.
 */
#include "protocol/settings.hpp"

#include <array>
#include <cmath>
#include <string>

#include "protocol/worker_counts.hpp"

namespace trovane {

namespace {

// Used as the open upper bound of the minimum-dimension checks, which therefore only enforce a
// floor of 3.
constexpr std::uint64_t u64_max = UINT64_MAX;
// Upper bound for runtime.max_seconds in seconds, inclusive.
constexpr double max_seconds_limit = 86400.0;

// Default values of one profile (settings a request may override, plus the
// profile-dependent engine value `structure_key_width`).
struct ProfileDefaults {
    // profile_defaults fills these members by position, so their order must match each row of that
    // table; moving a member silently shifts every value after it.
    std::uint64_t runs, iterations, no_improvement_limit, beam_width, beam_elite_slots, candidates_per_state,
        moves_per_candidate, reorder_period, scout_budget, intensify_budget, kick_strength;
    double acceptance_tolerance;
    bool adaptive_acceptance_enabled, learning_enabled;
    std::uint64_t recombination_candidate_limit;
    std::uint64_t guidance_width, generated_move_limit, relocate_segment_limit;
    bool adaptive_core_pool;
    std::uint64_t adaptive_core_pool_min_dimension;
    bool gpx2_recombination;
    std::uint64_t gpx2_min_dimension, learned_edge_overlay_width, advanced_guidance_min_dimension;
    BudgetUnit budget_unit;
    KlsSearchMode seed_search_mode, scout_search_mode;
    std::uint64_t scout_period, scout_candidate_limit, scout_min_dimension;
    KlsSearchMode intensify_search_mode;
    std::uint64_t intensify_period, intensify_candidate_limit, full_stagnation_period;
    std::uint64_t seed_ms, scout_ms, intensify_ms, kick_ms, final_polish_ms;
    std::uint64_t narrow_width, wide_width, nearest_fill_width;
    std::uint64_t seed_count;
    std::uint64_t structure_key_width;
};

using M = KlsSearchMode;
// Indexed by the Profile value, so rows must stay in enum order: fast, balanced, heavy. Reading
// the balanced row by position gives runs 4, iterations 128, no_improvement_limit 24, and so on,
// down to seed_count 7 and structure_key_width 32.
constexpr std::array<ProfileDefaults, 3> profile_defaults{{
    // fast
    {1, 24, 8, 2, 1, 3, 3, 1, 32, 128, 1, 0.025, true, false, 1,
     12, 12, 1, true, 256, true, 256, 4, 256,
     BudgetUnit::sweeps, M::two_opt, M::two_opt, 0, 1, 256, M::two_opt, 8, 1, 12,
     15, 5, 60, 25, 500,
     5, 12, 6, 1, 12},
    // balanced
    {4, 128, 24, 4, 1, 7, 6, 1, 256, 2000, 2, 0.025, true, true, 2,
     32, 48, 2, true, 256, true, 256, 8, 256,
     BudgetUnit::sweeps, M::three_opt, M::two_opt, 0, 1, 256, M::three_opt, 16, 4, 12,
     50, 20, 250, 100, 2000,
     5, 32, 16, 7, 32},
    // heavy
    {11, 160, 24, 6, 1, 8, 6, 1, 256, 2000, 2, 0.025, true, true, 2,
     32, 48, 2, true, 256, true, 256, 16, 256,
     BudgetUnit::sweeps, M::three_opt, M::two_opt, 0, 2, 256, M::three_opt, 16, 4, 12,
     150, 20, 750, 300, 5000,
     5, 32, 16, 7, 32},
}};

// One accepted spelling of a profile name, already lower-case.
struct ProfileNameEntry {
    std::string_view text;
    Profile profile;
};
// Several spellings can share a profile: "normal" resolves to balanced and "quality" to heavy.
constexpr std::array<ProfileNameEntry, 5> profile_names{{
    {"fast", Profile::fast},
    {"balanced", Profile::balanced},
    {"normal", Profile::balanced},
    {"heavy", Profile::heavy},
    {"quality", Profile::heavy},
}};

// The bridge's polish mode for a search mode.
std::uint32_t polish_mode(KlsSearchMode mode) {
    // Every enumerator has a case; the return after the switch is reached only for a value outside
    // the three enumerators.
    switch (mode) {
        case KlsSearchMode::full: return kls_polish_mode_full;
        case KlsSearchMode::two_opt: return kls_polish_mode_two_opt;
        case KlsSearchMode::three_opt: return kls_polish_mode_three_opt;
    }
    return kls_polish_mode_full;
}

// The code points with the Unicode White_Space property, ASCII tab to carriage return and space
// included.
bool is_unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
std::size_t utf8_length(unsigned char lead) {
    // Thresholds on the lead byte alone. Continuation bytes 0x80 to 0xBF and ASCII both give 1;
    // for example 0xE3 gives 3.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Keeps the payload bits of the lead (mask 0x7F >> len: 0x1F, 0x0F or 0x07) and appends six bits
// per following byte. Those bytes are not checked to be continuation bytes, and the caller must
// ensure i + len fits. Example: E3 80 80 gives 3, then 0xC0, then 0x3000.
std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t len) {
    auto const lead = static_cast<unsigned char>(text[i]);
    if (len == 1) return lead;
    std::uint32_t cp = lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return cp;
}

// Returns a view into `text`, so the caller must copy it before `text` goes away;
// parse_profile_name does so at once.
std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t const len = utf8_length(static_cast<unsigned char>(text[begin]));
        // A sequence cut off by the end of the text stops the forward pass, just as a non-space
        // character does.
        if (begin + len > text.size() || !is_unicode_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    // Backward pass. It steps back over continuation bytes to find a lead byte, never crossing
    // `begin`.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t const len = end - start;
        // A lead byte whose encoded length disagrees with the bytes actually found is treated as a
        // non-space and ends trimming, so a malformed tail stays in the result.
        if (utf8_length(static_cast<unsigned char>(text[start])) != len || !is_unicode_space(decode_at(text, start, len))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Prints all three numbers as unsigned decimals, for example "must be between 1 and 64, got 65".
SettingsError range_error(std::string_view field, std::uint64_t minimum, std::uint64_t maximum, std::uint64_t value) {
    return SettingsError{std::string(field), "must be between " + std::to_string(minimum) + " and " +
                                                 std::to_string(maximum) + ", got " + std::to_string(value)};
}

// Runs range checks in order; the first failure is kept.
class Checks {
public:
    // Inclusive on both ends. Once an error is stored, later calls do nothing, so the error
    // reported is the first one in call order.
    void range(std::string_view field, std::uint64_t value, std::uint64_t minimum, std::uint64_t maximum) {
        if (!error_ && (value < minimum || value > maximum)) error_ = range_error(field, minimum, maximum, value);
    }
    // For checks that are not plain ranges, such as comparisons between two merged values.
    void fail_if(bool failed, std::string_view field, std::string message) {
        if (!error_ && failed) error_ = SettingsError{std::string(field), std::move(message)};
    }
    // Returns a reference so callers can move the stored error into their failure result.
    [[nodiscard]] std::optional<SettingsError>& error() { return error_; }

private:
    std::optional<SettingsError> error_;
};

// The request's value wins whenever present. For the bool settings, an explicit false therefore
// overrides a profile default of true.
template <class T>
T given_or(std::optional<T> const& given, T fallback) {
    return given ? *given : fallback;
}

}  // namespace

// "balanced" is returned only for a value outside the enumerators.
std::string_view profile_name(Profile profile) {
    switch (profile) {
        case Profile::fast: return "fast";
        case Profile::balanced: return "balanced";
        case Profile::heavy: return "heavy";
    }
    return "balanced";
}

std::optional<Profile> parse_profile_name(std::string_view text) {
    std::string lowered(trim_unicode_space(text));
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (auto const& entry : profile_names) {
        if (entry.text == lowered) return entry.profile;
    }
    return std::nullopt;
}

// A value-initialized record; what it holds depends on RuntimeSettings' own member initializers.
RuntimeSettings default_runtime_settings() { return RuntimeSettings{}; }

// Standalone form of Checks::range, with the same inclusive bounds and the same message.
Result<void, SettingsError> check_setting_range(std::string_view field, std::uint64_t value, std::uint64_t minimum,
                                                std::uint64_t maximum) {
    if (value < minimum || value > maximum) return fail(range_error(field, minimum, maximum, value));
    return {};
}

// Periods may be 0 to 1000000, candidate limits 0 to 128, and scout_min_dimension must be at least
// 3. Checks run in the order written.
Result<void, SettingsError> validate_kls_cooperation_settings(AdapterCooperationSettings const& s) {
    Checks checks;
    checks.range("overrides.kls_cooperation.scout_period", s.scout_period, 0, 1000000);
    checks.range("overrides.kls_cooperation.scout_candidate_limit", s.scout_candidate_limit, 0, 128);
    checks.range("overrides.kls_cooperation.scout_min_dimension", s.scout_min_dimension, 3, u64_max);
    checks.range("overrides.kls_cooperation.intensify_period", s.intensify_period, 0, 1000000);
    checks.range("overrides.kls_cooperation.intensify_candidate_limit", s.intensify_candidate_limit, 0, 128);
    checks.range("overrides.kls_cooperation.full_stagnation_period", s.full_stagnation_period, 0, 1000000);
    if (checks.error()) return fail(std::move(*checks.error()));
    return {};
}

// All five step limits must be 1 to 600000 ms, so a zero limit is rejected.
Result<void, SettingsError> validate_kls_limits(AdapterCooperationSettings const& s) {
    Checks checks;
    checks.range("overrides.kls_cooperation.limits.seed_ms", s.seed_ms, 1, 600000);
    checks.range("overrides.kls_cooperation.limits.scout_ms", s.scout_ms, 1, 600000);
    checks.range("overrides.kls_cooperation.limits.intensify_ms", s.intensify_ms, 1, 600000);
    checks.range("overrides.kls_cooperation.limits.kick_ms", s.kick_ms, 1, 600000);
    checks.range("overrides.kls_cooperation.limits.final_polish_ms", s.final_polish_ms, 1, 600000);
    if (checks.error()) return fail(std::move(*checks.error()));
    return {};
}

Result<ResolvedSettings, SettingsError> resolve_effective_settings(Profile profile, SolverOverrides const& overrides,
                                                                   RuntimeSettings const& runtime) {
    // Delegates with the live processor count; tests can call resolve_effective_settings_for with
    // a fixed count instead.
    return resolve_effective_settings_for(profile, overrides, runtime, available_processors());
}

Result<ResolvedSettings, SettingsError> resolve_effective_settings_for(Profile profile,
                                                                       SolverOverrides const& overrides,
                                                                       RuntimeSettings const& runtime,
                                                                       std::uint64_t processors) {
    // Profile's underlying values 0 to 2 index the defaults table directly.
    ProfileDefaults const& d = profile_defaults[static_cast<std::size_t>(profile)];
    Checks checks;

    // 1-2: runtime budget and seed count.
    if (runtime.max_seconds) {
        double const s = *runtime.max_seconds;
        // isfinite rejects NaN and infinities. Zero is excluded and exactly 86400 is accepted.
        checks.fail_if(!std::isfinite(s) || s <= 0.0 || s > max_seconds_limit, "runtime.max_seconds",
                       "must be a finite number in (0, 86400]");
    }
    // A seed count of 0 is within range.
    if (runtime.seed_count) checks.range("runtime.seed_count", *runtime.seed_count, 0, 1024);
    if (checks.error()) return fail(std::move(*checks.error()));

    // 3: refined engine values.
    RefinedOverrides const& r = overrides.refined;
    ResolvedSettings out;
    EngineConfig& e = out.engine;
    e.runs = given_or(r.runs, d.runs);
    e.iterations = given_or(r.iterations, d.iterations);
    e.no_improvement_limit = given_or(r.no_improvement_limit, d.no_improvement_limit);
    e.beam_width = given_or(r.beam_width, d.beam_width);
    e.beam_elite_slots = given_or(r.beam_elite_slots, d.beam_elite_slots);
    e.candidates_per_state = given_or(r.candidates_per_state, d.candidates_per_state);
    e.moves_per_candidate = given_or(r.moves_per_candidate, d.moves_per_candidate);
    e.reorder_period = given_or(r.reorder_period, d.reorder_period);
    e.scout_budget = given_or(r.scout_budget, d.scout_budget);
    e.intensify_budget = given_or(r.intensify_budget, d.intensify_budget);
    e.kick_strength = given_or(r.kick_strength, d.kick_strength);
    e.acceptance_tolerance = given_or(r.acceptance_tolerance, d.acceptance_tolerance);
    e.adaptive_acceptance_enabled = given_or(r.adaptive_acceptance_enabled, d.adaptive_acceptance_enabled);
    e.learning_enabled = given_or(r.learning_enabled, d.learning_enabled);
    e.recombination_candidate_limit = given_or(r.recombination_candidate_limit, d.recombination_candidate_limit);
    // Checks apply to the merged values, so a profile default is checked too. Field names always
    // use the override path, even when the value came from the profile.
    checks.range("overrides.refined.runs", e.runs, 1, 64);
    checks.range("overrides.refined.iterations", e.iterations, 1, 200000);
    // The upper bound is the merged iteration count. With the fast profile (no_improvement_limit
    // 8), an iterations override of 5 fails here and names no_improvement_limit, not iterations.
    checks.range("overrides.refined.no_improvement_limit", e.no_improvement_limit, 1, e.iterations);
    checks.range("overrides.refined.beam_width", e.beam_width, 1, 64);
    // Strictly smaller. With beam_width 1, only 0 elite slots pass; the message does not give a
    // numeric range.
    checks.fail_if(e.beam_elite_slots >= e.beam_width, "overrides.refined.beam_elite_slots",
                   "must be smaller than beam_width");
    checks.range("overrides.refined.candidates_per_state", e.candidates_per_state, 1, 128);
    checks.range("overrides.refined.moves_per_candidate", e.moves_per_candidate, 1, 128);
    checks.range("overrides.refined.reorder_period", e.reorder_period, 1, 200000);
    checks.range("overrides.refined.scout_budget", e.scout_budget, 1, 1000000);
    checks.range("overrides.refined.intensify_budget", e.intensify_budget, 1, 1000000);
    checks.range("overrides.refined.kick_strength", e.kick_strength, 1, 128);
    double const tolerance = e.acceptance_tolerance;
    checks.fail_if(!std::isfinite(tolerance) || tolerance < 0.0 || tolerance > 0.5,
                   "overrides.refined.acceptance_tolerance", "must be a finite number between 0.0 and 0.5");
    checks.range("overrides.refined.recombination_candidate_limit", e.recombination_candidate_limit, 0, 128);
    // Engine errors stop the merge before any adapter value is read.
    if (checks.error()) return fail(std::move(*checks.error()));

    // 4: adapter and KLS cooperation values.
    AdapterOverrides const& a = overrides.adapter;
    KlsCooperationOverrides const& k = overrides.kls_cooperation;
    AdapterCooperationSettings& ac = out.adapter_cooperation;
    ac.guidance_width = given_or(a.guidance_width, d.guidance_width);
    ac.generated_move_limit = given_or(a.generated_move_limit, d.generated_move_limit);
    ac.relocate_segment_limit = given_or(a.relocate_segment_limit, d.relocate_segment_limit);
    ac.adaptive_core_pool_min_dimension = given_or(a.adaptive_core_pool_min_dimension, d.adaptive_core_pool_min_dimension);
    ac.gpx2_min_dimension = given_or(a.gpx2_min_dimension, d.gpx2_min_dimension);
    ac.learned_edge_overlay_width = given_or(a.learned_edge_overlay_width, d.learned_edge_overlay_width);
    ac.advanced_guidance_min_dimension = given_or(a.advanced_guidance_min_dimension, d.advanced_guidance_min_dimension);
    ac.seed_ms = given_or(k.limits.seed_ms, d.seed_ms);
    ac.scout_ms = given_or(k.limits.scout_ms, d.scout_ms);
    ac.intensify_ms = given_or(k.limits.intensify_ms, d.intensify_ms);
    ac.kick_ms = given_or(k.limits.kick_ms, d.kick_ms);
    ac.final_polish_ms = given_or(k.limits.final_polish_ms, d.final_polish_ms);
    ac.scout_period = given_or(k.scout_period, d.scout_period);
    ac.scout_candidate_limit = given_or(k.scout_candidate_limit, d.scout_candidate_limit);
    ac.scout_min_dimension = given_or(k.scout_min_dimension, d.scout_min_dimension);
    ac.intensify_period = given_or(k.intensify_period, d.intensify_period);
    ac.intensify_candidate_limit = given_or(k.intensify_candidate_limit, d.intensify_candidate_limit);
    ac.full_stagnation_period = given_or(k.full_stagnation_period, d.full_stagnation_period);
    // Search modes are stored as the bridge's polish-mode codes, and budget_unit as its underlying
    // byte, not as enums.
    ac.seed_search_mode = polish_mode(given_or(k.seed_search_mode, d.seed_search_mode));
    ac.scout_search_mode = polish_mode(given_or(k.scout_search_mode, d.scout_search_mode));
    ac.intensify_search_mode = polish_mode(given_or(k.intensify_search_mode, d.intensify_search_mode));
    ac.budget_unit = static_cast<std::uint8_t>(given_or(k.budget_unit, d.budget_unit));
    ac.adaptive_core_pool = given_or(a.adaptive_core_pool, d.adaptive_core_pool);
    ac.gpx2_recombination = given_or(a.gpx2_recombination, d.gpx2_recombination);
    checks.range("overrides.adapter.guidance_width", ac.guidance_width, 1, 512);
    checks.range("overrides.adapter.generated_move_limit", ac.generated_move_limit, 1, 4096);
    checks.range("overrides.adapter.relocate_segment_limit", ac.relocate_segment_limit, 1, 512);
    checks.range("overrides.adapter.learned_edge_overlay_width", ac.learned_edge_overlay_width, 0, 512);
    checks.range("overrides.adapter.gpx2_min_dimension", ac.gpx2_min_dimension, 3, u64_max);
    checks.range("overrides.adapter.advanced_guidance_min_dimension", ac.advanced_guidance_min_dimension, 3, u64_max);
    checks.range("overrides.adapter.adaptive_core_pool_min_dimension", ac.adaptive_core_pool_min_dimension, 3,
                 u64_max);
    // The adapter range checks report first, then the cooperation ranges, then the step time
    // limits, each returning its first failure.
    if (checks.error()) return fail(std::move(*checks.error()));
    if (auto ok = validate_kls_cooperation_settings(ac); !ok) return fail(std::move(ok.error()));
    if (auto ok = validate_kls_limits(ac); !ok) return fail(std::move(ok.error()));

    // 5: candidate graph widths.
    CandidateGraphOverrides const& g = overrides.candidate_graph;
    CandidateGraphParams& cg = out.candidate_graph;
    cg.narrow_width = given_or(g.narrow_width, d.narrow_width);
    cg.wide_width = given_or(g.wide_width, d.wide_width);
    cg.nearest_fill_width = given_or(g.nearest_fill_width, d.nearest_fill_width);
    // These two parameters are fixed; no override reaches them.
    cg.exact_fill_limit = 5000;  // `exact_fill_max_dimension`
    cg.include_dad_edges = 1;
    checks.range("overrides.candidate_graph.narrow_width", cg.narrow_width, 1, 512);
    checks.range("overrides.candidate_graph.wide_width", cg.wide_width, 1, 512);
    checks.range("overrides.candidate_graph.nearest_fill_width", cg.nearest_fill_width, 0, 512);
    // Width order rule: narrow <= wide, and nearest_fill <= wide. The fast defaults 5, 12 and 6
    // pass; a wide_width override of 4 with the default narrow 5 fails with the wide_width
    // message.
    checks.fail_if(cg.wide_width < cg.narrow_width, "overrides.candidate_graph.wide_width",
                   "must be greater than or equal to narrow_width");
    checks.fail_if(cg.nearest_fill_width > cg.wide_width, "overrides.candidate_graph.nearest_fill_width",
                   "must not exceed wide_width");
    if (checks.error()) return fail(std::move(*checks.error()));

    // 6: worker counts.
    std::uint64_t const p = processors == 0 ? 1 : processors;
    // The run and batch worker split depends on the merged run count and the processor count. Its
    // error is returned unchanged.
    auto run_batch = resolve_run_batch_workers(runtime.workers, e.runs, p);
    if (!run_batch) return fail(std::move(run_batch.error()));
    auto const [run_workers, batch_workers] = *run_batch;
    // KLS workers are resolved only after the run and batch counts are known, because their
    // resolution takes both.
    auto kls_workers = resolve_kls_workers(runtime.workers.kls, run_workers, batch_workers, p);
    if (!kls_workers) return fail(std::move(kls_workers.error()));

    // 7: parallelism, time limit, seed; the remaining engine values are fixed.
    e.evaluation_limit.reset();
    e.work_limit.reset();
    e.optional_maps.reset();  // `inherited_tables`
    e.workers = RunBatchWorkers::from_counts(run_workers, batch_workers);  // `parallelism`
    if (runtime.max_seconds) {  // `time_limit`
        // Splits the budget into whole seconds and rounded nanoseconds. Rounding can reach 1e9:
        // for 2.9999999999, whole is 2, the fraction times 1e9 rounds to 1000000000, and the carry
        // gives 3 s and 0 ns.
        double const whole = std::floor(*runtime.max_seconds);
        auto nanos = static_cast<std::uint64_t>(std::llround((*runtime.max_seconds - whole) * 1e9));
        auto seconds = static_cast<std::uint64_t>(whole);
        if (nanos >= 1000000000) {
            ++seconds;
            nanos -= 1000000000;
        }
        e.max_seconds = WallDuration{seconds, static_cast<std::uint32_t>(nanos)};
    } else {
        e.max_seconds.reset();
    }
    // The only value from here on that depends on the profile; the assignments after it are
    // constants.
    e.structure_key_width = d.structure_key_width;
    e.scout_branch_threshold = 3;          // `recombination_group_size`
    e.escalation_cap = 4;
    e.restart_escalation = 3;              // `restart_threshold`
    e.lockstep_iterations = 8;             // `round_iterations`
    e.diversification_jitter = 1;          // `diversify_jitter`
    e.tuning_b = 8;
    e.learning_snapshot_limit = 8;         // `batch_snapshot_period`
    e.tuning_c = 0;
    e.learning_refresh_period_floor = 0;   // `learning_refresh_period`
    e.tuning_d = 1;
    e.tuning_e = 1;
    e.tuning_f = 0;
    e.learning_refresh_period_cap = 0;     // `learning_refresh_max_period`
    e.tuning_g = 0;
    e.tuning_h = 512;
    e.tuning_i = 2048;
    e.recent_set_capacity = 4096;          // `run_table_capacity`
    e.learning_capacity = 65536;
    e.pair_stats_capacity = 4096;
    e.elite_capacity = 64;
    e.tuning_j = 16;
    e.outcome_observer.reset();            // `shared_observer`
    // The same runtime seed also goes into the KLS record below, so both searches start from one
    // seed.
    e.seed = runtime.seed;
    e.scout_share_ppm = 500000;            // `kept_fraction_ppm`
    e.outcome_share_ppm = 200000;          // `outcome_fraction_ppm`
    e.learning_quota_ppm = 250000;         // `admission_fraction_ppm`
    e.perturbation_share_cap_ppm = 500000; // `stagnation_fraction_ppm`
    e.scout_branch_enabled = false;        // `group_recombination`
    e.diversify_runs = false;
    e.learning_snapshot_enabled = false;   // `learning_refresh_enabled`
    e.learning_quota_enabled = true;       // `fractional_admission`
    e.learning_snapshot_in_scout = false;  // `batch_learning_refresh`
    e.learning_snapshot_flag = false;      // `batch_learning_snapshot`
    e.band_priority_selection = true;      // `band_priorities`
    e.second_pass_enabled = false;         // `extra_perturbation`
    e.run_mode = 0;
    e.tuning_flag = true;
    e.learning_refresh_mode = 2;

    // 8: seed count and the echoes.
    KlsParameterRecord& kls = out.cooperation_kls;
    // Reset first so no field from a default-constructed ResolvedSettings survives except those
    // set after it.
    kls = KlsParameterRecord{};
    kls.max_trials = 1;
    kls.initial_period = 100;
    kls.max_breadth.reset();
    kls.precision.reset();
    kls.move_type = 5;
    kls.patching_c = 1;
    kls.patching_a = 1;
    kls.runs = 1;
    kls.max_candidates = 5;
    kls.popmusic_solutions = 50;
    kls.max_matrix_dimension = 8000;
    kls.seed = runtime.seed;
    kls.gain23 = true;
    kls.restricted_search = true;
    kls.candidate_set_type = CandidateSetType::Alpha;
    // The echoes keep the request's values as given, not the merged ones.
    out.max_seconds = runtime.max_seconds;
    out.overrides = overrides;
    out.runtime = runtime;
    // A request's seed_count, 0 included, wins. Otherwise the profile default applies: 1 for fast,
    // 7 for balanced and heavy.
    out.seed_count = runtime.seed_count ? *runtime.seed_count : d.seed_count;
    out.run_workers = run_workers;
    out.batch_workers = batch_workers;
    out.kls_workers = *kls_workers;
    out.wall_time_scope = runtime.wall_time_scope;
    out.profile = profile;
    return out;
}

}  // namespace trovane
