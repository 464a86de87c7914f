/*
 * Implements JsonCursor, a reader that walks a text view one JSON token at a time and turns
 * failures into messages carrying a line and a column. Callers drive it: they call
 * skip_whitespace, dispatch on peek, then call read_string, read_number or read_literal. Inside
 * containers they use read_key, expect_colon and next_entry, and they bracket each container with
 * enter and leave so that nesting depth stays bounded. skip_value and skip_container reuse the
 * same readers to check a value and move past it without storing anything. Errors come back as
 * optional values, and after a failure the position stays where reading stopped.
 */
#include "protocol/json_text.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace trovane {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for any character that is not a hex digit, and callers turn that into an
// invalid-escape error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a scalar value no higher than 0x10FFFF and outside the surrogate range, which
// read_string guarantees before calling. Example: U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
// 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// Skips only the four JSON whitespace characters: space, tab, line feed and carriage return.
void JsonCursor::skip_whitespace() {
    while (pos_ < text_.size()) {
        char const c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

JsonReadError JsonCursor::error_at(std::string_view reason, std::size_t consumed) const {
    if (consumed > text_.size()) consumed = text_.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::string message(reason);
    message += " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
    return JsonReadError{std::move(message)};
}

JsonReadError JsonCursor::error_here(std::string_view reason) const {
    return error_at(reason, at_end() ? text_.size() : pos_ + 1);
}

// When held_ holds a position, that position replaces `consumed`.
JsonReadError JsonCursor::typed_error(std::string_view message, std::size_t consumed) const {
    return error_at(message, held_ ? *held_ : consumed);
}

JsonStatus JsonCursor::enter() {
    if (depth_ >= json_max_depth) return error_here(json_reason::recursion_limit);
    ++depth_;
    return std::nullopt;
}

// Called with the cursor on the opening quote, which is skipped without a check. Plain runs are
// copied in bulk up to a quote, a backslash or a control byte below 0x20. Bytes of 0x80 and above
// are copied as they stand, and the cursor ends just after the closing quote.
JsonStatus JsonCursor::read_string(std::string& out) {
    out.clear();
    ++pos_;  // opening quote
    std::size_t const n = text_.size();
    while (true) {
        std::size_t run = pos_;
        while (pos_ < n) {
            auto const c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        out.append(text_.substr(run, pos_ - run));
        if (pos_ >= n) return error_here(json_reason::eof_string);
        char const c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return std::nullopt;
        }
        if (c != '\\') return error_here(json_reason::control_character);
        ++pos_;
        if (pos_ >= n) return error_here(json_reason::eof_string);
        char const e = text_[pos_];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            // The 'u' escape is finished after the switch, because it still needs four hex digits.
            case 'u': break;
            default: return error_here(json_reason::invalid_escape);
        }
        ++pos_;
        if (e != 'u') continue;
        auto read_hex4 = [&](std::uint32_t& value) -> JsonStatus {
            value = 0;
            for (int k = 0; k < 4; ++k) {
                if (pos_ >= n) return error_here(json_reason::eof_string);
                int const h = hex_value(text_[pos_]);
                if (h < 0) return error_here(json_reason::invalid_escape);
                value = (value << 4) | static_cast<std::uint32_t>(h);
                ++pos_;
            }
            return std::nullopt;
        };
        std::uint32_t cp = 0;
        if (auto err = read_hex4(cp)) return err;
        // A lone trailing surrogate is reported at pos_, just past its four digits, rather than at
        // error_here's pos_+1.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at(json_reason::invalid_code_point, pos_);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A leading surrogate must be followed by an escaped trailing one.
            for (char const want : {'\\', 'u'}) {
                if (pos_ >= n) return error_here(json_reason::eof_string);
                if (text_[pos_] != want) return error_here(json_reason::hex_escape_end);
                ++pos_;
            }
            std::uint32_t low = 0;
            if (auto err = read_hex4(low)) return err;
            if (low < 0xDC00 || low > 0xDFFF) return error_at(json_reason::lone_surrogate, pos_);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
    }
}

// Called with pos_ on '-' or a digit. It enforces the JSON grammar: no leading zeros, and at least
// one digit after '.' and after the exponent sign. An integer with no fraction and no exponent is
// kept exact as u64 or i64, and everything else becomes f64.
JsonStatus JsonCursor::read_number(JsonNumber& out) {
    std::size_t const n = text_.size();
    std::size_t const start = pos_;
    bool const negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= n) return error_here(json_reason::eof_value);
    if (!is_digit(text_[pos_])) return error_here(json_reason::invalid_number);
    std::size_t const int_start = pos_;
    if (text_[pos_] == '0') {
        ++pos_;
        // "01" is rejected here, while a "0" followed by '.' or 'e' goes on.
        if (pos_ < n && is_digit(text_[pos_])) return error_here(json_reason::invalid_number);
    } else {
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    }
    std::size_t const int_end = pos_;
    bool is_float = false;
    auto digits_required = [&]() -> JsonStatus {
        if (pos_ >= n) return error_here(json_reason::eof_value);
        if (!is_digit(text_[pos_])) return error_here(json_reason::invalid_number);
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        return std::nullopt;
    };
    if (pos_ < n && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (auto err = digits_required()) return err;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (auto err = digits_required()) return err;
    }
    if (!is_float) {
        std::uint64_t magnitude = 0;
        // from_chars reads only the unsigned digits, so the sign is applied separately. A
        // magnitude that overflows, such as 18446744073709551616, sets ec and falls through to the
        // float path.
        auto const res = std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
        if (res.ec == std::errc{}) {
            if (!negative) {
                out.kind = JsonNumber::Kind::u64;
                out.u = magnitude;
                return std::nullopt;
            }
            constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
            // Magnitudes up to 2^63 fit a negative int64. 2^63 itself is set to INT64_MIN
            // directly, because negating it as an int64 would overflow. "-0" has magnitude 0 and
            // so becomes the double -0.0.
            if (magnitude != 0 && magnitude <= min_magnitude) {
                out.kind = JsonNumber::Kind::i64;
                out.i = magnitude == min_magnitude ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
                return std::nullopt;
            }
        }
        // Minus zero and integers beyond both 64-bit ranges become floats.
    }
    out.kind = JsonNumber::Kind::f64;
    double value = 0.0;
    // Parses the whole literal, sign included, so "-0" yields -0.0.
    auto const res = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    // The copy gives strtod the terminator it needs. Underflow is accepted (1e-400 becomes 0),
    // while overflow to infinity (1e400) is reported.
    if (res.ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow; the C library rounds both correctly.
        std::string const literal(text_.substr(start, pos_ - start));
        value = std::strtod(literal.c_str(), nullptr);
        if (std::isinf(value)) return error_at(json_reason::number_out_of_range, pos_);
    }
    out.f = value;
    return std::nullopt;
}

// Compares byte by byte. "nul" at the end of the text fails with eof_value, while "nulx" fails
// with expected_ident. Text after a full match, as in "nullx", is left for the caller.
JsonStatus JsonCursor::read_literal(std::string_view word) {
    for (char const c : word) {
        if (pos_ >= text_.size()) return error_here(json_reason::eof_value);
        if (text_[pos_] != c) return error_here(json_reason::expected_ident);
        ++pos_;
    }
    return std::nullopt;
}

// Same dispatch as JsonDocument::parse_value, but nothing is kept. Strings are still decoded into
// a throwaway buffer, so escape errors are reported the same way.
JsonStatus JsonCursor::skip_value() {
    skip_whitespace();
    if (at_end()) return error_here(json_reason::eof_value);
    switch (peek()) {
        case 'n': return read_literal("null");
        case 't': return read_literal("true");
        case 'f': return read_literal("false");
        case '"': {
            std::string scratch;
            return read_string(scratch);
        }
        case '[': return skip_container(false);
        case '{': return skip_container(true);
        default: break;
    }
    if (peek() == '-' || is_digit(peek())) {
        JsonNumber number;
        return read_number(number);
    }
    return error_here(json_reason::expected_value);
}

// Does not skip whitespace itself. parse_container and skip_container skip it before the first
// key, and next_entry skips it after each comma.
JsonStatus JsonCursor::read_key(std::string& key) {
    if (at_end()) return error_here(json_reason::eof_value);
    if (peek() != '"') return error_here(json_reason::key_must_be_string);
    return read_string(key);
}

JsonStatus JsonCursor::expect_colon() {
    skip_whitespace();
    if (at_end()) return error_here(json_reason::eof_object);
    if (peek() != ':') return error_here(json_reason::expected_colon);
    ++pos_;
    return std::nullopt;
}

// When `closed` is set, the cursor is left on the closing bracket for the caller to step over.
// After a comma, whitespace has been skipped, so the next key or value starts at pos_.
JsonStatus JsonCursor::next_entry(bool object, bool& closed) {
    char const close = object ? '}' : ']';
    closed = false;
    skip_whitespace();
    if (at_end()) return error_here(object ? json_reason::eof_object : json_reason::eof_list);
    if (peek() == close) {
        closed = true;
        return std::nullopt;
    }
    if (peek() != ',') {
        return error_here(object ? json_reason::expected_object_comma : json_reason::expected_list_comma);
    }
    ++pos_;
    skip_whitespace();
    if (!at_end() && peek() == close) return error_here(json_reason::trailing_comma);
    // For an object, an end of text here is caught next by read_key, which reports eof_value.
    if (!object && at_end()) return error_here(json_reason::eof_value);
    return std::nullopt;
}

// Mirrors parse_container: enter() runs before the bracket is consumed, and leave() runs only on a
// successful close. Keys are decoded into a local string and then dropped.
JsonStatus JsonCursor::skip_container(bool object) {
    if (auto err = enter()) return err;
    ++pos_;
    char const close = object ? '}' : ']';
    std::string_view const eof_reason = object ? json_reason::eof_object : json_reason::eof_list;
    std::string key;
    skip_whitespace();
    if (at_end()) return error_here(eof_reason);
    if (peek() == close) {
        ++pos_;
        leave();
        return std::nullopt;
    }
    while (true) {
        if (object) {
            if (auto err = read_key(key)) return err;
            if (auto err = expect_colon()) return err;
        }
        if (auto err = skip_value()) return err;
        bool closed = false;
        if (auto err = next_entry(object, closed)) return err;
        if (closed) {
            ++pos_;
            leave();
            return std::nullopt;
        }
    }
}

}  // namespace trovane
