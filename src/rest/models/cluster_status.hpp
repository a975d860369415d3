// The state of a cluster; a cluster is active unless Terminated. Its name is its wire name and its
// only text.
#pragma once

#include <string>
#include <string_view>

namespace qcli {

class JsonReader;

enum class ClusterStatus {
    Pending,
    Available,
    Terminated,
};

std::string_view cluster_status_name(ClusterStatus status);

bool from_json(JsonReader& reader, ClusterStatus& out);
void append_debug_text(std::string& out, ClusterStatus value);
std::string debug_text(ClusterStatus value);

}  // namespace qcli
