// Compact JSON writer shared by every document the program prints, and the
// float and string texts that the request reader reuses for its canonical
// text and its error messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovane {

// Exponent sign of the scientific float form: documents write "1e+16", the
// canonical request text and reader messages write "1e16".
enum class FloatExponentStyle : std::uint8_t { signed_exponent, bare_exponent };

// Appends the shortest text that reads back to `value` (finite values only):
// plain notation for decimal exponents -5..15, scientific otherwise.
void append_float_text(std::string& out, double value, FloatExponentStyle style);

// Appends `text` as a JSON string literal: quote, backslash and control
// characters escaped, everything else copied unchanged.
void append_json_string(std::string& out, std::string_view text);

// Builds one compact document in memory. Members and elements are separated
// automatically; the caller writes keys and values in document order.
class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void string_value(std::string_view text);
    void u64_value(std::uint64_t value);
    void i64_value(std::int64_t value);
    void f64_value(double value);  // null when not finite
    void bool_value(bool value);
    void null_value();

    // Shorthands for a member and its value.
    void member(std::string_view name, std::string_view text) { key(name); string_value(text); }
    void member(std::string_view name, char const* text) { key(name); string_value(text); }
    void member_u64(std::string_view name, std::uint64_t value) { key(name); u64_value(value); }
    void member_i64(std::string_view name, std::int64_t value) { key(name); i64_value(value); }
    void member_f64(std::string_view name, double value) { key(name); f64_value(value); }
    void member_bool(std::string_view name, bool value) { key(name); bool_value(value); }
    void member_opt_u64(std::string_view name, std::optional<std::uint64_t> value);
    void member_opt_i64(std::string_view name, std::optional<std::int64_t> value);
    void member_opt_f64(std::string_view name, std::optional<double> value);
    void member_opt_string(std::string_view name, std::optional<std::string> const& value);

    // The finished document, or the reason it cannot be written (a text
    // that is not UTF-8).
    [[nodiscard]] std::optional<std::string> const& error() const { return error_; }
    [[nodiscard]] std::string const& text() const { return out_; }
    [[nodiscard]] std::string take_text() { return std::move(out_); }

private:
    void separate();

    std::string out_;
    bool need_comma_ = false;
    std::optional<std::string> error_;
};

// True when `text` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace trovane
