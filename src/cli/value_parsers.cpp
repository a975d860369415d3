/*
 * Checks that each word is UTF-8 before reading it and turns every refusal into a ValueError whose
 * value is the word made readable. The reason, the state-filter names as possible values and a
 * suggestion let the parser write its message once it knows the argument.
 */
#include "cli/value_parsers.hpp"

#include <charconv>
#include <cstddef>
#include <limits>

#include "cli/suggest.hpp"
#include "commands/shared/price_text.hpp"
#include "core/ascii.hpp"
#include "core/utf8_repair.hpp"

namespace qcli {

namespace {

// The lossy copy keeps a word with broken bytes printable in the message.
ValueError validation_error(std::string_view word, std::string reason) {
    ValueError error;
    error.kind = ValueError::Kind::Validation;
    error.value = to_utf8_lossy(std::string(word));
    error.reason = std::move(reason);
    return error;
}

ValueError invalid_utf8_error(std::string_view word) {
    ValueError error;
    error.kind = ValueError::Kind::InvalidUtf8;
    error.value = to_utf8_lossy(std::string(word));
    return error;
}

}  // namespace

std::expected<double, std::string> parse_price(std::string_view text) {
    return read_price(text);
}

std::expected<StateFilter, ValueError> parse_state_filter(std::string_view word) {
    std::vector<std::string> names = state_filter_names();
    if (is_valid_utf8(word)) {
        // The name's position is cast to the enum, so state_filter_names must list the names in
        // the enum's order. Invalid UTF-8 skips the search and is reported as an invalid value,
        // not as invalid UTF-8.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == word) {
                return static_cast<StateFilter>(i);
            }
        }
    }
    ValueError error;
    error.kind = ValueError::Kind::InvalidValue;
    error.value = to_utf8_lossy(std::string(word));
    error.suggestion = closest_name(error.value, names);
    error.possible_values = std::move(names);
    return std::unexpected(std::move(error));
}

std::expected<std::int32_t, ValueError> parse_i32(std::string_view word) {
    if (!is_valid_utf8(word)) {
        return std::unexpected(invalid_utf8_error(word));
    }
    // Empty is checked here so it gets its own reason rather than the generic one below.
    if (word.empty()) {
        return std::unexpected(validation_error(word, "cannot parse integer from empty string"));
    }
    auto value = read_decimal_i64(word);
    if (!value) {
        switch (value.error()) {
            case DecimalError::TooLarge:
                return std::unexpected(
                    validation_error(word, "number too large to fit in target type"));
            case DecimalError::TooSmall:
                return std::unexpected(
                    validation_error(word, "number too small to fit in target type"));
            // Any other refusal by the decimal reader is reported as an invalid digit.
            case DecimalError::Empty:
            case DecimalError::InvalidDigit:
                break;
        }
        return std::unexpected(validation_error(word, "invalid digit found in string"));
    }
    // The word fits 64 bits but not 32: "3000000000" is refused as "3000000000 is not in
    // -2147483648..=2147483647", the number printed as read rather than as typed.
    if (*value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(
            validation_error(word, std::to_string(*value) + " is not in -2147483648..=2147483647"));
    }
    return static_cast<std::int32_t>(*value);
}

std::expected<std::string, ValueError> parse_text(std::string_view word) {
    if (!is_valid_utf8(word)) {
        return std::unexpected(invalid_utf8_error(word));
    }
    return std::string(word);
}

std::expected<double, ValueError> parse_price_value(std::string_view word) {
    // The UTF-8 check comes first so parse_price only ever sees text.
    if (!is_valid_utf8(word)) {
        return std::unexpected(invalid_utf8_error(word));
    }
    auto price = parse_price(word);
    if (!price) {
        return std::unexpected(validation_error(word, std::move(price).error()));
    }
    return *price;
}

}  // namespace qcli
