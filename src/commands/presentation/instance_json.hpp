// The JSON of the listings and detail views: optional texts, and the instances of a bid or a
// cluster (which of a project's instances belong to it, and the object of each).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "rest/models/instance_model.hpp"

namespace qcli {

// The text, or null when it is absent.
JsonValue optional_text_json(const std::optional<std::string>& text);

// The instances whose fid is one of `fids`, byte for byte, in the order of `instances`; an
// instance is taken once however often `fids` names it.
std::vector<InstanceModel> instances_of(const std::vector<InstanceModel>& instances,
                                        const std::vector<std::string>& fids);

// created_at, fid, name, private_ip, region, ssh_destination and status (its variant name);
// an absent optional value is null.
JsonValue instance_json(const InstanceModel& instance);
JsonValue::Array instance_json_list(const std::vector<InstanceModel>& instances);

}  // namespace qcli
