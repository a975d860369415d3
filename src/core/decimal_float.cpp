/*
 * Reads a whole text as a double in two passes. read_decimal_float takes off one sign and answers
 * inf, infinity and nan itself. check_decimal then checks the unsigned rest against the decimal
 * grammar and works out whether its magnitude lies above one, and only then does std::from_chars
 * convert it. The magnitude matters only when from_chars reports the value out of range, where it
 * picks infinity or zero.
 */
#include "core/decimal_float.hpp"

#include <charconv>
#include <cstddef>
#include <limits>

#include "core/ascii.hpp"

namespace qcli {

namespace {

// Checks the decimal grammar (unsigned part) and says whether the value is above or below
// 1 in magnitude, which decides the direction of an out-of-range result. Returns false when
// `text` is no decimal number.
bool check_decimal(std::string_view text, bool& magnitude_above_one) {
    std::size_t pos = 0;
    std::size_t digits = 0;
    // Decimal exponent of the first non-zero digit, as if the number were 0.d1d2... * 10^e.
    long long first_nonzero_exponent = 0;
    bool seen_nonzero = false;
    long long integer_digits_after_first = 0;
    long long leading_fraction_zeros = 0;
    // Leading zeros of the integer part count as digits but do not start the position count, so
    // "007" places its first non-zero digit at exponent 1.
    while (pos < text.size() && is_ascii_digit(text[pos])) {
        if (seen_nonzero) {
            ++integer_digits_after_first;
        } else if (text[pos] != '0') {
            seen_nonzero = true;
            integer_digits_after_first = 1;
        }
        ++digits;
        ++pos;
    }
    bool nonzero_in_integer = seen_nonzero;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && is_ascii_digit(text[pos])) {
            if (!seen_nonzero) {
                if (text[pos] == '0') {
                    ++leading_fraction_zeros;
                } else {
                    seen_nonzero = true;
                }
            }
            ++digits;
            ++pos;
        }
    }
    // A text with no digits at all, such as "." or "e5", is refused here.
    if (digits == 0) {
        return false;
    }
    long long exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            negative = text[pos] == '-';
            ++pos;
        }
        std::size_t exponent_digits = 0;
        while (pos < text.size() && is_ascii_digit(text[pos])) {
            // Saturates far beyond any exponent a double can reach.
            if (exponent < 1'000'000'000LL) {
                exponent = exponent * 10 + (text[pos] - '0');
            }
            ++exponent_digits;
            ++pos;
        }
        if (exponent_digits == 0) {
            return false;
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    if (pos != text.size()) {
        return false;
    }
    // For "12.5e1" there are 2 integer digits from the first non-zero one, so 2 + 1 = 3 > 0 and
    // the value is above one. For "0.005e2" there are 2 leading fraction zeros, so -2 + 2 = 0 and
    // it is not above one (it is 0.5).
    first_nonzero_exponent =
        nonzero_in_integer ? integer_digits_after_first : -leading_fraction_zeros;
    magnitude_above_one = first_nonzero_exponent + exponent > 0;
    return true;
}

}  // namespace

std::expected<double, std::string> read_decimal_float(std::string_view text) {
    if (text.empty()) {
        return std::unexpected(std::string("cannot parse float from empty string"));
    }
    const std::string invalid = "invalid float literal";
    bool negative = false;
    std::string_view rest = text;
    // Both signs are taken off here, because check_decimal reads only the unsigned part and
    // from_chars does not accept a leading plus.
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity")) {
        double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (equals_ignoring_ascii_case(rest, "nan")) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    bool above_one = false;
    if (!check_decimal(rest, above_one)) {
        return std::unexpected(invalid);
    }
    double value = 0.0;
    auto [end, ec] =
        std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    // from_chars leaves value untouched when out of range, so it is set here: "1e400" becomes
    // infinity and "1e-400" becomes zero.
    if (ec == std::errc::result_out_of_range) {
        value = above_one ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != rest.data() + rest.size()) {
        return std::unexpected(invalid);
    }
    // The sign is applied last, so "-0" and "-1e-400" give negative zero; the NaN branch returns
    // before this and carries no sign.
    return negative ? -value : value;
}

}  // namespace qcli
