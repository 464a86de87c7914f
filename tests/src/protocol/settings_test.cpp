// Settings resolution: profile names, defaults, the order of the range checks
// and their messages, worker counts, and the echo of the resolved settings.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <iomanip>
#include <string>
#include <vector>

#include "protocol/capabilities.hpp"
#include "protocol/effective_settings.hpp"
#include "protocol/request_readers.hpp"
#include "protocol/settings.hpp"
#include "protocol/worker_counts.hpp"

namespace trovane {
namespace {

// Names are trimmed of Unicode white space as well as ASCII (U+00A0, U+3000 and U+0085 included)
// and matched without regard to ASCII case; quality and normal are aliases for heavy and balanced,
// while an inner space, a leading É or an empty text gives no profile.
TEST(ProfileName, TrimsFoldsCaseAndAcceptsAliases) {
    struct Case {
        std::string text;
        std::optional<Profile> profile;
    };
    Case const cases[] = {
        {"fast", Profile::fast},
        {" quality ", Profile::heavy},
        {"NORMAL", Profile::balanced},
        {"\tHeavy\n", Profile::heavy},
        {"\xC2\xA0" "balanced" "\xE3\x80\x80", Profile::balanced},  // U+00A0 and U+3000
        {"fast\xC2\x85", Profile::fast},                            // U+0085
        {"", std::nullopt},
        {"fastest", std::nullopt},
        {"f ast", std::nullopt},
        {"\xC3\x89" "fast", std::nullopt},
    };
    for (auto const& c : cases) EXPECT_EQ(parse_profile_name(c.text), c.profile) << c.text;
}

// Holds the two request parts that resolution reads; it starts default-constructed, so each case
// changes only the members it names.
struct Request {
    SolverOverrides overrides;
    RuntimeSettings runtime;
};

// Unless a case says otherwise, resolution sees 8 processors, so every worker count and product
// limit below assumes P = 8.
Result<ResolvedSettings, SettingsError> resolve(Profile profile, std::function<void(Request&)> const& change,
                                                std::uint64_t processors = 8) {
    Request r;
    change(r);
    return resolve_effective_settings_for(profile, r.overrides, r.runtime, processors);
}

// Each case must fail, and the field and message show which check fired, including checks that
// compare one setting with another or with a profile default.
TEST(Resolution, FirstFailingCheckIsReported) {
    struct Case {
        char const* name;
        Profile profile;
        std::function<void(Request&)> change;
        std::string field;
        std::string message;
    };
    // In the cross-field cases, iterations 5 caps no_improvement_limit, whose fast default of 8
    // then fails 1..5 under its own field. beam_width 1 leaves fast's single elite slot not below
    // it. narrow 20 against fast's wide 12 is reported on wide_width, and balanced's fill 16
    // against wide 10 on nearest_fill_width. Worker text is not trimmed, unlike profile names, so
    // " auto" is refused.
    Case const cases[] = {
        {"budget above a day", Profile::fast, [](Request& r) { r.runtime.max_seconds = 86400.5; },
         "runtime.max_seconds", "must be a finite number in (0, 86400]"},
        {"zero budget", Profile::fast, [](Request& r) { r.runtime.max_seconds = 0.0; }, "runtime.max_seconds",
         "must be a finite number in (0, 86400]"},
        {"NaN budget hides bad seed count", Profile::fast,
         [](Request& r) {
             // NaN fails the finiteness check, and the budget is checked before seed_count, so the
             // 2000 seeds are never reported.
             r.runtime.max_seconds = std::nan("");
             r.runtime.seed_count = 2000;
         },
         "runtime.max_seconds", "must be a finite number in (0, 86400]"},
        {"seed count", Profile::fast, [](Request& r) { r.runtime.seed_count = 1025; }, "runtime.seed_count",
         "must be between 0 and 1024, got 1025"},
        {"beam width zero", Profile::balanced, [](Request& r) { r.overrides.refined.beam_width = 0; },
         "overrides.refined.beam_width", "must be between 1 and 64, got 0"},
        {"iterations below the stagnation default", Profile::fast,
         [](Request& r) { r.overrides.refined.iterations = 5; }, "overrides.refined.no_improvement_limit",
         "must be between 1 and 5, got 8"},
        {"elite slots not below beam width", Profile::fast, [](Request& r) { r.overrides.refined.beam_width = 1; },
         "overrides.refined.beam_elite_slots", "must be smaller than beam_width"},
        {"tolerance above half", Profile::fast,
         [](Request& r) { r.overrides.refined.acceptance_tolerance = 0.5000001; },
         "overrides.refined.acceptance_tolerance", "must be a finite number between 0.0 and 0.5"},
        {"refined hides adapter", Profile::fast,
         [](Request& r) {
             // Refined settings are checked before adapter settings, so only kick_strength is
             // reported.
             r.overrides.refined.kick_strength = 0;
             r.overrides.adapter.guidance_width = 0;
         },
         "overrides.refined.kick_strength", "must be between 1 and 128, got 0"},
        {"gpx2 dimension", Profile::fast, [](Request& r) { r.overrides.adapter.gpx2_min_dimension = 2; },
         "overrides.adapter.gpx2_min_dimension", "must be between 3 and 18446744073709551615, got 2"},
        {"overlay before gpx2 dimension", Profile::fast,
         [](Request& r) {
             // Inside the adapter record, the overlay width is checked ahead of
             // gpx2_min_dimension.
             r.overrides.adapter.gpx2_min_dimension = 2;
             r.overrides.adapter.learned_edge_overlay_width = 513;
         },
         "overrides.adapter.learned_edge_overlay_width", "must be between 0 and 512, got 513"},
        {"cooperation period", Profile::heavy,
         [](Request& r) { r.overrides.kls_cooperation.intensify_period = 1000001; },
         "overrides.kls_cooperation.intensify_period", "must be between 0 and 1000000, got 1000001"},
        {"limit hides graph width", Profile::fast,
         [](Request& r) {
             // Cooperation limits are checked before the candidate graph, so narrow_width 0 stays
             // unreported.
             r.overrides.kls_cooperation.limits.kick_ms = 0;
             r.overrides.candidate_graph.narrow_width = 0;
         },
         "overrides.kls_cooperation.limits.kick_ms", "must be between 1 and 600000, got 0"},
        {"narrow above fast wide", Profile::fast, [](Request& r) { r.overrides.candidate_graph.narrow_width = 20; },
         "overrides.candidate_graph.wide_width", "must be greater than or equal to narrow_width"},
        {"wide below balanced fill", Profile::balanced,
         [](Request& r) { r.overrides.candidate_graph.wide_width = 10; },
         "overrides.candidate_graph.nearest_fill_width", "must not exceed wide_width"},
        {"worker text", Profile::fast, [](Request& r) { r.runtime.workers.run.value = std::string(" auto"); },
         "runtime.workers.run", "unknown worker value ' auto'; expected 'auto' or an integer"},
    };
    // Resolution returns only the first failing check, so each case compares a single error.
    for (auto const& c : cases) {
        auto result = resolve(c.profile, c.change);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().field, c.field) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
}

// Values on the edges of their ranges resolve: a budget of 86400 and of 5e-324, the smallest
// positive double; zero seeds; tolerances 0 and 0.5; and beam_width 1 once the elite slots drop to
// 0, so they stay below it.
TEST(Resolution, BoundaryValuesPass) {
    std::function<void(Request&)> const passing[] = {
        [](Request& r) { r.runtime.max_seconds = 86400.0; },
        [](Request& r) { r.runtime.max_seconds = 5e-324; },
        [](Request& r) { r.runtime.seed_count = 0; },
        [](Request& r) { r.overrides.refined.acceptance_tolerance = 0.0; },
        [](Request& r) { r.overrides.refined.acceptance_tolerance = 0.5; },
        [](Request& r) {
            // Beam width 1 alone fails against fast's one elite slot, so both members change
            // together.
            r.overrides.refined.beam_width = 1;
            r.overrides.refined.beam_elite_slots = 0;
        },
        [](Request& r) { r.overrides.kls_cooperation.anchor_time_limit_ms = 12345; },
    };
    for (auto const& change : passing) EXPECT_TRUE(resolve(Profile::fast, change));
}

// Any two settings out of range at once: the one checked first is reported,
// and checks run in the documented order (runtime, refined, adapter,
// cooperation values, cooperation limits, candidate graph, workers).
TEST(Resolution, OfTwoFaultsTheEarlierCheckIsReported) {
    struct Fault {
        char const* field;     // the field the fault is reported under
        char const* touches;   // the member it changes (faults on one member are not combined)
        std::function<void(Request&)> change;
    };
    // kc shortens the path to the cooperation overrides in the lambdas below, which capture it by
    // reference.
    auto const& kc = [](Request& r) -> KlsCooperationOverrides& { return r.overrides.kls_cooperation; };
    // The list must follow the order of the checks, not the members' order in the records: for
    // example, the overlay width comes before gpx2_min_dimension. Each change fails alone under
    // fast defaults; elite slots 2 fail against beam width 2, wide 4 falls below narrow 5, and
    // fill 13 exceeds wide 12.
    std::vector<Fault> const faults = {
        {"runtime.max_seconds", "max_seconds", [](Request& r) { r.runtime.max_seconds = 0.0; }},
        {"runtime.seed_count", "seed_count", [](Request& r) { r.runtime.seed_count = 1025; }},
        {"overrides.refined.runs", "runs", [](Request& r) { r.overrides.refined.runs = 0; }},
        {"overrides.refined.iterations", "iterations", [](Request& r) { r.overrides.refined.iterations = 0; }},
        {"overrides.refined.no_improvement_limit", "nil", [](Request& r) { r.overrides.refined.no_improvement_limit = 0; }},
        {"overrides.refined.beam_width", "beam", [](Request& r) { r.overrides.refined.beam_width = 0; }},
        {"overrides.refined.beam_elite_slots", "elite", [](Request& r) { r.overrides.refined.beam_elite_slots = 2; }},
        {"overrides.refined.candidates_per_state", "cps", [](Request& r) { r.overrides.refined.candidates_per_state = 0; }},
        {"overrides.refined.moves_per_candidate", "mpc", [](Request& r) { r.overrides.refined.moves_per_candidate = 129; }},
        {"overrides.refined.reorder_period", "reorder", [](Request& r) { r.overrides.refined.reorder_period = 0; }},
        {"overrides.refined.scout_budget", "sb", [](Request& r) { r.overrides.refined.scout_budget = 0; }},
        {"overrides.refined.intensify_budget", "ib", [](Request& r) { r.overrides.refined.intensify_budget = 1000001; }},
        {"overrides.refined.kick_strength", "kick", [](Request& r) { r.overrides.refined.kick_strength = 0; }},
        {"overrides.refined.acceptance_tolerance", "tol", [](Request& r) { r.overrides.refined.acceptance_tolerance = -0.1; }},
        {"overrides.refined.recombination_candidate_limit", "rcl",
         [](Request& r) { r.overrides.refined.recombination_candidate_limit = 129; }},
        {"overrides.adapter.guidance_width", "gw", [](Request& r) { r.overrides.adapter.guidance_width = 0; }},
        {"overrides.adapter.generated_move_limit", "gml", [](Request& r) { r.overrides.adapter.generated_move_limit = 4097; }},
        {"overrides.adapter.relocate_segment_limit", "rsl", [](Request& r) { r.overrides.adapter.relocate_segment_limit = 0; }},
        {"overrides.adapter.learned_edge_overlay_width", "leow",
         [](Request& r) { r.overrides.adapter.learned_edge_overlay_width = 513; }},
        {"overrides.adapter.gpx2_min_dimension", "gpx2", [](Request& r) { r.overrides.adapter.gpx2_min_dimension = 2; }},
        {"overrides.adapter.advanced_guidance_min_dimension", "agmd",
         [](Request& r) { r.overrides.adapter.advanced_guidance_min_dimension = 2; }},
        {"overrides.adapter.adaptive_core_pool_min_dimension", "acpmd",
         [](Request& r) { r.overrides.adapter.adaptive_core_pool_min_dimension = 2; }},
        {"overrides.kls_cooperation.scout_period", "sp", [&](Request& r) { kc(r).scout_period = 1000001; }},
        {"overrides.kls_cooperation.scout_candidate_limit", "scl", [&](Request& r) { kc(r).scout_candidate_limit = 129; }},
        {"overrides.kls_cooperation.scout_min_dimension", "smd", [&](Request& r) { kc(r).scout_min_dimension = 2; }},
        {"overrides.kls_cooperation.intensify_period", "ip", [&](Request& r) { kc(r).intensify_period = 1000001; }},
        {"overrides.kls_cooperation.intensify_candidate_limit", "icl",
         [&](Request& r) { kc(r).intensify_candidate_limit = 129; }},
        {"overrides.kls_cooperation.full_stagnation_period", "fsp",
         [&](Request& r) { kc(r).full_stagnation_period = 1000001; }},
        {"overrides.kls_cooperation.limits.seed_ms", "seed_ms", [&](Request& r) { kc(r).limits.seed_ms = 0; }},
        {"overrides.kls_cooperation.limits.scout_ms", "scout_ms", [&](Request& r) { kc(r).limits.scout_ms = 600001; }},
        {"overrides.kls_cooperation.limits.intensify_ms", "intensify_ms", [&](Request& r) { kc(r).limits.intensify_ms = 0; }},
        {"overrides.kls_cooperation.limits.kick_ms", "kick_ms", [&](Request& r) { kc(r).limits.kick_ms = 0; }},
        {"overrides.kls_cooperation.limits.final_polish_ms", "fp_ms",
         [&](Request& r) { kc(r).limits.final_polish_ms = 600001; }},
        {"overrides.candidate_graph.narrow_width", "narrow", [](Request& r) { r.overrides.candidate_graph.narrow_width = 0; }},
        {"overrides.candidate_graph.wide_width", "wide", [](Request& r) { r.overrides.candidate_graph.wide_width = 513; }},
        {"overrides.candidate_graph.nearest_fill_width", "fill",
         [](Request& r) { r.overrides.candidate_graph.nearest_fill_width = 513; }},
        // fast: narrow 5, wide 12, fill 6.
        {"overrides.candidate_graph.wide_width", "wide", [](Request& r) { r.overrides.candidate_graph.wide_width = 4; }},
        {"overrides.candidate_graph.nearest_fill_width", "fill",
         [](Request& r) { r.overrides.candidate_graph.nearest_fill_width = 13; }},
        {"runtime.workers.run", "run", [](Request& r) { r.runtime.workers.run.value = std::string("x"); }},
    };
    // First pass: each fault alone must fail on its own field, and its full error is kept as the
    // expected result for every pair it heads.
    std::vector<SettingsError> alone;
    for (Fault const& f : faults) {
        auto result = resolve(Profile::fast, f.change);
        ASSERT_FALSE(result) << f.field;
        EXPECT_EQ(result.error().field, f.field);
        alone.push_back(result.error());
    }
    // Second pass: every ordered pair, applied both ways round, so the result has to come from the
    // check order and not from which change ran last.
    for (std::size_t i = 0; i < faults.size(); ++i) {
        for (std::size_t j = 0; j < faults.size(); ++j) {
            // Two faults on one member would overwrite each other, as the two wide_width faults
            // do, so such pairs are skipped.
            if (i == j || std::string(faults[i].touches) == faults[j].touches) continue;
            auto result = resolve(Profile::fast, [&](Request& r) {
                faults[i].change(r);
                faults[j].change(r);
            });
            ASSERT_FALSE(result);
            // Because the list is in check order, the fault with the smaller index is the one
            // reported, message included.
            SettingsError const& first = alone[std::min(i, j)];
            EXPECT_EQ(result.error().field, first.field) << faults[i].field << " with " << faults[j].field;
            EXPECT_EQ(result.error().message, first.message) << faults[i].field << " with " << faults[j].field;
        }
    }
}

// The budget splits into whole seconds and nanoseconds, rounded to the
// nearest nanosecond; a fraction that rounds up to a whole second carries.
TEST(Resolution, BudgetCarriesRoundedNanosecondsIntoSeconds) {
    struct Case {
        double seconds;
        WallDuration want;
    };
    // 0.9999999996 s is 999999999.6 ns, which rounds to 1e9 and carries to {1, 0}, while
    // 0.9999999994 gives 999999999.4 and stays {0, 999999999}. 4e-10 and 5e-324 pass the
    // positive-budget check yet round to zero nanoseconds.
    Case const cases[] = {
        {0.9999999999, {1, 0}},          {0.9999999996, {1, 0}},         {0.9999999994, {0, 999999999}},
        {0.999999999, {0, 999999999}},   {1.0, {1, 0}},                  {1.0000000004, {1, 0}},
        {1.000000001, {1, 1}},           {1.9999999999, {2, 0}},         {2.5, {2, 500000000}},
        {1e-9, {0, 1}},                  {4e-10, {0, 0}},                {5e-324, {0, 0}},
        {86399.9999999999, {86400, 0}},  {86400.0, {86400, 0}},
    };
    for (auto const& c : cases) {
        auto result = resolve(Profile::fast, [&](Request& r) { r.runtime.max_seconds = c.seconds; });
        ASSERT_TRUE(result) << c.seconds;
        ASSERT_TRUE(result->engine.max_seconds.has_value());
        // Seventeen significant digits print each double exactly enough to tell these close inputs
        // apart in a failure.
        EXPECT_EQ(result->engine.max_seconds->seconds, c.want.seconds) << std::setprecision(17) << c.seconds;
        EXPECT_EQ(result->engine.max_seconds->nanos, c.want.nanos) << std::setprecision(17) << c.seconds;
    }
}

// Settings left unset take the profile's defaults in each resolved record: engine, adapter
// cooperation, candidate graph and cooperation KLS.
TEST(Resolution, ProfileDefaultsFillEveryRecord) {
    auto fast = resolve(Profile::fast, [](Request&) {});
    auto heavy = resolve(Profile::heavy, [](Request& r) {
        // The runtime seed shows up in both the engine and the cooperation KLS records.
        r.runtime.seed = 99;
        r.runtime.max_seconds = 2.25;
        // Overriding one search mode leaves the profile's other modes in place.
        r.overrides.kls_cooperation.scout_search_mode = KlsSearchMode::full;
    });
    ASSERT_TRUE(fast);
    ASSERT_TRUE(heavy);
    EXPECT_EQ(fast->seed_count, 1u);
    EXPECT_EQ(heavy->seed_count, 7u);
    EXPECT_EQ(fast->engine.structure_key_width, 12u);
    EXPECT_FALSE(fast->engine.learning_enabled);
    EXPECT_EQ(heavy->engine.runs, 11u);
    EXPECT_EQ(heavy->engine.seed, 99u);
    EXPECT_EQ(heavy->engine.max_seconds, (WallDuration{2, 250000000}));
    // No profile supplies a budget, so without one in the request the engine has none.
    EXPECT_FALSE(fast->engine.max_seconds.has_value());
    EXPECT_EQ(heavy->adapter_cooperation.seed_search_mode, kls_polish_mode_three_opt);
    EXPECT_EQ(heavy->adapter_cooperation.scout_search_mode, kls_polish_mode_full);
    EXPECT_EQ(fast->adapter_cooperation.intensify_search_mode, kls_polish_mode_two_opt);
    EXPECT_EQ(heavy->adapter_cooperation.final_polish_ms, 5000u);
    EXPECT_EQ(fast->candidate_graph.wide_width, 12u);
    EXPECT_EQ(fast->candidate_graph.exact_fill_limit, 5000u);
    EXPECT_EQ(heavy->cooperation_kls.seed, 99u);
    EXPECT_EQ(heavy->cooperation_kls.max_trials, 1u);
    EXPECT_EQ(heavy->cooperation_kls.candidate_set_type, CandidateSetType::Alpha);
    // P = 8: heavy runs 8 run workers of 1 batch worker each.
    EXPECT_EQ(heavy->engine.workers, RunBatchWorkers::from_counts(8, 1));
    EXPECT_EQ(fast->engine.workers, RunBatchWorkers::from_counts(1, 8));
}

// The value of a dotted member path in a compact effective-settings text,
// read up to the next ',' or '}'.
std::string echoed(std::string const& text, std::string const& path) {
    std::size_t at = 0;
    std::size_t start = 0;
    // Each name is searched from where the previous one matched, so for limits.seed_ms the seed_ms
    // found is the one after limits; requiring the closing quote and colon keeps seed from
    // matching seed_count.
    while (true) {
        std::size_t const dot = path.find('.', start);
        std::string const name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        at = text.find("\"" + name + "\":", at);
        if (at == std::string::npos) return "(missing)";
        // Steps past the two quotes and the colon around the name.
        at += name.size() + 3;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // Reading stops at the next comma or brace, so only scalar values come back whole; with
    // neither left, the rest of the text is returned.
    return text.substr(at, text.find_first_of(",}", at) - at);
}

TEST(Resolution, ProfileDefaultsFollowTheSettingsTable) {
    struct Case {
        std::string path;
        std::array<std::string, 3> values;  // fast, balanced, heavy
    };
    Case const cases[] = {
        {"refined.runs", {"1", "4", "11"}},
        {"refined.iterations", {"24", "128", "160"}},
        {"refined.no_improvement_limit", {"8", "24", "24"}},
        {"refined.beam_width", {"2", "4", "6"}},
        {"refined.beam_elite_slots", {"1", "1", "1"}},
        {"refined.candidates_per_state", {"3", "7", "8"}},
        {"refined.moves_per_candidate", {"3", "6", "6"}},
        {"refined.reorder_period", {"1", "1", "1"}},
        {"refined.scout_budget", {"32", "256", "256"}},
        {"refined.intensify_budget", {"128", "2000", "2000"}},
        {"refined.kick_strength", {"1", "2", "2"}},
        {"refined.acceptance_tolerance", {"0.025", "0.025", "0.025"}},
        {"refined.adaptive_acceptance_enabled", {"true", "true", "true"}},
        {"refined.learning_enabled", {"false", "true", "true"}},
        {"refined.recombination_candidate_limit", {"1", "2", "2"}},
        {"adapter.guidance_width", {"12", "32", "32"}},
        {"adapter.generated_move_limit", {"12", "48", "48"}},
        {"adapter.relocate_segment_limit", {"1", "2", "2"}},
        {"adapter.adaptive_core_pool", {"true", "true", "true"}},
        {"adapter.adaptive_core_pool_min_dimension", {"256", "256", "256"}},
        {"adapter.gpx2_recombination", {"true", "true", "true"}},
        {"adapter.gpx2_min_dimension", {"256", "256", "256"}},
        {"adapter.learned_edge_overlay_width", {"4", "8", "16"}},
        {"adapter.advanced_guidance_min_dimension", {"256", "256", "256"}},
        {"candidate_graph.narrow_width", {"5", "5", "5"}},
        {"candidate_graph.wide_width", {"12", "32", "32"}},
        {"candidate_graph.nearest_fill_width", {"6", "16", "16"}},
        {"kls_cooperation.budget_unit", {"\"sweeps\"", "\"sweeps\"", "\"sweeps\""}},
        {"kls_cooperation.seed_search_mode", {"\"two_opt\"", "\"three_opt\"", "\"three_opt\""}},
        {"kls_cooperation.scout_search_mode", {"\"two_opt\"", "\"two_opt\"", "\"two_opt\""}},
        {"kls_cooperation.scout_period", {"0", "0", "0"}},
        {"kls_cooperation.scout_candidate_limit", {"1", "1", "2"}},
        {"kls_cooperation.scout_min_dimension", {"256", "256", "256"}},
        {"kls_cooperation.intensify_search_mode", {"\"two_opt\"", "\"three_opt\"", "\"three_opt\""}},
        {"kls_cooperation.intensify_period", {"8", "16", "16"}},
        {"kls_cooperation.intensify_candidate_limit", {"1", "4", "4"}},
        {"kls_cooperation.full_stagnation_period", {"12", "12", "12"}},
        {"kls_cooperation.limits.seed_ms", {"15", "50", "150"}},
        {"kls_cooperation.limits.scout_ms", {"5", "20", "20"}},
        {"kls_cooperation.limits.intensify_ms", {"60", "250", "750"}},
        {"kls_cooperation.limits.kick_ms", {"25", "100", "300"}},
        {"kls_cooperation.limits.final_polish_ms", {"500", "2000", "5000"}},
        {"runtime.seed", {"1", "1", "1"}},
        {"runtime.seed_count", {"1", "7", "7"}},
        {"runtime.max_seconds", {"null", "null", "null"}},
        {"runtime.wall_time_scope", {"\"search\"", "\"search\"", "\"search\""}},
    };
    // One compact echo per profile, each resolved with no request changes.
    std::array<std::string, 3> texts;
    for (Profile const profile : {Profile::fast, Profile::balanced, Profile::heavy}) {
        auto resolved = resolve(profile, [](Request&) {});
        ASSERT_TRUE(resolved);
        JsonWriter writer;
        write_effective_settings(writer, build_effective_settings(*resolved));
        // Indexed by the enum value, which the table's columns take to be 0, 1 and 2 for fast,
        // balanced and heavy.
        texts[static_cast<std::size_t>(profile)] = writer.text();
    }
    for (auto const& c : cases) {
        // Values are compared as the echo spells them: strings keep their quotes, the tolerance
        // prints as 0.025 and an absent budget as null.
        for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(echoed(texts[p], c.path), c.values[p]) << c.path << " " << p;
    }
}

// Every integer row of the capabilities description, given just outside its
// bounds in a resolve request, is refused by resolution on that row's path.
TEST(Resolution, EveryIntegerRowBoundIsEnforced) {
    // Rows limited by another setting in force (balanced profile: 128
    // iterations, beam width 4) give these messages instead of the row's range.
    struct Special {
        std::string path;
        std::uint64_t value;
        std::string message;
    };
    // Balanced has 128 iterations, so both sides of no_improvement_limit fail against 1..128
    // instead of the row's own range; 64 is one past the elite-slot row's maximum, yet it first
    // fails against balanced's beam width of 4.
    Special const specials[] = {
        {"overrides.refined.no_improvement_limit", 0, "must be between 1 and 128, got 0"},
        {"overrides.refined.no_improvement_limit", 200001, "must be between 1 and 128, got 200001"},
        {"overrides.refined.beam_elite_slots", 64, "must be smaller than beam_width"},
    };
    auto request_text = [](std::string const& path, std::uint64_t value) {
        // "overrides.refined.runs" becomes {"overrides":{"refined":{"runs":value}}}.
        std::vector<std::string> names;
        for (std::size_t start = 0;;) {
            std::size_t const dot = path.find('.', start);
            names.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        std::string body = std::to_string(value);
        for (auto it = names.rbegin(); it != names.rend(); ++it) body = "{\"" + *it + "\":" + body + "}";
        // substr(1) drops the outer brace, so the nested members join the object the prefix has
        // opened; overrides.refined.runs with 0 gives
        // {"schema_version":1,"profile":"balanced","overrides":{"refined":{"runs":0}}}.
        return "{\"schema_version\":1,\"profile\":\"balanced\"," + body.substr(1);
    };
    std::size_t probed = 0;
    // Only integer rows are probed, each bounded side one step outside its range.
    for (FieldDescriptor const& row : setting_descriptors()) {
        if (row.value_type != "integer" && row.value_type != "integer_or_null") continue;
        if (row.path == "runtime.seed") continue;  // the seed has no range
        // 2^64 - 1 converts to the double 2^64, so a row whose maximum is the largest u64 has no
        // upper side to probe.
        bool const unbounded = *row.maximum >= 18446744073709551615.0;
        auto const minimum = static_cast<std::uint64_t>(*row.minimum);
        std::string const maximum_text =
            unbounded ? "18446744073709551615" : std::to_string(static_cast<std::uint64_t>(*row.maximum));
        std::vector<std::uint64_t> values;
        // A minimum of 0 has nothing below it in u64, so that side is skipped.
        if (minimum > 0) values.push_back(minimum - 1);
        if (!unbounded) values.push_back(static_cast<std::uint64_t>(*row.maximum) + 1);
        for (std::uint64_t const value : values) {
            std::string message = "must be between " + std::to_string(minimum) + " and " + maximum_text +
                                  ", got " + std::to_string(value);
            for (Special const& s : specials) {
                if (s.path == row.path && s.value == value) message = s.message;
            }
            // The text goes through the resolve reader first, so the reader must accept
            // out-of-range integers and leave range checks to resolution.
            std::string const text = request_text(std::string(row.path), value);
            auto request = parse_settings_resolve_request(text);
            ASSERT_TRUE(request) << text << ": " << request.error().message;
            auto resolved = resolve_effective_settings_for(Profile::balanced, request->overrides, request->runtime, 8);
            ASSERT_FALSE(resolved) << text;
            EXPECT_EQ(resolved.error().field, row.path) << text;
            EXPECT_EQ(resolved.error().message, message) << text;
            ++probed;
        }
    }
    EXPECT_EQ(probed, 54u);  // every bounded side of the rows that carry a range
}

// With "auto" everywhere at P = 8, fast resolves to 1 run x 8 batch workers, balanced to 4 x 2 and
// heavy to 8 x 1, each with 8 KLS workers.
TEST(WorkerCounts, AutoCountsAndLimits) {
    auto text = [](char const* t) { return WorkerSetting{std::string(t)}; };
    auto count = [](std::uint64_t n) { return WorkerSetting{n}; };
    struct Case {
        char const* name;
        Profile profile;
        std::uint64_t processors;
        WorkerSettings workers;
        std::uint64_t run, batch, kls;
        std::string field;  // empty when it resolves
        std::string message;
    };
    // A default WorkerSettings holds "auto" for run, batch and kls.
    WorkerSettings const autos{};
    // kls may exceed run x batch (7 > 2) and may be 0; only kls above P fails. An auto batch keeps
    // the profile's count instead of shrinking to fit, so fast with run 3 needs 3 x 8 = 24
    // processors and fails, while balanced with run 3 keeps batch 2 and gets 6 KLS workers. The
    // 2^40 x 2^40 product does not fit 64 bits and must still be refused.
    Case const cases[] = {
        {"fast auto", Profile::fast, 8, autos, 1, 8, 8, "", ""},
        {"balanced auto", Profile::balanced, 8, autos, 4, 2, 8, "", ""},
        {"heavy auto", Profile::heavy, 8, autos, 8, 1, 8, "", ""},
        {"one processor", Profile::heavy, 1, autos, 1, 1, 0, "", ""},
        {"capitalised auto, kls zero", Profile::fast, 8, {text("AUTO"), text("Auto"), count(0)}, 1, 8, 0, "", ""},
        {"kls above run x batch", Profile::balanced, 8, {count(2), count(1), count(7)}, 2, 1, 7, "", ""},
        {"kls equal to P", Profile::fast, 8, {count(1), count(1), count(8)}, 1, 1, 8, "", ""},
        {"balanced run 3", Profile::balanced, 8, {count(3), text("auto"), text("auto")}, 3, 2, 6, "", ""},
        {"fast run 3 keeps batch 8", Profile::fast, 8, {count(3), text("auto"), text("auto")}, 0, 0, 0,
         "runtime.workers", "run_workers * batch_workers must not exceed 8 available processors"},
        {"4 x 4", Profile::fast, 8, {count(4), count(4), text("auto")}, 0, 0, 0, "runtime.workers",
         "run_workers * batch_workers must not exceed 8 available processors"},
        {"run 9", Profile::fast, 8, {count(9), count(1), text("auto")}, 0, 0, 0, "runtime.workers",
         "run_workers * batch_workers must not exceed 8 available processors"},
        {"overflowing product", Profile::fast, 8, {count(1ull << 40), count(1ull << 40), text("auto")}, 0, 0, 0,
         "runtime.workers", "run_workers * batch_workers must not exceed 8 available processors"},
        {"kls above P", Profile::fast, 8, {count(1), count(1), count(9)}, 0, 0, 0, "runtime.workers.kls",
         "must not exceed 8 available processors"},
        {"run zero", Profile::fast, 8, {count(0), text("auto"), text("auto")}, 0, 0, 0, "runtime.workers.run",
         "must be positive or 'auto'"},
        {"batch zero", Profile::fast, 8, {text("auto"), count(0), text("auto")}, 0, 0, 0, "runtime.workers.batch",
         "must be positive or 'auto'"},
        {"number as text", Profile::fast, 8, {text("auto"), text("auto"), text("4")}, 0, 0, 0,
         "runtime.workers.kls", "unknown worker value '4'; expected 'auto' or an integer"},
    };
    // An empty field means the case must resolve to the listed counts; otherwise the listed field
    // and message must be the error.
    for (auto const& c : cases) {
        auto result = resolve(c.profile, [&](Request& r) { r.runtime.workers = c.workers; }, c.processors);
        if (c.field.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            EXPECT_EQ(result->run_workers, c.run) << c.name;
            EXPECT_EQ(result->batch_workers, c.batch) << c.name;
            EXPECT_EQ(result->kls_workers, c.kls) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().field, c.field) << c.name;
            EXPECT_EQ(result.error().message, c.message) << c.name;
        }
    }
}

// The host's count varies between machines, so only its lower bound is checked.
TEST(WorkerCounts, AvailableProcessorsIsAtLeastOne) { EXPECT_GE(available_processors(), 1u); }

// The echo is one compact text with members in a fixed order: profile, refined, adapter,
// candidate_graph, kls_cooperation, runtime. Doubles keep a fraction (60 as 60.0, tolerance 0.0),
// enums are lower-case strings, and workers show resolved counts rather than "auto".
TEST(EffectiveSettings, EchoesTheResolvedFastProfile) {
    auto resolved = resolve(Profile::fast, [](Request& r) {
        r.runtime.max_seconds = 60;
        r.runtime.wall_time_scope = WallTimeScope::solve;
        r.overrides.kls_cooperation.budget_unit = BudgetUnit::active_nodes;
        r.overrides.kls_cooperation.seed_search_mode = KlsSearchMode::full;
        r.overrides.refined.acceptance_tolerance = 0.0;
    });
    ASSERT_TRUE(resolved);
    JsonWriter writer;
    write_effective_settings(writer, build_effective_settings(*resolved));
    EXPECT_EQ(writer.text(),
              "{\"profile\":\"fast\",\"refined\":{\"runs\":1,\"iterations\":24,\"no_improvement_limit\":8,"
              "\"beam_width\":2,\"beam_elite_slots\":1,\"candidates_per_state\":3,\"moves_per_candidate\":3,"
              "\"reorder_period\":1,\"scout_budget\":32,\"intensify_budget\":128,\"kick_strength\":1,"
              "\"acceptance_tolerance\":0.0,\"adaptive_acceptance_enabled\":true,\"learning_enabled\":false,"
              "\"recombination_candidate_limit\":1},\"adapter\":{\"guidance_width\":12,\"generated_move_limit\":12,"
              "\"relocate_segment_limit\":1,\"adaptive_core_pool\":true,\"adaptive_core_pool_min_dimension\":256,"
              "\"gpx2_recombination\":true,\"gpx2_min_dimension\":256,\"learned_edge_overlay_width\":4,"
              "\"advanced_guidance_min_dimension\":256},\"candidate_graph\":{\"narrow_width\":5,\"wide_width\":12,"
              "\"nearest_fill_width\":6},\"kls_cooperation\":{\"budget_unit\":\"active_nodes\","
              "\"seed_search_mode\":\"full\",\"scout_search_mode\":\"two_opt\",\"scout_period\":0,"
              "\"scout_candidate_limit\":1,\"scout_min_dimension\":256,\"intensify_search_mode\":\"two_opt\","
              "\"intensify_period\":8,\"intensify_candidate_limit\":1,\"full_stagnation_period\":12,"
              "\"limits\":{\"seed_ms\":15,\"scout_ms\":5,\"intensify_ms\":60,\"kick_ms\":25,\"final_polish_ms\":500}},"
              "\"runtime\":{\"seed\":1,\"seed_count\":1,\"max_seconds\":60.0,\"wall_time_scope\":\"solve\","
              "\"workers\":{\"run\":1,\"batch\":8,\"kls\":8}}}");
}

TEST(EffectiveSettings, SearchModeCodesAndAliasProfiles) {
    JsonWriter writer;
    writer.begin_object();
    // Codes 0, 1 and 2 write as full, two_opt and three_opt; a larger code such as 7 writes
    // three_opt as well.
    write_search_mode_field(writer, "a", 0);
    write_search_mode_field(writer, "b", 1);
    write_search_mode_field(writer, "c", 2);
    write_search_mode_field(writer, "d", 7);
    writer.end_object();
    EXPECT_EQ(writer.text(), R"({"a":"full","b":"two_opt","c":"three_opt","d":"three_opt"})");
    // An alias resolves to its canonical profile, so the echo names balanced, not normal.
    auto resolved = resolve(*parse_profile_name("normal"), [](Request&) {});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(build_effective_settings(*resolved).profile, "balanced");
}

}  // namespace
}  // namespace trovane
