// The body of a validation failure reported by the service.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/debug_text.hpp"

#include "rest/models/validation_error.hpp"

namespace qcli {

class JsonReader;

struct HttpValidationError {
    std::optional<std::vector<ValidationError>> detail;

    bool operator==(const HttpValidationError&) const = default;
};

bool from_json(JsonReader& reader, HttpValidationError& out);
void append_debug_text(std::string& out, const HttpValidationError& value);
std::string debug_text(const HttpValidationError& value);

}  // namespace qcli
