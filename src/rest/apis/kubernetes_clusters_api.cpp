/*
 * Builds the requests that list a project's Kubernetes clusters and fetch one cluster by fid, and
 * reads each outcome into its model or the endpoint's error enum. Fetching one cluster can fail
 * before any request is built, when the fid cannot be placed in the path.
 */
#include "rest/apis/kubernetes_clusters_api.hpp"

#include "rest/query_values.hpp"

namespace qcli {

RequestResult get_kubernetes_clusters_v2_kubernetes_clusters_get_request(const ApiConfig& config,
                                                                         std::string_view project) {
    std::string url = endpoint_url(config, "/v2/kubernetes/clusters");
    QueryWriter query(url);
    // project is required and is the only query pair.
    query.add("project", project);
    return endpoint_request(config, "GET", std::move(url));
}

ApiResult<std::vector<KubernetesClusterModel>, GetKubernetesClustersV2KubernetesClustersGetError>
get_kubernetes_clusters_v2_kubernetes_clusters_get_response(HttpOutcome outcome) {
    return read_endpoint_response<std::vector<KubernetesClusterModel>,
                                  GetKubernetesClustersV2KubernetesClustersGetError>(
        std::move(outcome), kClusterListLabel);
}

RequestResult get_kubernetes_cluster_v2_kubernetes_clusters_cluster_fid_get_request(
    const ApiConfig& config, std::string_view cluster_fid) {
    // The fid is placed after this trailing slash.
    std::string url = endpoint_url(config, "/v2/kubernetes/clusters/");
    // When the fid cannot be placed in the path, its error becomes the RequestResult's error and
    // no request is built.
    if (auto appended = append_path_parameter(url, "cluster_fid", cluster_fid); !appended) {
        return std::unexpected(std::move(appended).error());
    }
    return endpoint_request(config, "GET", std::move(url));
}

ApiResult<KubernetesClusterModel, GetKubernetesClusterV2KubernetesClustersClusterFidGetError>
get_kubernetes_cluster_v2_kubernetes_clusters_cluster_fid_get_response(HttpOutcome outcome) {
    // Reads a single cluster model, so it takes the single-model label rather than the list label.
    return read_endpoint_response<KubernetesClusterModel,
                                  GetKubernetesClusterV2KubernetesClustersClusterFidGetError>(
        std::move(outcome), kClusterLabel);
}

}  // namespace qcli
