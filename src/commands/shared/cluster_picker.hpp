// The prompt that picks a cluster when the user named none. The commands that offer one differ
// in where the clusters come from, whether Terminated ones are offered, the prompt's text and
// its items; the rest is one rule.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "rest/models/kubernetes_cluster_model.hpp"

namespace qcli {

struct ApiConfig;

// The clusters on offer in the service's order. Its error ends the pick; it may also give its
// own error for finding none.
using ClusterFetch = std::function<Result<std::vector<KubernetesClusterModel>>()>;

struct ClusterPicker {
    // Terminated clusters are dropped before the choice.
    bool active_only = false;
    std::string_view prompt;
    // One item per cluster, in the order of the list given.
    std::function<std::vector<std::string>(const std::vector<KubernetesClusterModel>&)> labels;
};

// Prints "Fetching clusters...\n", then fetches: no cluster at all is "No clusters found", none
// left after dropping the Terminated ones "No active clusters found". The clusters in
// sort_clusters order go into the single-choice prompt, shown even for one; a prompt that
// fails gives "Failed to get user selection".
Result<KubernetesClusterModel> pick_cluster(const ClusterFetch& fetch, const ClusterPicker& picker);

// The cluster that `name` names (select_cluster in the project), or without a name the one
// picked among the project's clusters.
Result<KubernetesClusterModel> named_or_picked_cluster(const ApiConfig& config,
                                                       const std::string& project_fid,
                                                       const std::optional<std::string>& name,
                                                       const ClusterPicker& picker);

}  // namespace qcli
