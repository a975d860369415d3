// Reading the service's documents: `from_json_text<T>` reads a whole body as one record
// or list of records; the field readers below are what every record's `from_json` uses
// for its fields. One failure anywhere fails the whole document.
//
// What the values take is charged to the reader's budget as they are made (JsonReader::charge):
// every list slot, and every text's characters held outside the string object, so that a
// document whose values outgrow the budget stops being read there.
//
// A list is read by appending to the vector it is read into. Values start out empty, and a
// record refuses a field given twice, so that is the same as replacing; it lets a paged
// listing read each page straight after the items of the pages before it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    return reader.read_elements([&] {
        if (!reader.charge(sizeof(T))) {
            return false;
        }
        out.emplace_back();
        return read_field_value(reader, out.back());
    });
}

// Reads `body` as one T (a record or a list of records) with nothing but white space
// around it, into `value`: lists it already holds items in get the document's items after
// them; what the document adds is charged to `charge` when given. Defined for every model
// and for lists of them.
template <typename T>
std::expected<T, JsonError> from_json_text(std::string_view body, T value = T{},
                                           BudgetCharge* charge = nullptr) {
    JsonReader reader(body, charge);
    if (!read_field_value(reader, value) || !reader.finish()) {
        return std::unexpected(reader.error());
    }
    return value;
}

}  // namespace qcli
