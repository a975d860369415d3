/*
 * Reads and prints one location step of a validation error, which the JSON holds as either a
 * string or an integer. from_json picks the variant from the next character and reports a mismatch
 * for anything else; the debug text names the variant held.
 */
#include "rest/models/validation_error_loc_inner.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/debug_string.hpp"
#include "core/json_reader.hpp"

namespace qcli {

bool from_json(JsonReader& reader, ValidationErrorLocInner& out) {
    const int c = reader.peek();
    if (c == '"') {
        std::string text;
        if (!reader.read_string(text)) {
            return false;
        }
        out.value = std::move(text);
        return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        JsonNumber number;
        if (!reader.read_number(number)) {
            return false;
        }
        constexpr auto low = std::numeric_limits<std::int32_t>::min();
        constexpr auto high = std::numeric_limits<std::int32_t>::max();
        // Only values that fit in 32 bits are taken: 7 is Unsigned and fits, and -5 is Signed and
        // fits, but 3000000000 is Unsigned and above the maximum, so it falls through to the
        // failure.
        if (number.kind() == JsonNumber::Kind::Unsigned && number.as_unsigned() <= high) {
            out.value = static_cast<std::int32_t>(number.as_unsigned());
            return true;
        }
        if (number.kind() == JsonNumber::Kind::Signed && number.as_signed() >= low) {
            out.value = static_cast<std::int32_t>(number.as_signed());
            return true;
        }
    } else if (!reader.skip_value()) {
        return false;
    }
    return reader.fail("data did not match any variant of untagged enum ValidationErrorLocInner");
}

void append_debug_text(std::string& out, const ValidationErrorLocInner& value) {
    if (const auto* text = std::get_if<std::string>(&value.value)) {
        out += "String(";
        append_debug_string(out, *text);
        out += ")";
    } else {
        fmt::format_to(std::back_inserter(out), "Integer({})", std::get<std::int32_t>(value.value));
    }
}

std::string debug_text(const ValidationErrorLocInner& value) {
    std::string out;
    append_debug_text(out, value);
    return out;
}

}  // namespace qcli
