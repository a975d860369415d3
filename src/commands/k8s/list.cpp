/*
 * Lists Kubernetes clusters from every project, with a count for each cluster of how many of its
 * instances are active. Projects are fetched first, then each project's clusters in one fan-out.
 * Only projects that returned clusters are then asked for their instances. The active instance
 * fids go into one set, which the table rows and the JSON both read, along with the map of project
 * names. Clusters are filtered to active ones unless `--all` is given, then sorted, then printed
 * as a table or as JSON.
 */
#include "commands/k8s/list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/config.hpp"
#include "api/fetch.hpp"
#include "commands/shared/age.hpp"
#include "commands/shared/cluster_text.hpp"
#include "commands/shared/list_orders.hpp"
#include "commands/shared/output.hpp"
#include "commands/shared/table_rows.hpp"
#include "core/json_value.hpp"
#include "rest/models.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

using InstanceFids = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Up to this many requests, the first failure seen ends the wait. Beyond it the answers are
// taken in request order, so the error reported is that of the first failing request in
// that order, whichever failed first.
constexpr std::size_t kFirstSeenFailureLimit = 30;

// With 30 fetches or fewer, fetch_concurrently does the work. Above that, the settled results are
// read in request order and values are pushed in that order. For example, with 31 fetches where
// fetch 20 fails first in time and fetch 5 fails later, the error of fetch 5 is returned. Callers
// pair answer i with input i.
template <typename T>
Result<std::vector<T>> fetch_fan_out(const ApiConfig& config, std::vector<Fetch<T>> fetches) {
    if (fetches.size() <= kFirstSeenFailureLimit) {
        return fetch_concurrently(config, std::move(fetches));
    }
    std::vector<T> values;
    values.reserve(fetches.size());
    // The loop stops at the first failed result in order, so later values are never collected.
    for (auto& result : fetch_each_settled(config, std::move(fetches))) {
        if (!result) {
            return std::unexpected(std::move(result).error());
        }
        values.push_back(std::move(*result));
    }
    return values;
}

// One fetch per project, in the order of `projects`, so the command can read answer i as the
// clusters of projects[i].
std::vector<Fetch<std::vector<KubernetesClusterModel>>> k8s_list_cluster_fetches(
    const std::vector<ProjectModel>& projects) {
    std::vector<Fetch<std::vector<KubernetesClusterModel>>> fetches;
    fetches.reserve(projects.size());
    for (const auto& project : projects) {
        fetches.push_back(later::fetch_clusters(project.fid));
    }
    return fetches;
}

// One instance fetch per fid, in the order given; the answers are only flattened, so their order
// does not matter.
std::vector<Fetch<std::vector<InstancePair>>> k8s_list_instance_fetches(
    const std::vector<std::string>& project_fids) {
    std::vector<Fetch<std::vector<InstancePair>>> fetches;
    fetches.reserve(project_fids.size());
    for (const auto& fid : project_fids) {
        fetches.push_back(later::fetch_instances(fid));
    }
    return fetches;
}

// Both the table and the JSON show "unknown" when the cluster's project fid is not among the
// fetched projects.
std::string project_name_or_unknown(const ProjectNames& projects, std::string_view fid) {
    const std::string* name = find_project_name(projects, fid);
    return name ? *name : std::string("unknown");
}

// The fids of the instances that are on their way up or running.
InstanceFids collect_active_instance_fids(const std::vector<InstancePair>& instances) {
    InstanceFids active;
    for (const auto& [instance, project] : instances) {
        if (is_active_instance_status(instance.status)) {
            active.insert(instance.fid);
        }
    }
    return active;
}

// How many entries of the cluster's instance list are active; a fid listed twice counts twice.
std::size_t active_instance_count(const KubernetesClusterModel& cluster,
                                  const InstanceFids& active) {
    // count_if yields a signed difference_type, so it is cast back to size_t. An empty instance
    // list gives 0. Example: instances {a, b, a} with active {a} gives 2.
    return static_cast<std::size_t>(
        std::count_if(cluster.instances.begin(), cluster.instances.end(),
                      [&](const std::string& fid) { return active.contains(fid); }));
}

// Every text that comes from the service is sanitized before it reaches the terminal. The status
// is colored and the active count is turned into text.
ClusterRow cluster_row(const KubernetesClusterModel& cluster, const InstanceFids& active,
                       const ProjectNames& projects) {
    return ClusterRow{
        .name = sanitize_service_text(cluster.name),
        .project = sanitize_service_text(project_name_or_unknown(projects, cluster.project)),
        .region = sanitize_service_text(cluster.region),
        .status = colored_cluster_status(cluster.status),
        .active = std::to_string(active_instance_count(cluster, active)),
        .age = format_age(cluster.created_at),
    };
}

std::vector<ClusterRow> cluster_rows(const std::vector<KubernetesClusterModel>& clusters,
                                     const InstanceFids& active, const ProjectNames& projects) {
    std::vector<ClusterRow> rows;
    rows.reserve(clusters.size());
    for (const auto& cluster : clusters) {
        rows.push_back(cluster_row(cluster, active, projects));
    }
    return rows;
}

// kube_host stays a default-constructed JsonValue when the cluster has none. total_instances
// counts every listed entry, including any fid that is listed twice.
JsonValue cluster_json(const KubernetesClusterModel& cluster, const InstanceFids& active,
                       const ProjectNames& projects) {
    JsonValue kube_host;
    if (cluster.kube_host) {
        kube_host = *cluster.kube_host;
    }
    return JsonValue::object({
        {"fid", cluster.fid},
        {"name", cluster.name},
        {"project_fid", cluster.project},
        {"project_name", project_name_or_unknown(projects, cluster.project)},
        {"region", cluster.region},
        {"status", cluster_status_name(cluster.status)},
        {"kube_host", std::move(kube_host)},
        {"active_instances", active_instance_count(cluster, active)},
        {"total_instances", cluster.instances.size()},
        {"ssh_keys", JsonValue::Array(cluster.ssh_keys.begin(), cluster.ssh_keys.end())},
        {"created_at", cluster.created_at},
    });
}

JsonValue::Array cluster_json_list(const std::vector<KubernetesClusterModel>& clusters,
                                   const InstanceFids& active, const ProjectNames& projects) {
    JsonValue::Array list;
    list.reserve(clusters.size());
    for (const auto& cluster : clusters) {
        list.push_back(cluster_json(cluster, active, projects));
    }
    return list;
}

}  // namespace

// Any failure in config, projects, clusters or instances ends the command with that error, before
// anything is printed but the progress line.
Status k8s_list_command(K8sCommands::List options) {
    ApiConfig config = QCLI_TRY(load_api_config());
    // The progress line goes out in JSON mode as well.
    print_line("Fetching clusters...\n");
    std::vector<ProjectModel> projects = QCLI_TRY(fetch_projects(config));
    ProjectNames project_names = collect_project_names(projects);

    auto answers = QCLI_TRY(fetch_fan_out(config, k8s_list_cluster_fetches(projects)));
    std::vector<KubernetesClusterModel> clusters;
    // The projects to ask for instances: each once, in the order they first showed clusters.
    std::vector<std::string> with_clusters;
    // The string_views point into `projects`, which outlives this loop. The set keeps a project
    // that is listed twice from being asked for its instances twice.
    std::unordered_set<std::string_view> asked;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // A project with no clusters is skipped, so it costs no instance request.
        if (answers[i].empty()) {
            continue;
        }
        if (asked.insert(projects[i].fid).second) {
            with_clusters.push_back(projects[i].fid);
        }
        // The clusters are moved out, leaving answers[i] holding moved-from elements that are not
        // read again.
        std::move(answers[i].begin(), answers[i].end(), std::back_inserter(clusters));
    }

    auto instance_lists = QCLI_TRY(fetch_fan_out(config, k8s_list_instance_fetches(with_clusters)));
    std::vector<InstancePair> instances;
    for (auto& list : instance_lists) {
        std::move(list.begin(), list.end(), std::back_inserter(instances));
    }
    // The set is built before any filtering, so the counts do not depend on `--all`.
    InstanceFids active = collect_active_instance_fids(instances);

    if (!options.all) {
        retain_active_clusters(clusters);
    }
    // Sorting comes before both outputs, so the JSON and the table list the clusters in the same
    // order.
    sort_clusters(clusters);

    if (options.json) {
        return print_json(
            JsonValue::object({{"clusters", cluster_json_list(clusters, active, project_names)}}));
    }
    // An empty result gets one of two messages, depending on whether the active-only filter could
    // have hidden clusters.
    if (!clusters.empty()) {
        Table table = build_cluster_table(cluster_rows(clusters, active, project_names));
        print_table(table);
        print_line(fmt::format("\nTotal: {} cluster(s)\n", clusters.size()));
    } else if (options.all) {
        print_line("No clusters found.\n");
    } else {
        print_line("No active clusters found. Use --all to show all clusters.\n");
    }
    return ok();
}

}  // namespace qcli
