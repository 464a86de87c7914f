// Lexical layer of the JSON request reader: a cursor over the request text
// with its nesting depth, the syntax rules for strings, numbers and literals,
// and error texts that carry the line and column of the byte where reading
// stopped. The generic document and the typed record readers build on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovane {

// A reading failure: the full message, position included.
struct JsonReadError {
    std::string message;
};

using JsonStatus = std::optional<JsonReadError>;  // nullopt on success

// Deepest nesting of arrays and objects that is read; one more level fails.
inline constexpr std::uint32_t json_max_depth = 127;

// Syntax reasons, written exactly as the reader reports them.
namespace json_reason {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view hex_escape_end = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace json_reason

// A number literal classified as the reader keeps it.
struct JsonNumber {
    enum class Kind : std::uint8_t { u64, i64, f64 } kind = Kind::u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

class JsonCursor {
public:
    explicit JsonCursor(std::string_view text) : text_(text) {}

    [[nodiscard]] std::string_view text() const { return text_; }
    [[nodiscard]] std::size_t pos() const { return pos_; }
    void set_pos(std::size_t pos) { pos_ = pos; }
    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    [[nodiscard]] char peek() const { return text_[pos_]; }
    void advance() { ++pos_; }

    void skip_whitespace();

    // The error text for `reason` with the position of the last of the first
    // `consumed` bytes: "{reason} at line {} column {}".
    [[nodiscard]] JsonReadError error_at(std::string_view reason, std::size_t consumed) const;
    // Syntax error at the byte under the cursor, or at the end of the text.
    [[nodiscard]] JsonReadError error_here(std::string_view reason) const;
    // A fault of meaning found after a value was read: reported at `consumed`
    // unless the cursor reads a held value, whose faults all point to one place.
    [[nodiscard]] JsonReadError typed_error(std::string_view message, std::size_t consumed) const;

    // Reading of held values: every typed fault is reported at `consumed`.
    void hold_position(std::size_t consumed) { held_ = consumed; }

    // Nesting: `enter` fails with the recursion limit at the opening bracket.
    [[nodiscard]] JsonStatus enter();
    void leave() { --depth_; }
    [[nodiscard]] std::uint32_t depth() const { return depth_; }
    void set_depth(std::uint32_t depth) { depth_ = depth; }

    // The cursor stands on '"'; reads the string through its closing quote.
    // `out` receives the decoded text (cleared first).
    [[nodiscard]] JsonStatus read_string(std::string& out);
    // The cursor stands on '-' or a digit; reads the whole number literal.
    [[nodiscard]] JsonStatus read_number(JsonNumber& out);
    // The cursor stands on the first letter of `word` (null, true, false).
    [[nodiscard]] JsonStatus read_literal(std::string_view word);
    // Reads and checks one value of any kind without keeping it.
    [[nodiscard]] JsonStatus skip_value();

    // Inside an object, before a member: reads its key into `key` (cleared first).
    [[nodiscard]] JsonStatus read_key(std::string& key);
    // After a member's key: skips white space and consumes the ':'.
    [[nodiscard]] JsonStatus expect_colon();
    // After a member or element: skips white space, then either stands on the
    // closing bracket (`closed` set, nothing consumed) or consumes the ',' and
    // checks that another entry follows.
    [[nodiscard]] JsonStatus next_entry(bool object, bool& closed);

private:
    [[nodiscard]] JsonStatus skip_container(bool object);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint32_t depth_ = 0;
    std::optional<std::size_t> held_;
};

}  // namespace trovane
