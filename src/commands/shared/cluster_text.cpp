/*
 * Holds what the cluster commands show alike. It colours a cluster status with ANSI codes, filters
 * out Terminated clusters, and classes instance statuses as active or not. It also builds a
 * fid-to-name map of projects, and its transparent hash lets lookups take a string_view without
 * building a string.
 */
#include "commands/shared/cluster_text.hpp"

#include <fmt/format.h>

namespace qcli {

std::string colored_cluster_status(ClusterStatus status) {
    // 33 (yellow) remains for a value outside the listed enumerators.
    int code = 33;
    switch (status) {
        case ClusterStatus::Pending:
            code = 33;
            break;
        case ClusterStatus::Available:
            code = 32;
            break;
        case ClusterStatus::Terminated:
            code = 31;
            break;
    }
    // "\x1b[0m" resets the terminal colour after the word.
    return fmt::format("\x1b[{}m{}\x1b[0m", code, cluster_status_name(status));
}

void retain_active_clusters(std::vector<KubernetesClusterModel>& clusters) {
    // Only Terminated is dropped, so Pending clusters stay on offer.
    std::erase_if(clusters, [](const KubernetesClusterModel& cluster) {
        return cluster.status == ClusterStatus::Terminated;
    });
}

bool is_active_instance_status(InstanceStatus status) {
    // Listing every enumerator means a new status needs a decision here.
    switch (status) {
        case InstanceStatus::StatusNew:
        case InstanceStatus::StatusConfirmed:
        case InstanceStatus::StatusScheduled:
        case InstanceStatus::StatusInitializing:
        case InstanceStatus::StatusStarting:
        case InstanceStatus::StatusRunning:
            return true;
        case InstanceStatus::StatusStopping:
        case InstanceStatus::StatusStopped:
        case InstanceStatus::StatusTerminated:
        case InstanceStatus::StatusRelocating:
        case InstanceStatus::StatusPreempting:
        case InstanceStatus::StatusPreempted:
        case InstanceStatus::StatusReplaced:
        case InstanceStatus::StatusPaused:
        case InstanceStatus::StatusError:
            return false;
    }
    // Any value outside the enumerators counts as inactive.
    return false;
}

ProjectNames collect_project_names(const std::vector<ProjectModel>& projects) {
    ProjectNames names;
    for (const auto& project : projects) {
        // insert_or_assign overwrites, so with two projects of fid "p" the later one's name is
        // kept.
        names.insert_or_assign(project.fid, project.name);
    }
    return names;
}

const std::string* find_project_name(const ProjectNames& names, std::string_view fid) {
    // TextHash with std::equal_to<> makes this a heterogeneous lookup: the string_view is hashed
    // as it stands, with no temporary std::string. The returned pointer lives as long as `names`
    // and its entry.
    auto it = names.find(fid);
    return it == names.end() ? nullptr : &it->second;
}

}  // namespace qcli
