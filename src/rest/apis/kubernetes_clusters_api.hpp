// GET /v2/kubernetes/clusters, GET /v2/kubernetes/clusters/{cluster_fid}
#pragma once

#include <string_view>
#include <vector>

#include "rest/endpoint.hpp"
#include "rest/models/kubernetes_cluster_model.hpp"

namespace qcli {

// Label passed with answers to the listing call.
inline constexpr std::string_view kClusterListLabel = "List&lt;models::KubernetesClusterModel&gt;";
// Label passed with answers to the by-fid call.
inline constexpr std::string_view kClusterLabel = "models::KubernetesClusterModel";

// Needs a project, which is always sent as the query.
RequestResult get_kubernetes_clusters_v2_kubernetes_clusters_get_request(const ApiConfig& config,
                                                                         std::string_view project);
// Yields the list of clusters on success; an error body may read as Status422.
ApiResult<std::vector<KubernetesClusterModel>, GetKubernetesClustersV2KubernetesClustersGetError>
get_kubernetes_clusters_v2_kubernetes_clusters_get_response(HttpOutcome outcome);

// Can fail before any request is built, when the fid cannot be placed in the path.
RequestResult get_kubernetes_cluster_v2_kubernetes_clusters_cluster_fid_get_request(
    const ApiConfig& config, std::string_view cluster_fid);
// Yields one cluster on success; an error body may read as Status422.
ApiResult<KubernetesClusterModel, GetKubernetesClusterV2KubernetesClustersClusterFidGetError>
get_kubernetes_cluster_v2_kubernetes_clusters_cluster_fid_get_response(HttpOutcome outcome);

}  // namespace qcli
