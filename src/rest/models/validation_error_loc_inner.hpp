// One step of the location of a validation failure: a key (String) or an index (Integer).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/debug_text.hpp"

namespace qcli {

class JsonReader;

struct ValidationErrorLocInner {
    std::variant<std::string, std::int32_t> value;

    bool operator==(const ValidationErrorLocInner&) const = default;
};

// A string, or failing that an integer within 32 bits; anything else matches no variant.
bool from_json(JsonReader& reader, ValidationErrorLocInner& out);
// String("body") or Integer(0).
void append_debug_text(std::string& out, const ValidationErrorLocInner& value);
std::string debug_text(const ValidationErrorLocInner& value);

}  // namespace qcli
