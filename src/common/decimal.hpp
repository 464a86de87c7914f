// The one decimal-to-double conversion for every reader of coordinates and
// weights (the TSPLIB reader and the KLS engine's readers), so that the same
// text always yields the same, correctly rounded double.
#pragma once

#include <optional>
#include <string_view>

namespace trovane {

// Parses the whole of `text` as a decimal floating-point number: optional
// sign ("+" or "-"), digits with an optional fraction, optional exponent;
// "inf", "infinity" and "nan" (any letter case) parse too. Results beyond the
// double range round to +-infinity, below it to +-0, as correct rounding
// gives. Empty text, hexadecimal forms, a second sign or trailing characters
// yield no value.
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text) noexcept;

}  // namespace trovane
