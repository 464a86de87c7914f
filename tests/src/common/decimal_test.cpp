/*
 * Tests for parse_decimal, which returns an optional double: a value for a signed decimal with an
 * optional point and exponent or for an infinity or NaN word, and an empty optional for any other
 * text. Each table is checked case by case, and the failing text is streamed into the message so
 * that a bad case can be found. Results are compared exactly, because the parse is expected to
 * round correctly, not just come close.
 */
#include "common/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace trovane {
namespace {

// Covers signs, a point with no digits on one side, both exponent letters, overflow to infinity
// and underflow to a zero that keeps its sign.
TEST(ParseDecimal, AcceptsNumberForms) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"0", 0.0},          {"+1.5", 1.5},     {"-2.25", -2.25}, {"1e3", 1000.0},  {"1E-2", 0.01},
        {".5", 0.5},         {"5.", 5.0},       {"+.5e+1", 5.0},  {"0.1", 0.1},     {"1e400", INFINITY},
        {"-1e400", -INFINITY}, {"1e-400", 0.0}, {"-1e-400", -0.0},
        {"1.00000000000000000", 1.0},
        // Exactly between two doubles: rounds to even.
        {"9007199254740993", 9007199254740992.0},
    };
    for (const auto& c : cases) {
        const auto v = parse_decimal(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
        // The sign is checked on its own because -0.0 == 0.0, so EXPECT_EQ alone would pass if
        // "-1e-400" gave +0.0.
        EXPECT_EQ(std::signbit(*v), std::signbit(c.value)) << c.text;
    }
}

TEST(ParseDecimal, IsCorrectlyRoundedWhereNaiveParsingIsNot) {
    // The decimal closest to 0.1 + 0.2 parses to that double exactly.
    EXPECT_EQ(*parse_decimal("0.30000000000000004"), 0.1 + 0.2);
    // This value lies near the boundary between normal and subnormal doubles. The expected value
    // is the compiler's own parse of the same literal.
    EXPECT_EQ(*parse_decimal("2.2250738585072011e-308"), 2.2250738585072011e-308);
}

TEST(ParseDecimal, InfinityAndNanWordsParse) {
    EXPECT_TRUE(std::isinf(*parse_decimal("inf")));
    EXPECT_TRUE(std::isinf(*parse_decimal("-Infinity")));
    EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
    EXPECT_TRUE(std::isnan(*parse_decimal("+nan")));
}

// Whitespace, hex prefixes, commas, repeated signs, a bare exponent marker and a second point must
// all be refused, not parsed in part.
TEST(ParseDecimal, RefusesMalformedText) {
    for (const char* text : {"", "+", "-", "++1", "+-1", "1e", "1.2.3", "0x10", "ten", "1 ", " 1", "1,5", "--1"}) {
        EXPECT_FALSE(parse_decimal(text).has_value()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace trovane
