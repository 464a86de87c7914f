// Writing of the program's documents: float and string texts, the error
// document, the success document's null and omission rules, and the
// capabilities document.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "protocol/capabilities.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/response_documents.hpp"

namespace trovane {
namespace {

// Document style signs the exponent; bare style leaves the sign out. Whole values keep ".0". Texts
// switch to an exponent at 1e16, while 1e15 is written in full. 0.00001 stays positional but 1e-6
// does not. Digits are the shortest that read back (0.1 + 0.2), and negative zero keeps its sign.
TEST(JsonWriter, FloatTexts) {
    struct Case {
        double value;
        std::string document;   // signed exponent, as documents write it
        std::string canonical;  // bare exponent, as the request reader writes it
    };
    Case const cases[] = {
        {2.0, "2.0", "2.0"},
        {1e-6, "1e-6", "1e-6"},
        {0.00001, "0.00001", "0.00001"},
        {0.000123, "0.000123", "0.000123"},
        {86400.0, "86400.0", "86400.0"},
        {1e15, "1000000000000000.0", "1000000000000000.0"},
        {1e16, "1e+16", "1e16"},
        {0.025, "0.025", "0.025"},
        {12.5, "12.5", "12.5"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {-0.0, "-0.0", "-0.0"},
        {-1.5, "-1.5", "-1.5"},
        {18446744073709551616.0, "1.8446744073709552e+19", "1.8446744073709552e19"},
        {2.2250738585072014e-308, "2.2250738585072014e-308", "2.2250738585072014e-308"},
        {5e-324, "5e-324", "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e308"},
    };
    for (auto const& c : cases) {
        JsonWriter writer;
        writer.f64_value(c.value);
        EXPECT_EQ(writer.text(), c.document);
        std::string canonical;
        append_float_text(canonical, c.value, FloatExponentStyle::bare_exponent);
        EXPECT_EQ(canonical, c.canonical);
    }
    // JSON has no infinities or NaN, so all three are written as null.
    for (double const value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
        JsonWriter writer;
        writer.f64_value(value);
        EXPECT_EQ(writer.text(), "null");
    }
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string text;
        std::string written;
    };
    Case const cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nfeed\ttab\r\b\f", R"("line\nfeed\ttab\r\b\f")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"/ \x7f caf\xC3\xA9", "\"/ \x7f caf\xC3\xA9\""},
    };
    for (auto const& c : cases) {
        JsonWriter writer;
        writer.string_value(c.text);
        EXPECT_EQ(writer.text(), c.written);
        EXPECT_FALSE(writer.error().has_value());
    }
    JsonWriter broken;
    // A lone two-byte lead (0xC3) sets the writer's error rather than being written out.
    broken.string_value("\xC3");
    EXPECT_TRUE(broken.error().has_value());
}

// Every code point in every encoding length, overlong forms included, and
// the code points that no length may encode (surrogates, above U+10FFFF): the
// writer takes exactly the shortest forms of scalar values, whole.
TEST(JsonWriter, AcceptsExactlyTheShortestFormsOfScalarValues) {
    // Builds cp in exactly `length` bytes, allowing overlong forms. For example, 0xE9 in 2 bytes
    // gives lead 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9, the é bytes in the escape
    // test above.
    auto encode = [](std::uint32_t cp, int length) {
        std::string out;
        if (length == 1) return std::string(1, static_cast<char>(cp));
        static constexpr unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        out.push_back(static_cast<char>(lead[length] | (cp >> (6 * (length - 1)))));
        for (int k = length - 2; k >= 0; --k) out.push_back(static_cast<char>(0x80 | ((cp >> (6 * k)) & 0x3F)));
        return out;
    };
    // Each length holds code points below its entry: 7, 11, 16 and 21 bits.
    std::uint32_t const limit[] = {0, 0x80, 0x800, 0x10000, 0x200000};  // what each length can hold
    std::size_t accepted = 0;
    for (int length = 1; length <= 4; ++length) {
        for (std::uint32_t cp = 0; cp < limit[length]; ++cp) {
            // A form is the shortest when the point did not fit the previous length. For example,
            // 0x41 in 2 bytes is overlong.
            bool const shortest = cp >= limit[length - 1] || length == 1;
            bool const scalar = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
            std::string const text = encode(cp, length);
            bool const valid = is_valid_utf8(text);
            // On a mismatch, the boundary checks below are skipped so that one bad point reports
            // once.
            if (valid != (shortest && scalar)) {
                ADD_FAILURE() << "U+" << std::hex << cp << " in " << std::dec << length << " bytes";
                continue;
            }
            accepted += valid;
            // Near the class boundaries: within a text, cut short, and through the writer.
            if ((cp & 0xFFF) < 2 || (cp & 0xFFF) > 0xFFD || (cp >= 0xD7FF && cp <= 0xE000)) {
                EXPECT_EQ(is_valid_utf8("a" + text + "b"), valid);
                if (length > 1) {
                    // A multi-byte form without its last continuation byte is invalid whatever the
                    // point.
                    EXPECT_FALSE(is_valid_utf8("a" + text.substr(0, text.size() - 1)));
                }
                JsonWriter writer;
                writer.string_value("a" + text);
                EXPECT_EQ(writer.error().has_value(), !valid);
            }
        }
    }
    // 0x110000 code points minus the 0x800 surrogates.
    EXPECT_EQ(accepted, 0x110000u - 0x800u);  // every scalar value exactly once
    // Continuation bytes, 0xC0 and 0xC1 (only overlong leads) and 0xF5 to 0xFF (beyond U+10FFFF)
    // are refused even when continuation bytes follow.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        if (byte >= 0xC2 && byte <= 0xF4) continue;  // the lead bytes
        EXPECT_FALSE(is_valid_utf8(std::string(1, static_cast<char>(byte)) + "\x80\x80\x80")) << byte;
    }
}

std::string error_text(ErrorResponse const& response) {
    JsonWriter writer;
    write_error_document(writer, response);
    return writer.text();
}

TEST(ErrorDocument, OmitsAbsentJobIdAndField) {
    ProtocolError const with_field =
        make_protocol_error(protocol_code::invalid_input, "must contain 1 to 128 bytes", "job_id");
    ProtocolError const without_field = make_protocol_error(protocol_code::kls_failure, "said \"no\"\n");
    EXPECT_EQ(with_field.exit_code, 2u);
    EXPECT_EQ(without_field.exit_code, 5u);
    // An empty job id is still written as "", while a response built without one leaves the key
    // out. The field is likewise left out when absent.
    EXPECT_EQ(error_text(error_response(with_field, std::string())),
              R"({"schema_version":1,"status":"error","job_id":"","error":{"code":"invalid_input",)"
              R"("message":"must contain 1 to 128 bytes","field":"job_id"}})");
    EXPECT_EQ(error_text(error_response(without_field)),
              R"({"schema_version":1,"status":"error","error":{"code":"kls_failure","message":"said \"no\"\n"}})");
}

TEST(ErrorDocument, CodesMapToExitCodes) {
    struct Case {
        std::string_view code;
        std::uint32_t exit_code;
    };
    Case const cases[] = {
        {protocol_code::invalid_json, 2},          {protocol_code::invalid_input, 2},
        {protocol_code::invalid_settings, 2},      {protocol_code::unsupported_problem, 3},
        {protocol_code::initialization_failure, 4}, {protocol_code::kls_failure, 5},
        {protocol_code::search_failure, 6},
    };
    for (auto const& c : cases) EXPECT_EQ(protocol_exit_code(c.code), c.exit_code) << c.code;
    // A zero code with false comes back as 2, a nonzero code is kept, and true keeps 0.
    EXPECT_EQ(exit_code_after_print(0, false), 2u);
    EXPECT_EQ(exit_code_after_print(5, false), 5u);
    EXPECT_EQ(exit_code_after_print(0, true), 0u);
}

// What `print` writes on standard output, read back from a file.
template <class Print>
std::string captured_standard_output(Print&& print) {
    std::FILE* file = std::tmpfile();
    // The original descriptor is duplicated so that standard output can be put back after the
    // redirect.
    int const saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file), STDOUT_FILENO);
    // While print runs, descriptor 1 writes into the temporary file.
    print();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string text;
    // The writes left the position at the end; reading starts from the beginning.
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
}

// bad_alloc gives "out of memory" and a std exception gives its what() text, escaped, both after
// the head. Anything else gives "unknown exception". A job id is written only when present. The
// answer is one line ending in a newline, and the return value is the code's exit code.
TEST(ErrorDocument, EscapedExceptionIsAnsweredWithOneLine) {
    struct Case {
        std::exception_ptr error;
        std::string_view code;
        std::string_view head;
        std::optional<std::string> job_id;
        std::string line;
        std::uint32_t exit_code;
    };
    Case const cases[] = {
        {std::make_exception_ptr(std::bad_alloc()), protocol_code::initialization_failure,
         "unable to prepare the solve: ", "j",
         R"({"schema_version":1,"status":"error","job_id":"j","error":{"code":"initialization_failure",)"
         R"("message":"unable to prepare the solve: out of memory"}})" "\n",
         4},
        {std::make_exception_ptr(std::runtime_error("no \"room\"")), protocol_code::invalid_settings, "",
         std::nullopt, R"({"schema_version":1,"status":"error","error":{"code":"invalid_settings",)"
         R"("message":"no \"room\""}})" "\n",
         2},
        {std::make_exception_ptr(42), protocol_code::search_failure, "search failed: ", std::nullopt,
         R"({"schema_version":1,"status":"error","error":{"code":"search_failure",)"
         R"("message":"search failed: unknown exception"}})" "\n",
         6},
    };
    for (auto const& c : cases) {
        std::uint32_t exit_code = 0;
        std::string const line =
            captured_standard_output([&] { exit_code = answer_escaped_exception(c.error, c.code, c.head, c.job_id); });
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(exit_code, c.exit_code);
    }
}

// Infinite and NaN diagnostics become null. Diagnostics that were never set are written as null
// rather than left out. In the seed-race rows a missing cost is null, but a missing error leaves
// its key out.
TEST(SuccessDocument, NullsAndOmissions) {
    SolveOutcome outcome;
    outcome.route = {0, 2, 1};
    outcome.cost_scaled = 3414;
    outcome.scale = 1000;
    outcome.elapsed_seconds = 2.0;
    outcome.effective_settings.profile = "fast";
    SolveDiagnostics& d = outcome.diagnostics;
    d.solver_mode = "refined";
    d.timing_final_polish_seconds = std::numeric_limits<double>::infinity();
    d.candidate_width_average = std::numeric_limits<double>::quiet_NaN();
    d.lower_bound_floor = 3000;
    d.lower_bound_gap = 414;
    d.lower_bound_source = "complete_graph_degree_two";
    d.kls_seed_race_attempts = {{"ALPHA", "success", 3414, true, std::nullopt},
                                {"QUADRANT", "error", std::nullopt, false, "timed out"}};
    JsonWriter writer;
    write_solve_response(writer, build_solve_response("job-7", std::move(outcome)));
    std::string const& text = writer.text();
    // rfind from position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(text.rfind(R"({"schema_version":1,"status":"success","job_id":"job-7","route_indices":[0,2,1],)"
                         R"("cost_scaled":3414,"scale":1000,"profile":"fast","elapsed_seconds":2.0,"engine_version":"0.1.0",)"
                         R"("effective_settings":{"profile":"fast",)",
                         0),
              0u);
    for (char const* part : {R"("timing_final_polish_seconds":null,)", R"("candidate_width_average":null,)",
                             R"("lower_bound_floor":3000,"lower_bound_gap":414,"lower_bound_source":"complete_graph_degree_two","kls_lower_bound_estimate":null,)",
                             R"("kls_hybrid_seed_runs":null,"kls_hybrid_seed_time_limit_ms":null,"kls_anchor_cost":null,)",
                             R"("kls_bridge_last_error":null,)",
                             R"("kls_seed_race_attempts":[{"candidate_set_type":"ALPHA","status":"success","cost":3414,"selected":true},)"
                             R"({"candidate_set_type":"QUADRANT","status":"error","cost":null,"selected":false,"error":"timed out"}],)",
                             R"("heavy_balanced_baseline_seconds":null,"heavy_refinement_runs":0}})"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // The whole document is one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// describe_capabilities_for is given 4 processors, and that number appears as
// available_processors.
TEST(Capabilities, RowsProfilesAndBounds) {
    auto capabilities = describe_capabilities_for(4);
    ASSERT_TRUE(capabilities);
    auto const& fields = capabilities->capabilities.fields;
    ASSERT_EQ(fields.size(), 49u);
    int basic = 0;
    for (auto const& f : fields) basic += f.basic ? 1 : 0;
    EXPECT_EQ(basic, 12);
    JsonWriter writer;
    write_capabilities(writer, *capabilities);
    std::string const& text = writer.text();
    EXPECT_EQ(text.rfind(R"({"schema_version":1,"status":"success","engine_version":"0.1.0","settings_schema_version":1,)"
                         R"("capabilities":{"schema_version":1,"available_processors":4,"profiles":{"balanced":{"profile":"balanced",)",
                         0),
              0u);
    // fast is written before heavy.
    EXPECT_LT(text.find(R"("fast":{"profile":"fast")"), text.find(R"("heavy":{"profile":"heavy")"));
    // The first entry joins two rows into one text, so those two must sit next to each other.
    // Bounds are written as floats: an integer range shows 1.0 and 64.0, and
    // 1.8446744073709552e+19 is 2^64 as a double. The last entry closes the fields array and the
    // capabilities object.
    for (char const* row : {
             R"("fields":[{"path":"overrides.kls_cooperation.budget_unit","group":"kls_cooperation","value_type":"enum","minimum":null,"maximum":null,"enum_values":["sweeps","active_nodes"],"unit":null,"basic":false},)"
             R"({"path":"overrides.refined.runs","group":"core","value_type":"integer","minimum":1.0,"maximum":64.0,"enum_values":[],"unit":null,"basic":true},)",
             R"({"path":"overrides.adapter.gpx2_min_dimension","group":"adapter","value_type":"integer","minimum":3.0,"maximum":1.8446744073709552e+19,"enum_values":[],"unit":null,"basic":false})",
             R"({"path":"overrides.kls_cooperation.limits.kick_ms","group":"kls_cooperation","value_type":"integer","minimum":1.0,"maximum":600000.0,"enum_values":[],"unit":"milliseconds","basic":false})",
             R"({"path":"runtime.max_seconds","group":"runtime","value_type":"number_or_null","minimum":2.2250738585072014e-308,"maximum":86400.0,"enum_values":[],"unit":"seconds","basic":true})",
             R"({"path":"runtime.workers.kls","group":"runtime","value_type":"auto_or_non_negative_integer","minimum":0.0,"maximum":null,"enum_values":["auto"],"unit":"workers","basic":true}]}})",
         }) {
        EXPECT_NE(text.find(row), std::string::npos) << row;
    }
    // The run and kls worker counts both read 4, the processor count passed in, while batch reads
    // 1.
    EXPECT_NE(text.find(R"("runtime":{"seed":1,"seed_count":7,"max_seconds":null,"wall_time_scope":"search","workers":{"run":4,"batch":1,"kls":4}}})"),
              std::string::npos);
}

}  // namespace
}  // namespace trovane
