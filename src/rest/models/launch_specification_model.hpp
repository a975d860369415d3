// What a bid launches: sent inside a new bid and read back inside every bid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/debug_text.hpp"

namespace qcli {

class JsonReader;

struct LaunchSpecificationModel {
    std::vector<std::string> volumes;
    std::vector<std::string> ssh_keys;
    std::optional<std::string> startup_script;
    std::optional<std::string> kubernetes_cluster;
    std::optional<std::string> image_version;
    std::optional<std::int32_t> memory_gb;

    bool operator==(const LaunchSpecificationModel&) const = default;
};

bool from_json(JsonReader& reader, LaunchSpecificationModel& out);
void append_debug_text(std::string& out, const LaunchSpecificationModel& value);
std::string debug_text(const LaunchSpecificationModel& value);

}  // namespace qcli
