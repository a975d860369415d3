// An SSH key registered with the account; `required` keys are authorised on every new bid of the
// project.
#pragma once

#include <string>

#include "core/debug_text.hpp"

namespace qcli {

class JsonReader;

struct NewSshKeyModel {
    std::string fid;
    std::string name;
    std::string project;
    std::string public_key;
    std::string created_at;
    bool required = false;

    bool operator==(const NewSshKeyModel&) const = default;
};

bool from_json(JsonReader& reader, NewSshKeyModel& out);
void append_debug_text(std::string& out, const NewSshKeyModel& value);
std::string debug_text(const NewSshKeyModel& value);

}  // namespace qcli
