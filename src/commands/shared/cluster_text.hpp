// What the cluster commands show alike: the coloured status word, which clusters and
// instances count as active, and the names of the projects clusters belong to.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rest/models/cluster_status.hpp"
#include "rest/models/instance_status.hpp"
#include "rest/models/kubernetes_cluster_model.hpp"
#include "rest/models/project_model.hpp"

namespace qcli {

// Yellow for Pending, green for Available, red for Terminated.
std::string colored_cluster_status(ClusterStatus status);

// Drops the Terminated clusters; the others keep their order.
void retain_active_clusters(std::vector<KubernetesClusterModel>& clusters);

// From StatusNew up to StatusRunning: on its way up or up.
bool is_active_instance_status(InstanceStatus status);

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

// Project fid to project name; a later project with the same fid wins.
using ProjectNames = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

ProjectNames collect_project_names(const std::vector<ProjectModel>& projects);

// The name of the project, or nullptr when it is not among the fetched projects.
const std::string* find_project_name(const ProjectNames& names, std::string_view fid);

}  // namespace qcli
