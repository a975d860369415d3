// Readers of option values that are more than text: 32-bit integers, prices and the
// state filter of `instance list --state`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/options.hpp"

namespace qcli {

// Why a value was refused, before the parser knows which argument it was for.
struct ValueError {
    enum class Kind {
        InvalidValue,  // not one of a fixed set of values
        Validation,    // the reader refused it, for `reason`
        InvalidUtf8,   // not text at all
    };
    Kind kind = Kind::Validation;
    std::string value;                         // the word as typed, made readable
    std::string reason;                        // Validation only
    std::vector<std::string> possible_values;  // InvalidValue only
    std::optional<std::string> suggestion;     // InvalidValue only: a close possible value

    bool operator==(const ValueError&) const = default;
};

// A price in USD: one optional leading '$', then a decimal float (sign, digits with at most
// one point, exponent; or inf, infinity, nan in any case), correctly rounded, beyond the
// range to an infinity, below it to zero. The error is the reason alone.
std::expected<double, std::string> parse_price(std::string_view text);

// One of the ten names of `StateFilter`, compared byte for byte.
std::expected<StateFilter, ValueError> parse_state_filter(std::string_view word);

// A whole decimal number with an optional sign, -2147483648 to 2147483647.
std::expected<std::int32_t, ValueError> parse_i32(std::string_view word);

// Plain text: any valid UTF-8.
std::expected<std::string, ValueError> parse_text(std::string_view word);

// `parse_price` behind the text check, with its reason turned into a ValueError.
std::expected<double, ValueError> parse_price_value(std::string_view word);

}  // namespace qcli
