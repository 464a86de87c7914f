// Text scanning shared by the TSPLIB reader and the KLS tour-file reader:
// white space (ASCII and the Unicode white-space characters, in UTF-8),
// tokens, and exact integer parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace trovane {

// Length of the white-space character at byte `at` of `s` (0 when there is
// none). Takes a position, not a sub-view, because tokenizing calls it once
// per byte.
[[nodiscard]] std::size_t whitespace_at(std::string_view s, std::size_t at = 0);

// Length of the white-space character that ends `s` (0 when none).
[[nodiscard]] std::size_t whitespace_before_end(std::string_view s);

// `s` without leading and trailing white space.
[[nodiscard]] std::string_view trim_whitespace(std::string_view s);

// Calls `emit` for every white-space separated token of `s`, in order.
template <class F>
void for_each_token(std::string_view s, F&& emit) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::size_t k = whitespace_at(s, i)) {
            i += k;
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && whitespace_at(s, j) == 0) ++j;
        emit(s.substr(i, j - i));
        i = j;
    }
}

// Unsigned decimal: digits only, one optional leading "+", no overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view s);

// Signed 64-bit decimal with an optional sign, within the 64-bit range.
[[nodiscard]] std::optional<std::int64_t> parse_signed(std::string_view s);

}  // namespace trovane
