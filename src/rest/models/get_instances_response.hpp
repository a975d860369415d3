// One page of instances; `next_cursor` is present while further pages exist.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/debug_text.hpp"

#include "rest/models/instance_model.hpp"

namespace qcli {

class JsonReader;

struct GetInstancesResponse {
    std::vector<InstanceModel> data;
    std::optional<std::string> next_cursor;

    bool operator==(const GetInstancesResponse&) const = default;
};

bool from_json(JsonReader& reader, GetInstancesResponse& out);
void append_debug_text(std::string& out, const GetInstancesResponse& value);
std::string debug_text(const GetInstancesResponse& value);

}  // namespace qcli
