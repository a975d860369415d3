#include "rest/models/cluster_status.hpp"

#include <array>

#include "rest/json_record.hpp"

namespace qcli {
namespace {

constexpr std::array<std::string_view, 3> kWireNames = {
    "Pending",
    "Available",
    "Terminated",
};

}  // namespace

std::string_view cluster_status_name(ClusterStatus status) {
    return kWireNames[static_cast<std::size_t>(status)];
}

bool from_json(JsonReader& reader, ClusterStatus& out) {
    std::size_t index = 0;
    if (!read_enum(reader, kWireNames, index)) {
        return false;
    }
    out = static_cast<ClusterStatus>(index);
    return true;
}

void append_debug_text(std::string& out, ClusterStatus value) {
    out += cluster_status_name(value);
}

std::string debug_text(ClusterStatus value) {
    return std::string(cluster_status_name(value));
}

}  // namespace qcli
