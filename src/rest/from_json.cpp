/*
 * Reads the scalar field kinds (text, 32-bit signed integers and booleans) from a JsonReader for
 * the field readers declared in the header. Each function peeks at the next character to tell
 * whether the value is of its kind before reading it, and reports any other kind through
 * fail_wrong_type. Only text is charged to the reader's budget here. The integer reader takes
 * whole numbers in range and turns fractions and out-of-range values into two distinct errors.
 */
#include "rest/from_json.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/heap_bytes.hpp"

namespace qcli {

bool read_field_value(JsonReader& reader, std::string& out) {
    const int c = reader.peek();
    if (c == '"') {
        // The charge comes after a successful read, so a string that fails to read charges
        // nothing; a charge over budget fails the field even though `out` already holds the text.
        return reader.read_string(out) && reader.charge(heap_bytes(out));
    }
    return reader.fail_wrong_type("a string");
}

bool read_field_value(JsonReader& reader, std::int32_t& out) {
    const int c = reader.peek();
    // Only a minus or a digit can start a number; a string, null, object or literal here is a
    // wrong type rather than a wrong value.
    if (c != '-' && (c < '0' || c > '9')) {
        return reader.fail_wrong_type(kInt32Expected);
    }
    JsonNumber number;
    if (!reader.read_number(number)) {
        return false;
    }
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    switch (number.kind()) {
        case JsonNumber::Kind::Unsigned:
            // Unsigned values up to 2147483647 fit; 2147483648 breaks out to the invalid-value
            // message below.
            if (number.as_unsigned() <= static_cast<std::uint64_t>(high)) {
                out = static_cast<std::int32_t>(number.as_unsigned());
                return true;
            }
            break;
        case JsonNumber::Kind::Signed:
            if (number.as_signed() >= low) {
                out = static_cast<std::int32_t>(number.as_signed());
                return true;
            }
            break;
        case JsonNumber::Kind::Float:
            // A number with a fraction, such as 1.5, is reported as the wrong type with its text,
            // not as out of range.
            return reader.fail_invalid_type(unexpected_number_text(number), kInt32Expected);
    }
    // Reached only for a whole number outside the 32-bit range; the message names it and i32.
    return reader.fail(fmt::format("invalid value: {}, expected {}", unexpected_number_text(number),
                                   kInt32Expected));
}

bool read_field_value(JsonReader& reader, bool& out) {
    const int c = reader.peek();
    if (c == 't' || c == 'f') {
        if (!reader.read_literal()) {
            return false;
        }
        // The peeked first character decides the value, once read_literal has taken the rest.
        out = c == 't';
        return true;
    }
    return reader.fail_wrong_type("a boolean");
}

}  // namespace qcli
