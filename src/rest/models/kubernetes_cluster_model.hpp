// A Kubernetes cluster; `kube_host` is absent while the cluster is being provisioned.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/debug_text.hpp"

#include "rest/models/cluster_status.hpp"

namespace qcli {

// Declared only, since the functions below take it by reference.
class JsonReader;

// Defaulted equality compares all twelve members, list contents and optional states included.
struct KubernetesClusterModel {
    std::string fid;
    std::string project;
    std::string name;
    std::string region;
    std::string created_at;
    std::optional<std::string> kube_host;
    std::vector<std::string> ssh_keys;
    std::vector<std::string> instances;
    std::optional<std::string> join_command;
    // Value-initialized, so status starts as the ClusterStatus with underlying value 0 rather than
    // indeterminate.
    ClusterStatus status{};
    std::optional<std::string> deleted_at;
    std::string k8s_version;

    bool operator==(const KubernetesClusterModel&) const = default;
};

bool from_json(JsonReader& reader, KubernetesClusterModel& out);
void append_debug_text(std::string& out, const KubernetesClusterModel& value);
std::string debug_text(const KubernetesClusterModel& value);

}  // namespace qcli
