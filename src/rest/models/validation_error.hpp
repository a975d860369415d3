// One entry of a validation failure reported by the service.
#pragma once

#include <string>
#include <vector>

#include "core/debug_text.hpp"

#include "rest/models/validation_error_loc_inner.hpp"

namespace qcli {

class JsonReader;

struct ValidationError {
    std::vector<ValidationErrorLocInner> loc;
    std::string msg;
    std::string type;

    bool operator==(const ValidationError&) const = default;
};

bool from_json(JsonReader& reader, ValidationError& out);
void append_debug_text(std::string& out, const ValidationError& value);
std::string debug_text(const ValidationError& value);

}  // namespace qcli
