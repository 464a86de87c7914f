// Typed reading of the solve and resolve requests: member rules, type and
// range messages, choices, the held problem and worker values.
#include <gtest/gtest.h>

#include <string>

#include "protocol/request_readers.hpp"

namespace trovane {
namespace {

// A valid solve request with `extra` spliced in before the closing brace.
std::string solve_text(std::string const& extra = "",
                       std::string const& problem = R"({"metric":"EXACT_2D","points":[[0,0],[1,0],[0,1]]})") {
    // `extra` is appended right after the profile member, so each caller's text starts with a
    // comma; a member it repeats, such as profile, then appears twice in the object.
    return R"({"schema_version":1,"job_id":"a","problem":)" + problem + R"(,"profile":"fast")" + extra + "}";
}

// Turns a read into one comparable string: "(read)" on success, otherwise the reader's message
// with its line and column, so a single EXPECT_EQ checks the outcome and the position together.
std::string solve_error(std::string const& text) {
    auto result = parse_solve_request(text);
    return result ? "(read)" : result.error().message;
}

// Does for the settings resolve reader what solve_error does for the solve reader; the carriage
// return test below picks one of the two by its `solve` flag.
std::string resolve_error(std::string const& text) {
    auto result = parse_settings_resolve_request(text);
    return result ? "(read)" : result.error().message;
}

// A minimal explicit-cost request: every member it leaves out must come back with its default,
// down to the nested kls, overrides and runtime records.
TEST(SolveRequestReader, MinimalRequestTakesEveryDefault) {
    auto result = parse_solve_request(
        R"({"schema_version":1,"job_id":"a","problem":{"metric":"EXPLICIT","costs":[[0,1,2],[1,0,3],[2,3,0]]},"profile":"fast"})");
    ASSERT_TRUE(result) << result.error().message;
    SolveRequest const& r = *result;
    EXPECT_EQ(r.schema_version, 1u);
    EXPECT_EQ(r.job_id, "a");
    // std::get throws if the metric holds another alternative, so this also checks that the
    // EXPLICIT tag selected ProblemExplicit.
    auto const& problem = std::get<ProblemExplicit>(r.problem.metric);
    // The input gives no scale, so it takes its default of 1.
    EXPECT_EQ(problem.scale, 1);
    ASSERT_EQ(problem.costs.size(), 3u);
    EXPECT_EQ(problem.costs[1], (std::vector<double>{1, 0, 3}));
    EXPECT_EQ(r.solver_mode, SolverMode::refined);
    EXPECT_EQ(r.candidate_set_type, "DELAUNAY");
    EXPECT_EQ(r.kls.move_type, 5u);
    EXPECT_EQ(r.kls.max_candidates, 5u);
    EXPECT_EQ(r.kls.initial_period, 100u);
    EXPECT_EQ(r.kls.popmusic_solutions, 50u);
    // Overrides stay unset optionals rather than taking profile values; profile values are applied
    // only when settings are resolved.
    EXPECT_FALSE(r.overrides.refined.runs.has_value());
    EXPECT_FALSE(r.overrides.kls_cooperation.limits.seed_ms.has_value());
    EXPECT_EQ(r.runtime.seed, 1u);
    EXPECT_FALSE(r.runtime.seed_count.has_value());
    EXPECT_FALSE(r.runtime.max_seconds.has_value());
    // An absent worker setting reads as the text "auto", not as a number.
    EXPECT_EQ(std::get<std::string>(r.runtime.workers.kls.value), "auto");
}

TEST(SolveRequestReader, ValuesAreReadIntoTheirTypes) {
    // The request mixes forms the reader accepts: a solver mode as an object with a null payload,
    // positional arrays for the refined overrides and for the problem, a null seed count and
    // upper-case worker text; profile is given twice, the second time inside `extra`.
    auto result = parse_solve_request(solve_text(
        R"(,"solver_mode":{"hybrid_refined":null},"candidate_set_type":"popmusic","kls":{"runs":3},)"
        R"("runtime":{"seed_count":null,"max_seconds":30,"wall_time_scope":"solve","workers":{"run":"AUTO","kls":0}},)"
        R"("overrides":{"refined":[2,50,null,null,null,null,null,null,null,null,null,1],"kls_cooperation":{"budget_unit":"active_nodes","scout_search_mode":"three_opt","anchor_time_limit_ms":7}},"profile":"heavy")",
        R"(["EXACT_3D",[[0,0,0],[1,2.5,-3e2]]])"));
    ASSERT_TRUE(result) << result.error().message;
    SolveRequest const& r = *result;
    EXPECT_EQ(r.profile, "heavy");  // a repeated member keeps its last value
    EXPECT_EQ(r.solver_mode, SolverMode::hybrid_refined);
    EXPECT_EQ(r.candidate_set_type, "popmusic");
    EXPECT_EQ(r.kls.runs, 3u);
    // kls sets only runs, so patching_c keeps its default of 1.
    EXPECT_EQ(r.kls.patching_c, 1u);
    // An explicit null seed count reads the same as an absent one.
    EXPECT_FALSE(r.runtime.seed_count.has_value());
    EXPECT_EQ(r.runtime.max_seconds, 30.0);
    EXPECT_EQ(r.runtime.wall_time_scope, WallTimeScope::solve);
    // Worker text is kept as sent, case included; "AUTO" is only accepted or refused when workers
    // are resolved.
    EXPECT_EQ(std::get<std::string>(r.runtime.workers.run.value), "AUTO");
    EXPECT_EQ(std::get<std::uint64_t>(r.runtime.workers.kls.value), 0u);
    // The refined array is positional: 2 fills runs, 50 fills iterations, each null leaves its
    // member unset, and the twelfth element, 1, lands on acceptance_tolerance.
    EXPECT_EQ(r.overrides.refined.runs, 2u);
    EXPECT_EQ(r.overrides.refined.iterations, 50u);
    EXPECT_FALSE(r.overrides.refined.no_improvement_limit.has_value());
    EXPECT_EQ(r.overrides.refined.acceptance_tolerance, 1.0);
    EXPECT_EQ(r.overrides.kls_cooperation.budget_unit, BudgetUnit::active_nodes);
    EXPECT_EQ(r.overrides.kls_cooperation.scout_search_mode, KlsSearchMode::three_opt);
    EXPECT_EQ(r.overrides.kls_cooperation.anchor_time_limit_ms, 7u);
    auto const& points = std::get<ProblemExact3d>(r.problem.metric).points;
    ASSERT_EQ(points.size(), 2u);
    // The coordinates are doubles, so the exponent form -3e2 reads as -300.
    EXPECT_EQ(points[1], (std::array<double, 3>{1, 2.5, -300}));
}

// Expected columns fit a compact copy of the request with the members sorted by name: job_id 5
// ends at column 11 of {"job_id":5 whether zeta or schema_version came first in the input, and the
// unknown aaa, which sorts ahead of job_id, is reported first, at column 6.
TEST(SolveRequestReader, TypedErrorsFollowCanonicalOrderAndPositions) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Worked positions: the missing job_id is reported at column 64, the closing brace of the
    // sorted compact text; 1e2 counts as 100.0, so {"job_id":"a","kls":{"move_type":100.0 ends at
    // 38; an unknown solver mode ends at 134, while 1 or null for it gives expected value at its
    // first byte, 126.
    Case const cases[] = {
        {R"({"schema_version":1,"job_id":5,"problem":{"metric":"EXACT_2D","points":[[0,0],[1,0],[0,1]]},"profile":"fast"})",
         "invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"zeta":1,"schema_version":1,"job_id":5,"problem":{},"profile":"fast"})",
         "invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"aaa":1,"schema_version":1,"job_id":5,"problem":{},"profile":"fast"})",
         "unknown field `aaa`, expected one of `schema_version`, `job_id`, `problem`, `solver_mode`, "
         "`candidate_set_type`, `kls`, `profile`, `overrides`, `runtime` at line 1 column 6"},
        {R"({"schema_version":1,"problem":{"metric":"EXACT_2D","points":[]}})", "missing field `job_id` at line 1 column 64"},
        {solve_text(R"(,"kls":{"move_type":1e2})"),
         "invalid type: floating point `100.0`, expected usize at line 1 column 38"},
        {solve_text(R"(,"kls":null)"), "invalid type: null, expected struct KlsRequestSettings at line 1 column 24"},
        {solve_text(R"(,"kls":{"runs":2.5})"), "invalid type: floating point `2.5`, expected usize at line 1 column 31"},
        {solve_text(R"(,"candidate_set_type":null)"), "invalid type: null, expected a string at line 1 column 26"},
        {solve_text(R"(,"solver_mode":"Refined")"),
         "unknown variant `Refined`, expected `refined` or `hybrid_refined` at line 1 column 134"},
        {solve_text(R"(,"solver_mode":1)"), "expected value at line 1 column 126"},
        {solve_text(R"(,"solver_mode":null)"), "expected value at line 1 column 126"},
        {solve_text(R"(,"runtime":{"workers":{"run":-1}})"),
         "data did not match any variant of untagged enum WorkerSetting at line 1 column 123"},
        {solve_text(R"(,"runtime":{"workers":{"batch":2.0,"kls":1}})"),
         "data did not match any variant of untagged enum WorkerSetting at line 1 column 125"},
        {solve_text(R"(,"overrides":{"refined":null})"),
         "invalid type: null, expected struct RefinedOverrides at line 1 column 41"},
        {solve_text(R"(,"overrides":{"kls_cooperation":{"seed_search_mode":"TWO_OPT"}})"),
         "unknown variant `TWO_OPT`, expected one of `full`, `two_opt`, `three_opt` at line 1 column 74"},
        {solve_text(R"(,"overrides":{"refined":{"Runs":1}})"),
         "unknown field `Runs`, expected one of `runs`, `iterations`, `no_improvement_limit`, `beam_width`, "
         "`beam_elite_slots`, `candidates_per_state`, `moves_per_candidate`, `reorder_period`, `scout_budget`, "
         "`intensify_budget`, `kick_strength`, `acceptance_tolerance`, `adaptive_acceptance_enabled`, "
         "`learning_enabled`, `recombination_candidate_limit` at line 1 column 44"},
        {solve_text(R"(,"overrides":{"adapter":{"gpx2_recombination":1}})"),
         "invalid type: integer `1`, expected a boolean at line 1 column 60"},
    };
    // The whole message is compared, so the list of expected fields, their order and the position
    // must all match.
    for (auto const& c : cases) EXPECT_EQ(solve_error(c.text), c.message) << c.text;
}

TEST(SolveRequestReader, ProblemFaultsPointAfterTheProblem) {
    // The canonical text starts {"job_id":"a","problem": so the problem value
    // starts at column 25; its faults are reported at its last byte.
    auto at_end = [](std::string const& problem) {
        // Member order inside the problem does not change its length, so the size as sent locates
        // its last byte; the 63-byte problem with scale 1000 gives column 87.
        return " at line 1 column " + std::to_string(24 + problem.size());
    };
    struct Case {
        std::string problem;
        std::string message;  // without position; empty when it reads
        bool positioned_at_end = true;
    };
    // The array-form cases take the tag first and then positional members: ["EXACT_2D"] lacks its
    // points, ["EXPLICIT",3] gives one of two elements, and the last case is a valid array form,
    // so its empty message expects "(read)". 9223372036854775808 is 2^63, one past the largest
    // i64.
    Case const cases[] = {
        {R"({"metric":"EXACT_2D","points":[[0,0],[1,0],[0,1]],"scale":1000})",
         "unknown field `scale`, expected `points`"},
        {R"({"metric":"EXPLICIT","costs":[[0]],"points":[]})", "unknown field `points`, expected `scale` or `costs`"},
        {R"({"metric":"EXPLICIT","scale":2.5,"costs":[[0]]})",
         "invalid type: floating point `2.5`, expected i64"},
        {R"({"metric":"EXPLICIT","scale":9223372036854775808,"costs":[[0]]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"metric":"EXPLICIT","costs":[[0,"x"]]})", "invalid type: string \"x\", expected f64"},
        {R"({"metric":"EXPLICIT","costs":[5]})", "invalid type: integer `5`, expected a sequence"},
        {R"({"metric":"EXPLICIT"})", "missing field `costs`"},
        {R"({"metric":"EXACT_2D","points":[[0,0,0]]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"metric":"EXACT_2D","points":[[0]]})", "invalid length 1, expected an array of length 2"},
        {R"({"metric":"EXACT_3D","points":[[0,0]]})", "invalid length 2, expected an array of length 3"},
        {R"({"metric":"EXACT_2D","points":[5]})", "invalid type: integer `5`, expected an array of length 2"},
        {R"({"metric":"EXACT_2D","points":{}})", "invalid type: map, expected a sequence"},
        {R"(["EXACT_2D"])", "invalid length 0, expected struct variant ProblemRequest::Exact2d with 1 element"},
        {R"(["EXPLICIT",3])", "invalid length 1, expected struct variant ProblemRequest::Explicit with 2 elements"},
        {R"(["EXACT_2D",[],[]])", "invalid length 2, expected 1 element in sequence"},
        {R"(["EXACT_2D",[[0,0],[1,0],[0,1]]])", ""},
    };
    for (auto const& c : cases) {
        // A valid problem expects "(read)"; any other case expects its message followed by the
        // position of the problem's last byte.
        std::string const expected = c.message.empty() ? "(read)" : c.message + at_end(c.problem);
        EXPECT_EQ(solve_error(solve_text("", c.problem)), expected) << c.problem;
    }
}

// Tag faults point into or at the end of the tag, not at the end of the problem: the missing tag
// in {"points":[[0,0]]} is at 24+18=42, the wrong tag value ends at 44, a bare 5 is at 25 and null
// at 28; an empty array also lacks the tag, because the array form starts with it.
TEST(SolveRequestReader, ProblemTagFaultsPointAtTheTag) {
    struct Case {
        std::string problem;
        std::string message;
    };
    Case const cases[] = {
        {R"({"points":[[0,0]]})", "missing field `metric` at line 1 column 42"},
        {R"([])", "missing field `metric` at line 1 column 26"},
        {R"({"metric":"exact_2d"})",
         "unknown variant `exact_2d`, expected one of `EXACT_2D`, `EXACT_3D`, `EXPLICIT` at line 1 column 44"},
        {R"({"metric":2})", "invalid type: integer `2`, expected variant identifier at line 1 column 35"},
        {R"(5)", "invalid type: integer `5`, expected internally tagged enum ProblemRequest at line 1 column 25"},
        {R"(null)", "invalid type: null, expected internally tagged enum ProblemRequest at line 1 column 28"},
    };
    for (auto const& c : cases) EXPECT_EQ(solve_error(solve_text("", c.problem)), c.message) << c.problem;
}

// The array form is positional, schema version then profile; members it leaves out, such as
// runtime, still take their defaults.
TEST(ResolveRequestReader, ReadsObjectAndArrayForms) {
    auto object = parse_settings_resolve_request(R"({"schema_version":1,"profile":"balanced"})");
    auto array = parse_settings_resolve_request(R"( [1, "balanced"] )");
    // The object form is only checked to read; its values are the same as the array's.
    ASSERT_TRUE(object);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->schema_version, 1u);
    EXPECT_EQ(array->profile, "balanced");
    EXPECT_EQ(array->runtime.seed, 1u);
    EXPECT_EQ(std::get<std::string>(array->runtime.workers.batch.value), "auto");
}

TEST(ResolveRequestReader, ErrorsCountPositionsInTheTextAsSent) {
    struct Case {
        std::string text;
        std::string message;
    };
    Case const cases[] = {
        {R"({"schema_version":"1","profile":"fast"})",
         "invalid type: string \"1\", expected u32 at line 1 column 21"},
        {R"({"schema_version":1.0,"profile":"fast"})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
        {R"({"schema_version":-1,"profile":"fast"})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
        {R"({"schema_version":4294967296,"profile":"fast"})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        {R"({"schema_version":1,"profile":"fast","profile":"heavy"})", "duplicate field `profile` at line 1 column 46"},
        {R"({"profile":"fast","x":1})",
         "unknown field `x`, expected one of `schema_version`, `profile`, `overrides`, `runtime` at line 1 column 21"},
        {R"({"profile":"fast"})", "missing field `schema_version` at line 1 column 18"},
        {"[1]", "invalid length 1, expected struct SettingsResolveRequest with 4 elements at line 1 column 3"},
        {"\"fast\"", "invalid type: string \"fast\", expected struct SettingsResolveRequest at line 1 column 6"},
        {"{\n  \"schema_version\": 1,\n  \"profile\": 5\n}", "invalid type: integer `5`, expected a string at line 3 column 14"},
        {R"({"schema_version":1,"profile":"f","runtime":{"workers":{"run":null}}})",
         "data did not match any variant of untagged enum WorkerSetting at line 1 column 67"},
        {R"({"schema_version":1,"profile":"f","runtime":{"workers":{"run":[1] , "kls":1}}})",
         "data did not match any variant of untagged enum WorkerSetting at line 1 column 65"},
        {R"({"schema_version":1,"profile":"f","runtime":{"wall_time_scope":{"solve":1}}})",
         "invalid type: integer `1`, expected unit at line 1 column 73"},
        {R"({"schema_version":1,"profile":"f","runtime":{"wall_time_scope":{}}})",
         "expected value at line 1 column 65"},
        {R"({"schema_version":1,"profile":"f","overrides":{"kls_cooperation":{"budget_unit":5}}})",
         "expected value at line 1 column 81"},
        {R"({"schema_version":1,"profile":"f","overrides":{"refined":[1,2]}, "overrides":{}})",
         "duplicate field `overrides` at line 1 column 76"},
        {R"({"schema_version":1,"profile":"f","overrides":{"kls_cooperation":{"budget_unit":null,"limits":{"kick_ms":-5}}})",
         "invalid value: integer `-5`, expected u64 at line 1 column 107"},
    };
    // Every case here is refused, so a text that reads would fail with "(read)".
    for (auto const& c : cases) EXPECT_EQ(resolve_error(c.text), c.message) << c.text;
}

// Carriage returns, alone or next to line feeds, are white space wherever
// white space may stand, in both readers; only a line feed starts a new line
// in an error position, and a raw carriage return inside a text is refused.
TEST(RequestReaders, CarriageReturnsAreWhiteSpaceButNoLineBreak) {
    // "~" marks each gap. A fault lies at the last byte of the first `at` in
    // the text (gaps filled in too); an empty `at` stands for the last byte.
    struct Case {
        // Selects solve_error or resolve_error for the case.
        bool solve;
        std::string text;
        std::string reason;  // empty: the request reads
        std::string at;
    };
    // The problem has gaps inside its nested arrays too, so the solve reader must take white space
    // at every depth.
    std::string const problem =
        R"({~"metric"~:~"EXACT_2D"~,~"points"~:~[~[~0~,~0~]~,~[~1~,~0~]~,~[~0~,~1~]~]~})";
    // Case order matters, because the loop's tail reads cases[0] and cases[8] again. The trailing
    // solve case lacks job_id and problem yet reports trailing characters, so the whole text's
    // syntax is checked before member rules. The raw CR inside "fa\rst" is refused at the CR
    // whatever fills the gaps.
    Case const cases[] = {
        {false,
         R"(~{~"schema_version"~:~1~,~"profile"~:~"fast"~,~"runtime"~:~{~"seed"~:~7~,~"workers"~:~{~"run"~:~2~,~)"
         R"("kls"~:~"auto"~}~}~,~"overrides"~:~{~"refined"~:~[~2~,~50~]~}~}~)",
         "", ""},
        {false, R"(~[~1~,~"fast"~]~)", "", ""},
        {false, R"({~"schema_version"~:~1~,~"profile"~:~5~})", "invalid type: integer `5`, expected a string", "5"},
        {false, R"({~"schema_version"~:~1~,~"profile"~:~"f"~,~"runtime"~:~{~"workers"~:~{~"run"~:~null~}~}~})",
         "data did not match any variant of untagged enum WorkerSetting", "null~}"},
        {false, R"({~"schema_version"~:~1~,~"profile"~:~"f"~}~x)", "trailing characters", "x"},
        {false, R"({~"schema_version"~:~1~,~"profile"~:~"f"~,~"profile"~:~"g"~})", "duplicate field `profile`",
         R"("f"~,~"profile")"},
        {false, "[~1~,~", "EOF while parsing a value", ""},
        {false, "{~\"schema_version\"~:~1~,~\"profile\"~:~\"fa\rst\"~}",
         "control character (\\u0000-\\u001F) found while parsing a string", "fa\r"},
        {true, R"(~{~"schema_version"~:~1~,~"job_id"~:~"a"~,~"problem"~:~)" + problem + R"(~,~"profile"~:~"fast"~}~)",
         "", ""},
        {true, R"({~"schema_version"~:~1~}~x)", "trailing characters", "x"},
    };
    // Every case is tried with each separator: a lone LF, a lone CR, CRLF, LFCR and a mix, so a CR
    // must be accepted in every gap on its own and beside line feeds.
    for (std::string const sep : {" ", "\t", "\n", "\r", "\r\n", "\n\r", " \r\n\t"}) {
        auto fill = [&sep](std::string text) {
            // The search resumes past the separator just inserted, so each '~' is replaced exactly
            // once.
            for (std::size_t at = text.find('~'); at != std::string::npos; at = text.find('~', at + sep.size())) {
                text.replace(at, 1, sep);
            }
            return text;
        };
        for (auto const& c : cases) {
            std::string const text = fill(c.text);
            std::string expected = "(read)";
            if (!c.reason.empty()) {
                std::string const at = fill(c.at);
                // An empty `at` means the fault lies at the last byte, so consumed then covers the
                // whole text.
                std::size_t const found = at.empty() ? 0 : text.find(at);
                ASSERT_NE(found, std::string::npos) << testing::PrintToString(at) << " in " << testing::PrintToString(text);
                std::size_t const consumed = at.empty() ? text.size() : found + at.size();
                std::size_t line = 1, line_start = 0;
                for (std::size_t i = 0; i < consumed; ++i) {
                    if (text[i] == '\n') {
                        ++line;
                        line_start = i + 1;
                    }
                }
                expected = c.reason + " at line " + std::to_string(line) + " column " +
                           std::to_string(consumed - line_start);
            }
            std::string const got = c.solve ? solve_error(text) : resolve_error(text);
            EXPECT_EQ(got, expected) << testing::PrintToString(text);
        }
        // Reading must do more than succeed: the values have to survive the gaps, namely seed 7,
        // two run workers and 50 as the second refined element.
        auto resolved = parse_settings_resolve_request(fill(cases[0].text));
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->runtime.seed, 7u);
        EXPECT_EQ(std::get<std::uint64_t>(resolved->runtime.workers.run.value), 2u);
        ASSERT_TRUE(resolved->overrides.refined.iterations);
        EXPECT_EQ(*resolved->overrides.refined.iterations, 50u);
        // cases[8] is the solve request with a gapped problem; all three points must be read.
        auto solved = parse_solve_request(fill(cases[8].text));
        ASSERT_TRUE(solved);
        EXPECT_EQ(std::get<ProblemExact2d>(solved->problem.metric).points.size(), 3u);
    }
}

}  // namespace
}  // namespace trovane
