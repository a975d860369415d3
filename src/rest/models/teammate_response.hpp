// A member of the user's organisation; `fid` is what a bid's `created_by` holds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/debug_text.hpp"

namespace qcli {

class JsonReader;

struct TeammateResponse {
    std::string id;
    std::string fid;
    std::optional<std::string> user_name;
    std::optional<std::string> email;
    std::optional<std::string> organization_role;
    std::vector<std::string> project_ids;
    std::optional<std::string> deactivated_at;

    bool operator==(const TeammateResponse&) const = default;
};

bool from_json(JsonReader& reader, TeammateResponse& out);
void append_debug_text(std::string& out, const TeammateResponse& value);
std::string debug_text(const TeammateResponse& value);

}  // namespace qcli
