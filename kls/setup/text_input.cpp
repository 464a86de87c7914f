// Text scanning of the engine's keyword-file readers.
#include "kls/setup/text_input.hpp"

#include <cctype>
#include <climits>

#include "common/decimal.hpp"

namespace kls {

// Skips the delimiters before the token, returns none when only delimiters remain, then takes
// everything up to the next delimiter. Example with kParameterDelimiters on "A = 5": the first
// call returns "A" and consumes the blank, and the second skips "= " and returns "5".
std::optional<std::string> TokenCursor::Next(std::string_view delimiters) {
    auto is_delimiter = [&](char c) { return delimiters.find(c) != std::string_view::npos; };
    while (pos_ < line_.size() && is_delimiter(line_[pos_]))
        ++pos_;
    if (pos_ >= line_.size())
        return std::nullopt;
    const std::size_t start = pos_;
    while (pos_ < line_.size() && !is_delimiter(line_[pos_]))
        ++pos_;
    std::string token = line_.substr(start, pos_ - start);
    // Consuming the ending delimiter means Rest() starts just after it, so a caller can read the
    // remainder with other delimiters.
    if (pos_ < line_.size())
        ++pos_;  // the delimiter that ended the token
    return token;
}

std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// An empty token never matches, even with min_length 0. Example: "TOU" matches "TOUR_FILE" with
// min_length 3, while "TOURX" and "TO" do not.
bool IsPrefixOf(std::string_view token, std::string_view word, std::size_t min_length) {
    return !token.empty() && token.size() >= min_length && token.size() <= word.size() &&
           word.substr(0, token.size()) == token;
}

namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Length of the longest decimal number at the start of `text` (sign, digits,
// fraction, exponent), 0 when there is none.
std::size_t NumberPrefixLength(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i]))
            ++i, ++digits;
    }
    // Integer and fraction digits count together, so ".5" and "5." are numbers but "+" or "."
    // alone give 0.
    if (digits == 0)
        return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        // The exponent is taken only when at least one digit follows it. Example: "2.5e-3x" gives
        // 6, and "1e+" gives 1.
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j]))
                ++j;
            i = j;
        }
    }
    return i;
}

std::optional<double> ParseReal(std::string_view text) {
    // One correctly rounded conversion for every reader of the system.
    return trovane::parse_decimal(text);
}

}  // namespace

// Any text after the digits is ignored, so "12abc" gives 12. A sign with no digit after it gives
// none.
std::optional<std::int64_t> Int64AtStart(std::string_view token) {
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    if (i >= token.size() || !IsDigit(token[i]))
        return std::nullopt;
    // Accumulate as a negative value so INT64_MIN is reachable.
    std::int64_t value = 0;
    for (; i < token.size() && IsDigit(token[i]); ++i) {
        const int digit = token[i] - '0';
        // Integer division truncates toward zero, so this bound is the smallest value that can
        // still take another digit. Example: "9223372036854775808" reaches INT64_MIN, which is
        // kept only when negative.
        if (value < (INT64_MIN + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == INT64_MIN)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<int> IntAtStart(std::string_view token) {
    const auto value = Int64AtStart(token);
    // The range is checked on the 64-bit result, so "3000000000" gives none instead of wrapping.
    if (!value || *value < INT_MIN || *value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<double> RealAtStart(std::string_view token) {
    const std::size_t length = NumberPrefixLength(token);
    if (length == 0)
        return std::nullopt;
    // Only the numeric prefix reaches the parser. Example: "1.5km" gives 1.5.
    return ParseReal(token.substr(0, length));
}

bool ReadIntToken(std::FILE* file, int* value) {
    int c;
    do
        c = std::getc(file);
    while (c != EOF && std::isspace(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getc(file);
    }
    // After a sign the sign stays consumed. Example: for "-x", only the "x" goes back to the
    // stream.
    if (!IsDigit(c)) {
        if (c != EOF)
            std::ungetc(c, file);
        return false;
    }
    std::int64_t magnitude = 0;
    while (IsDigit(c)) {
        // Once the magnitude passes this bound, further digits are dropped. The value is already
        // far outside the int range at that point, so the clamp below still saturates correctly.
        if (magnitude <= INT64_MAX / 10 - 10)
            magnitude = magnitude * 10 + (c - '0');
        c = std::getc(file);
    }
    // The character that ended the digits is consumed with them.
    std::int64_t signed_value = negative ? -magnitude : magnitude;
    if (signed_value > INT_MAX)
        signed_value = INT_MAX;
    if (signed_value < INT_MIN)
        signed_value = INT_MIN;
    *value = static_cast<int>(signed_value);
    return true;
}

bool ReadRealToken(std::FILE* file, double* value) {
    int c;
    do
        c = std::getc(file);
    while (c != EOF && std::isspace(c));
    std::string text;
    auto take = [&] {
        text.push_back(static_cast<char>(c));
        c = std::getc(file);
    };
    if (c == '+' || c == '-')
        take();
    while (IsDigit(c))
        take();
    if (c == '.') {
        take();
        while (IsDigit(c))
            take();
    }
    if (c == 'e' || c == 'E') {
        take();
        if (c == '+' || c == '-')
            take();
        while (IsDigit(c))
            take();
    }
    // Only the first character that was not taken goes back to the stream. Example: for "5e" the
    // text is "5e" and the value is 5, with the "e" consumed.
    if (c != EOF)
        std::ungetc(c, file);
    const std::size_t length = NumberPrefixLength(text);
    // No digits were taken, as for "-x" or ".", so nothing is stored.
    if (length == 0)
        return false;
    const auto parsed = ParseReal(std::string_view(text).substr(0, length));
    if (!parsed)
        return false;
    *value = *parsed;
    return true;
}

}  // namespace kls
