/*
 * Gets a cluster for the commands that act on one. With a name it resolves it through
 * select_cluster. Without one it fetches through the given ClusterFetch, optionally drops
 * Terminated clusters, sorts them, and asks the user through select_one using labels built by the
 * picker. The index returned by the prompt selects from the same sorted vector the labels came
 * from.
 */
#include "commands/shared/cluster_picker.hpp"

#include "api/fetch.hpp"
#include "api/selection.hpp"
#include "commands/shared/cluster_text.hpp"
#include "commands/shared/list_orders.hpp"
#include "commands/shared/output.hpp"
#include "ui/prompt.hpp"

namespace qcli {

Result<KubernetesClusterModel> pick_cluster(const ClusterFetch& fetch,
                                            const ClusterPicker& picker) {
    // The message goes out before the fetch, so it appears even when the fetch fails.
    print_line("Fetching clusters...\n");
    std::vector<KubernetesClusterModel> clusters = QCLI_TRY(fetch());
    // Checking before filtering lets the user tell an empty project ("No clusters found") from one
    // holding only Terminated clusters.
    if (clusters.empty()) {
        return fail("No clusters found");
    }
    if (picker.active_only) {
        retain_active_clusters(clusters);
        if (clusters.empty()) {
            return fail("No active clusters found");
        }
    }
    // Sorting must come before `labels` is called, or the chosen index would point at a different
    // cluster.
    sort_clusters(clusters);
    // No starting index is passed here, unlike choose_bid.
    std::size_t chosen = QCLI_TRY(context(select_one(picker.prompt, picker.labels(clusters)),
                                          "Failed to get user selection"));
    // at() guards the index, and the local vector can give up its element.
    return std::move(clusters.at(chosen));
}

Result<KubernetesClusterModel> named_or_picked_cluster(const ApiConfig& config,
                                                       const std::string& project_fid,
                                                       const std::optional<std::string>& name,
                                                       const ClusterPicker& picker) {
    if (name) {
        // A named cluster skips the message, the filter and the prompt.
        return select_cluster(config, project_fid, *name);
    }
    // The lambda captures by reference and is called inside pick_cluster while `config` and
    // `project_fid` are still alive.
    return pick_cluster([&] { return fetch_clusters(config, project_fid); }, picker);
}

}  // namespace qcli
