#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "api/fetch.hpp"
#include "commands/options.hpp"
#include "commands/presentation/cluster_text.hpp"
#include "commands/presentation/table_rows.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "rest/models.hpp"

namespace qcli {

// `qcli k8s list`.
Status k8s_list_command(K8sCommands::List options);

using InstanceFids = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The fids of the instances that are on their way up or running.
InstanceFids collect_active_instance_fids(const std::vector<InstancePair>& instances);
// How many entries of the cluster's instance list are active; a fid listed twice counts twice.
std::size_t active_instance_count(const KubernetesClusterModel& cluster,
                                  const InstanceFids& active);
// Drops the Terminated clusters; the others keep their order.
void retain_active_clusters(std::vector<KubernetesClusterModel>& clusters);

ClusterRow cluster_row(const KubernetesClusterModel& cluster, const InstanceFids& active,
                       const ProjectNames& projects);
std::vector<ClusterRow> cluster_rows(const std::vector<KubernetesClusterModel>& clusters,
                                     const InstanceFids& active, const ProjectNames& projects);
JsonValue cluster_json(const KubernetesClusterModel& cluster, const InstanceFids& active,
                       const ProjectNames& projects);
JsonValue::Array cluster_json_list(const std::vector<KubernetesClusterModel>& clusters,
                                   const InstanceFids& active, const ProjectNames& projects);

}  // namespace qcli
