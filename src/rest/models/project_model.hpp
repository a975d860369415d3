// A project of the account.
#pragma once

#include <string>

#include "core/debug_text.hpp"

namespace qcli {

// Declared only, since the functions below take it by reference.
class JsonReader;

// Defaulted equality compares fid, name and created_at in that order.
struct ProjectModel {
    std::string fid;
    std::string name;
    std::string created_at;

    bool operator==(const ProjectModel&) const = default;
};

bool from_json(JsonReader& reader, ProjectModel& out);
void append_debug_text(std::string& out, const ProjectModel& value);
std::string debug_text(const ProjectModel& value);

}  // namespace qcli
