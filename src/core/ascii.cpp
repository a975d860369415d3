#include "core/ascii.hpp"

#include <limits>

namespace qcli {

std::expected<std::int64_t, DecimalError> read_decimal_i64(std::string_view text) {
    if (text.empty()) {
        return std::unexpected(DecimalError::Empty);
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::unexpected(DecimalError::InvalidDigit);
    }
    // The magnitude is kept up to one past the largest positive value, which is exactly the
    // magnitude of the smallest negative one; beyond that only the digits are still checked.
    constexpr std::uint64_t kLimit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : text) {
        if (!is_ascii_digit(c)) {
            return std::unexpected(DecimalError::InvalidDigit);
        }
        if (!overflow) {
            auto digit = static_cast<std::uint64_t>(c - '0');
            if (magnitude > (kLimit - digit) / 10) {
                overflow = true;
            } else {
                magnitude = magnitude * 10 + digit;
            }
        }
    }
    if (negative) {
        if (overflow) {
            return std::unexpected(DecimalError::TooSmall);
        }
        return magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(magnitude);
    }
    if (overflow || magnitude == kLimit) {
        return std::unexpected(DecimalError::TooLarge);
    }
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace qcli
