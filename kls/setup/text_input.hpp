// Text scanning shared by the engine's keyword-file readers (parameter file,
// problem file, tour files): strtok-style tokens of a line, numbers at the
// start of a token, and integers and reals read straight from a file stream
// across line breaks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kls {

// Delimiters of keyword lines: blanks, "=", line-end and page characters and
// the three bytes of a UTF-8 byte-order mark (each a delimiter on its own).
inline constexpr std::string_view kParameterDelimiters = "= \n\t\r\f\v\xEF\xBB\xBF";
// Problem-file keyword lines also cut at ":".
inline constexpr std::string_view kProblemDelimiters = " :=\n\t\r\f\v\xEF\xBB\xBF";
// File-name values keep blanks and "=".
inline constexpr std::string_view kFileNameDelimiters = "\n\t\r\f";

// Cursor over one line: Next() skips delimiters, returns the token up to the
// next delimiter and consumes that delimiter, as the C library's tokenizer.
class TokenCursor {
public:
    void Start(std::string line) {
        line_ = std::move(line);
        pos_ = 0;
    }
    std::optional<std::string> Next(std::string_view delimiters);
    // Unread rest of the line.
    std::string_view Rest() const { return std::string_view(line_).substr(pos_); }
    void Advance(std::size_t count) { pos_ += count; }

private:
    std::string line_;
    std::size_t pos_ = 0;
};

std::string UpperCase(std::string_view text);
// True when `token` is a non-empty prefix of `word` of at least `min_length`
// characters.
bool IsPrefixOf(std::string_view token, std::string_view word, std::size_t min_length = 1);

// A decimal integer at the start of the token (optional sign, digits; the
// rest is ignored). None when the token does not start with a number or the
// value is beyond the 32-bit range.
std::optional<int> IntAtStart(std::string_view token);
// The same for 64-bit values.
std::optional<std::int64_t> Int64AtStart(std::string_view token);
// A decimal floating-point number at the start of the token.
std::optional<double> RealAtStart(std::string_view token);

// Integer from the stream: white space skipped, optional sign, at least one
// digit; the character after the digits is consumed with them. A sign
// followed by a non-digit is dropped and the non-digit left in the stream.
// Values beyond the 32-bit range saturate.
bool ReadIntToken(std::FILE* file, int* value);
// Real from the stream: white space skipped, then the longest decimal number.
bool ReadRealToken(std::FILE* file, double* value);

}  // namespace kls
