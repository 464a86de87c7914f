#include "common/decimal.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace trovane {
namespace {

// Decimal magnitude of a syntactically valid number text: the power of ten of
// its leading significant digit (clamped), used only to tell an overflow from
// an underflow once std::from_chars reported the result out of range.
std::int64_t decimal_magnitude(std::string_view body) {
    std::size_t i = (body.front() == '-') ? 1 : 0;
    std::int64_t integer_digits = 0;
    std::int64_t leading_fraction_zeros = 0;
    bool seen_nonzero = false;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
        if (body[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++integer_digits;
    }
    if (i < body.size() && body[i] == '.') {
        for (++i; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
            if (!seen_nonzero && body[i] == '0') ++leading_fraction_zeros;
            if (body[i] != '0') seen_nonzero = true;
        }
    }
    std::int64_t exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
        for (; i < body.size(); ++i) {
            if (exponent < 1000000000) exponent = exponent * 10 + (body[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    const std::int64_t position = integer_digits > 0 ? integer_digits - 1 : -(leading_fraction_zeros + 1);
    return position + exponent;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) noexcept {
    // std::from_chars refuses a leading "+", which number texts may carry.
    std::string_view body = text;
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
        if (!body.empty() && (body.front() == '+' || body.front() == '-')) return std::nullopt;
    }
    if (body.empty()) return std::nullopt;
    const char* first = body.data();
    const char* last = body.data() + body.size();
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ptr != last) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // The correctly rounded result is an infinity or a zero.
        const double magnitude =
            decimal_magnitude(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return body.front() == '-' ? -magnitude : magnitude;
    }
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

}  // namespace trovane
