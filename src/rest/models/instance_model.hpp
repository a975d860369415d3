// One machine of a bid. An absent or empty `ssh_destination` means it cannot be reached yet.
#pragma once

#include <optional>
#include <string>

#include "core/debug_text.hpp"

#include "rest/models/instance_status.hpp"

namespace qcli {

class JsonReader;

struct InstanceModel {
    std::string fid;
    std::string name;
    std::string project;
    std::string created_at;
    std::string created_by;
    std::string instance_type;
    std::optional<std::string> region;
    std::optional<std::string> bid;
    std::optional<std::string> reservation;
    std::optional<std::string> ssh_destination;
    std::optional<std::string> private_ip;
    InstanceStatus status{};

    bool operator==(const InstanceModel&) const = default;
};

bool from_json(JsonReader& reader, InstanceModel& out);
void append_debug_text(std::string& out, const InstanceModel& value);
std::string debug_text(const InstanceModel& value);

}  // namespace qcli
