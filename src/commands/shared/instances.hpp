// The machines of one bid or cluster as the detail commands show them: which of a project's
// instances belong to it, and the JSON object of each.
#pragma once

#include <string>
#include <vector>

#include "api/fetch.hpp"
#include "core/json_value.hpp"
#include "rest/models/instance_model.hpp"

namespace qcli {

// The fetched instances whose fid equals, byte for byte, one of `fids`, in the order of
// `instances` (the service's); a fid that matches nothing gives nothing, naming a fid twice does
// not repeat its instance, and an instance the service lists twice stays twice.
std::vector<InstanceModel> instances_of(const std::vector<InstancePair>& instances,
                                        const std::vector<std::string>& fids);

// Seven keys, always present: created_at, fid, name, private_ip, region, ssh_destination and
// status (the status's variant name); absent optional texts are null. Texts as received.
JsonValue instance_json(const InstanceModel& instance);
JsonValue::Array instance_json_list(const std::vector<InstanceModel>& instances);

}  // namespace qcli
