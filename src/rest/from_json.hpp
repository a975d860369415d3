// Reading the service's documents: `from_json_text<T>` reads a whole body as one record
// or list of records; the field readers below are what every record's `from_json` uses
// for its fields. One failure anywhere fails the whole document.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"
#include "rest/json_error.hpp"

namespace qcli {

// What the 32-bit integer reader names as expected in its messages.
inline constexpr std::string_view kInt32Expected = "i32";

bool read_field_value(JsonReader& reader, std::string& out);
bool read_field_value(JsonReader& reader, std::int32_t& out);
bool read_field_value(JsonReader& reader, bool& out);
template <typename T>
bool read_field_value(JsonReader& reader, std::optional<T>& out);
template <typename T>
bool read_field_value(JsonReader& reader, std::vector<T>& out);

// Records and enumerations: their own `from_json(JsonReader&, T&)`.
template <typename T>
bool read_field_value(JsonReader& reader, T& out) requires requires {
    from_json(reader, out);
}
{ return from_json(reader, out); }

// Null makes an optional absent; anything else is read as the inner kind.
template <typename T>
bool read_field_value(JsonReader& reader, std::optional<T>& out) {
    if (reader.peek() == 'n') {
        out.reset();
        return reader.read_literal();
    }
    out.emplace();
    return read_field_value(reader, *out);
}

template <typename T>
bool read_field_value(JsonReader& reader, std::vector<T>& out) {
    if (reader.peek() != '[') {
        return reader.fail_wrong_type("a sequence");
    }
    if (!reader.enter()) {
        return false;
    }
    reader.bump();
    out.clear();
    bool first = true;
    bool more = false;
    for (;;) {
        if (!reader.next_element(first, more)) {
            return false;
        }
        if (!more) {
            break;
        }
        out.emplace_back();
        if (!read_field_value(reader, out.back())) {
            return false;
        }
    }
    reader.close();
    reader.leave();
    return true;
}

// Reads `body` as one T (a record or a list of records) with nothing but white space
// around it. Defined for every model and for lists of them.
template <typename T>
std::expected<T, JsonError> from_json_text(std::string_view body) {
    JsonReader reader(body);
    T value{};
    if (!read_field_value(reader, value) || !reader.finish()) {
        return std::unexpected(reader.error());
    }
    return value;
}

}  // namespace qcli
