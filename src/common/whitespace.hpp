// White space as the problem and tour readers know it: ASCII white space
// and the Unicode white-space characters, in UTF-8. Used by the TSPLIB reader
// and the KLS tour-file reader.
#pragma once

#include <cstddef>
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

}  // namespace trovane
