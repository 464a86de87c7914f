// Reading of request texts: syntax errors with their positions, number
// classification, nesting limit and the canonical text of the generic stage.
#include <gtest/gtest.h>

#include <string>

#include "protocol/json_document.hpp"
#include "protocol/request_readers.hpp"

namespace trovane {
namespace {

// Returns "(read)" on success; otherwise it checks that the failure is an invalid_json error with
// exit code 2 and no field, so the tables below compare only the message.
std::string resolve_error(std::string const& text) {
    auto result = parse_settings_resolve_request(text);
    if (result) return "(read)";
    EXPECT_EQ(result.error().code, protocol_code::invalid_json);
    EXPECT_EQ(result.error().exit_code, 2u);
    EXPECT_FALSE(result.error().field.has_value());
    return result.error().message;
}

// Same as resolve_error but for the solve reader, and without the exit code check.
std::string solve_error(std::string const& text) {
    auto result = parse_solve_request(text);
    if (result) return "(read)";
    EXPECT_EQ(result.error().code, protocol_code::invalid_json);
    EXPECT_FALSE(result.error().field.has_value());
    return result.error().message;
}

// Runs only the generic document stage, with no request schema, then writes its canonical text; a
// parse failure comes back as "error: " plus the message, so it shows up as a mismatch.
std::string canonical(std::string const& text) {
    JsonCursor cursor(text);
    JsonDocument doc;
    if (auto err = parse_json_document(cursor, doc)) return "error: " + err->message;
    std::string out;
    doc.write_canonical(out);
    return out;
}

TEST(JsonReader, SyntaxErrorsCarryReasonAndPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A column is the 1-based position of the offending character on its line, e.g. `x` in the
    // trailing case sits at 39 after the 37-character object and a space; at end of input it is
    // the last character read, or 0 on an empty line. Number errors point at the first bad
    // character (the `1` after `0`, the `}` after `1.`), while out of range points at the number's
    // last digit. The array case shows that four positional elements are read and a fifth, at
    // column 17, is trailing.
    Case const cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n", "EOF while parsing a value at line 2 column 0"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"profile\":\"fa", "EOF while parsing a string at line 1 column 14"},
        {"{\"schema_version\":1,\"profile\":\"fast\"} x", "trailing characters at line 1 column 39"},
        {"{\"schema_version\":1,\"profile\":\"fast\"}{}", "trailing characters at line 1 column 38"},
        {"{\"schema_version\":01}", "invalid number at line 1 column 20"},
        {"{\"schema_version\":-x}", "invalid number at line 1 column 20"},
        {"{\"schema_version\":1.}", "invalid number at line 1 column 21"},
        {"{\"schema_version\":1e}", "invalid number at line 1 column 21"},
        {"{\"schema_version\":+1}", "expected value at line 1 column 19"},
        {"{\"schema_version\":.5}", "expected value at line 1 column 19"},
        {"{\"schema_version\":NaN}", "expected value at line 1 column 19"},
        {"{\"schema_version\":1e400}", "number out of range at line 1 column 23"},
        {"{\"schema_version\":1,}", "trailing comma at line 1 column 21"},
        {"{\"schema_version\" 1}", "expected `:` at line 1 column 19"},
        {"{\"schema_version\":1 \"profile\":\"x\"}", "expected `,` or `}` at line 1 column 21"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"profile\":tru}", "expected ident at line 1 column 15"},
        {"{\"profile\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
        {"{\"profile\":\"\\q\"}", "invalid escape at line 1 column 14"},
        {"{\"profile\":\"\\u12G4\"}", "invalid escape at line 1 column 17"},
        {"{\"profile\":\"\\ud800x\"}", "unexpected end of hex escape at line 1 column 19"},
        {"{\"profile\":\"\\ud800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 24"},
        {"{\"profile\":\"\\udc00\"}", "invalid unicode code point at line 1 column 18"},
        {"[1,\"fast\",{},{},5]", "trailing characters at line 1 column 17"},
        {"[1,\"fast\",]", "trailing comma at line 1 column 11"},
    };
    // Streaming c.text makes a failing case report its input.
    for (auto const& c : cases) EXPECT_EQ(resolve_error(c.text), c.message) << c.text;
}

TEST(JsonReader, SolveRequestShapeErrors) {
    struct Case {
        std::string text;
        std::string message;
    };
    Case const cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[]", "solve request must be a JSON object"},
        {"5", "solve request must be a JSON object"},
        {"null", "solve request must be a JSON object"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{\"a\":1e400}", "number out of range at line 1 column 10"},
        {"{\n\"a\":[1,\n2,]}", "trailing comma at line 3 column 3"},
    };
    for (auto const& c : cases) EXPECT_EQ(solve_error(c.text), c.message) << c.text;
}

TEST(JsonReader, NestingLimitIs127Levels) {
    // The request object is the first level; an unknown member is reported
    // only once the generic stage has read the whole nesting.
    auto nested = [](int arrays) {
        // Builds an object whose member zzz holds `arrays` nested empty arrays, so the depth is
        // arrays + 1.
        return "{\"zzz\":" + std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + "}";
    };
    // 126 arrays plus the object makes 127 levels, which are read in full and then rejected by the
    // schema.
    EXPECT_EQ(solve_error(nested(126)).rfind("unknown field `zzz`", 0), 0u);
    // At 128 levels the 127th `[` trips the limit: 7 characters of `{"zzz":` plus 127 brackets
    // puts it at column 134.
    EXPECT_EQ(solve_error(nested(127)), "recursion limit exceeded at line 1 column 134");
    // The outer object, overrides and 126 arrays make 128 levels, yet the resolve reader must not
    // answer with the recursion limit message.
    std::string const deep_resolve =
        "{\"overrides\":{\"refined\":" + std::string(126, '[') + std::string(126, ']') + "}}";
    EXPECT_EQ(resolve_error(deep_resolve).rfind("recursion limit exceeded", 0), std::string::npos);
}

TEST(JsonReader, CanonicalTextSortsMembersAndNormalisesNumbers) {
    struct Case {
        std::string text;
        std::string canonical;
    };
    // A duplicate key keeps its last value. Integers that fit u64 or i64 stay integral, and larger
    // ones become shortest doubles with an exponent. Fractions and -0 gain ".0", and 1e-400
    // underflows to 0.0 instead of failing as 1e400 does. Escapes decode to UTF-8 except `\n`, and
    // keys sort by bytes: Z (0x5A) < z (0x7A) < é (0xC3).
    Case const cases[] = {
        {"{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},
        {" [1e2, 2.50, -0, 0, -5, 1e16, 1.5e-7] ", "[100.0,2.5,-0.0,0,-5,1e16,1.5e-7]"},
        {"[18446744073709551615,18446744073709551616]", "[18446744073709551615,1.8446744073709552e19]"},
        {"[-9223372036854775808,-9223372036854775809]", "[-9223372036854775808,-9.223372036854776e18]"},
        {"[\"x\\u0041\\/\\n\\u00e9\\ud83d\\ude00\", true, false, null]",
         "[\"xA/\\n\xC3\xA9\xF0\x9F\x98\x80\",true,false,null]"},
        {"{\"\xC3\xA9\":1,\"z\":2,\"Z\":3}", "{\"Z\":3,\"z\":2,\"\xC3\xA9\":1}"},
        {"[1e-400]", "[0.0]"},
    };
    for (auto const& c : cases) EXPECT_EQ(canonical(c.text), c.canonical) << c.text;
}

}  // namespace
}  // namespace trovane
