#include "common/reader_text.hpp"

namespace trovane {

// Length of the white-space character at byte `at` of `s` (0 when there is
// none): ASCII white space and the Unicode white-space characters, in UTF-8.
// Takes a position, not a sub-view, because tokenizing calls it once per byte.
std::size_t whitespace_at(std::string_view s, std::size_t at) {
    if (at >= s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 < 0x80) return 0;
    const std::size_t left = s.size() - at;
    if (b0 == 0xC2 && left >= 2) {
        const auto b1 = static_cast<unsigned char>(s[at + 1]);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    }
    if (left < 3) return 0;
    const auto b1 = static_cast<unsigned char>(s[at + 1]);
    const auto b2 = static_cast<unsigned char>(s[at + 2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
        return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character that ends `s` (0 when none).
std::size_t whitespace_before_end(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        if (whitespace_at(s, s.size() - len) == len) return len;
    }
    return 0;
}

std::string_view trim_whitespace(std::string_view s) {
    while (std::size_t k = whitespace_at(s, 0)) s.remove_prefix(k);
    while (std::size_t k = whitespace_before_end(s)) s.remove_suffix(k);
    return s;
}


// Unsigned decimal: digits only, one optional leading "+", no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

// Signed 64-bit decimal with an optional sign.
std::optional<std::int64_t> parse_signed(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::int64_t digit = c - '0';
        if (__builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace trovane
