// ASCII-only helpers for texts of fixed grammars (numbers, keywords, header names), where
// Unicode rules must not apply.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace qcli {

constexpr bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int ascii_hex_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

enum class DecimalError {
    Empty,         // no text at all
    InvalidDigit,  // a sign alone, or a character other than a digit after it
    TooLarge,      // above the 64-bit range
    TooSmall,      // below the 64-bit range
};

// An optional sign ("+" or "-") followed by decimal digits only, read as a signed 64-bit
// integer.
std::expected<std::int64_t, DecimalError> read_decimal_i64(std::string_view text);

}  // namespace qcli
