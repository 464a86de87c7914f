/*
 * Output side of the protocol: float text built from shortest round-trip digits, JSON string
 * escaping, a UTF-8 check, and a streaming JsonWriter that appends tokens to its buffer. The
 * writer keeps one flag, need_comma_, true after a finished value or closed container and false
 * right after an opening bracket or a key, so a comma goes only between siblings. Callers must
 * pair begin and end calls and write a key before each object value; nesting is not checked.
 * Invalid UTF-8 is noted once in error_ while the text is still written.
 */
#include "protocol/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace trovane {

void append_float_text(std::string& out, double value, FloatExponentStyle style) {
    // Scientific to_chars gives the shortest round-trip digits; only the
    // layout is ours.
    std::array<char, 64> buf{};
    // Scientific to_chars gives a mantissa and an exponent of at least two digits, such as
    // 1.25e+02; the sign is copied out first so the rest is unsigned.
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    if (!sci.empty() && sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    std::size_t const e_pos = sci.find('e');
    std::array<char, 32> digit_buf{};
    int n = 0;
    // Dropping the dot leaves the significant digits: 1.25e+02 gives 125 with n 3.
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digit_buf[static_cast<std::size_t>(n++)] = c;
    }
    std::string_view const digits(digit_buf.data(), static_cast<std::size_t>(n));
    std::string_view exponent_text = sci.substr(e_pos + 1);
    // from_chars does not accept a leading plus, so it is removed; a minus stays and parses.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // Exponents from -5 to 15 use plain notation: 1e-03 gives 0.001, 1.5e+02 gives 150.0 since all
    // digits are integral, 1.25e+01 gives 12.5, and zero gives 0.0.
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out.append("0.");
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits);
        } else if (n <= exponent + 1) {
            out.append(digits);
            out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
            out.append(".0");
        } else {
            out.append(digits.substr(0, static_cast<std::size_t>(exponent + 1)));
            out.push_back('.');
            out.append(digits.substr(static_cast<std::size_t>(exponent + 1)));
        }
        return;
    }
    // Other exponents keep scientific form, with a dot only when more than one digit exists, so
    // 1.5e-7 prints as 1.5e-7.
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits.substr(1));
    }
    out.push_back('e');
    if (exponent < 0) {
        out.push_back('-');
        exponent = -exponent;
    } else if (style == FloatExponentStyle::signed_exponent) {
        out.push_back('+');
    }
    char exp_buf[8];
    auto const exp_end = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, exponent).ptr;
    out.append(exp_buf, static_cast<std::size_t>(exp_end - exp_buf));
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // run marks the first byte not yet copied; unescaped runs are appended in one piece when an
    // escape or the end is reached.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x20 up pass through, including 0x7F and every byte of multi-byte UTF-8.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails before any continuation byte is read.
        if (text.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto const cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and code points above U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            // For example ED A0 80 decodes to 0xD800 and F4 90 80 80 to 0x110000; both end the
            // check.
            return false;
        }
        i += len;
    }
    return true;
}

void JsonWriter::separate() {
    if (need_comma_) out_.push_back(',');
}

void JsonWriter::begin_object() {
    separate();
    out_.push_back('{');
    need_comma_ = false;
}

// Closing does not call separate: the closed container is itself a finished value, so its next
// sibling gets a comma.
void JsonWriter::end_object() {
    out_.push_back('}');
    need_comma_ = true;
}

void JsonWriter::begin_array() {
    separate();
    out_.push_back('[');
    need_comma_ = false;
}

void JsonWriter::end_array() {
    out_.push_back(']');
    need_comma_ = true;
}

// need_comma_ becomes false so the value after the colon writes no comma.
void JsonWriter::key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
    need_comma_ = false;
}

void JsonWriter::string_value(std::string_view text) {
    separate();
    // Only the first fault is kept; the text is written anyway.
    if (!error_ && !is_valid_utf8(text)) error_ = "string is not valid UTF-8";
    append_json_string(out_, text);
    need_comma_ = true;
}

void JsonWriter::u64_value(std::uint64_t value) {
    separate();
    out_.append(std::to_string(value));
    need_comma_ = true;
}

void JsonWriter::i64_value(std::int64_t value) {
    separate();
    out_.append(std::to_string(value));
    need_comma_ = true;
}

void JsonWriter::f64_value(double value) {
    separate();
    // JSON has no NaN or infinity, so those become null; finite values use the signed exponent, as
    // in 1e+20.
    if (std::isfinite(value)) {
        append_float_text(out_, value, FloatExponentStyle::signed_exponent);
    } else {
        out_.append("null");
    }
    need_comma_ = true;
}

void JsonWriter::bool_value(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    need_comma_ = true;
}

void JsonWriter::null_value() {
    separate();
    out_.append("null");
    need_comma_ = true;
}

// The key is always written, with null standing for an absent value.
void JsonWriter::member_opt_u64(std::string_view name, std::optional<std::uint64_t> value) {
    key(name);
    if (value) u64_value(*value); else null_value();
}

void JsonWriter::member_opt_i64(std::string_view name, std::optional<std::int64_t> value) {
    key(name);
    if (value) i64_value(*value); else null_value();
}

void JsonWriter::member_opt_f64(std::string_view name, std::optional<double> value) {
    key(name);
    if (value) f64_value(*value); else null_value();
}

void JsonWriter::member_opt_string(std::string_view name, std::optional<std::string> const& value) {
    key(name);
    if (value) string_value(*value); else null_value();
}

}  // namespace trovane
