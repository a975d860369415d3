/*
 * Opens an SSH session to a Kubernetes cluster's control node, the kube_host. The cluster comes
 * from one of three routes: a picker over the non-Terminated clusters of every project, a direct
 * fetch when the text starts with "clust_", or an exact name match across all projects with a
 * prompt when the name is shared. The per-project cluster requests are settled, so one failed
 * project does not hide the others. Its error is reported only when nothing matched. The identity
 * file is then searched for unless given, and the ssh command is either printed (`--show`) or run.
 */
#include "commands/k8s/ssh.hpp"

#include <fmt/format.h>

#include "api/config.hpp"
#include "api/fetch.hpp"
#include "api/selection.hpp"
#include "commands/shared/cluster_access.hpp"
#include "commands/shared/cluster_picker.hpp"
#include "commands/shared/cluster_text.hpp"
#include "commands/shared/output.hpp"
#include "commands/shared/ssh_client.hpp"
#include "ui/prompt.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

using ClusterAnswers = std::vector<Result<std::vector<KubernetesClusterModel>>>;

// Every project's clusters at once; a failed request takes nothing from the others.
ClusterAnswers project_cluster_fetches(const ApiConfig& config,
                                       const std::vector<ProjectModel>& projects) {
    // Fetches go in project order, and the answers come back in that same order.
    std::vector<Fetch<std::vector<KubernetesClusterModel>>> fetches;
    fetches.reserve(projects.size());
    for (const auto& project : projects) {
        fetches.push_back(later::fetch_clusters(project.fid));
    }
    // Each answer keeps its own success or error, with none dropped.
    return fetch_each_settled(config, std::move(fetches));
}

// The clusters of the answers that arrived, in project order, that `keep` accepts.
template <typename Keep>
std::vector<KubernetesClusterModel> clusters_of_answers(ClusterAnswers& answers, Keep keep) {
    // Failed answers are skipped here; first_failure_or reads them later, only when this returns
    // nothing.
    std::vector<KubernetesClusterModel> clusters;
    for (auto& answer : answers) {
        if (!answer) {
            continue;
        }
        for (auto& cluster : *answer) {
            if (keep(cluster)) {
                // The clusters are moved out of the answers. first_failure_or reads only the
                // failed entries, which this leaves untouched.
                clusters.push_back(std::move(cluster));
            }
        }
    }
    return clusters;
}

// When nothing was found and a project's request failed, its error tells more than "not
// found": the cluster may well be in that project.
Error first_failure_or(ClusterAnswers& answers, Error nothing_found) {
    // The first failure in project order is the one returned.
    for (auto& answer : answers) {
        if (!answer) {
            return std::move(answer).error();
        }
    }
    return nothing_found;
}

Result<std::size_t> ask(std::string_view prompt, const std::vector<std::string>& items) {
    // Returns the index the user picked in `items`; a failure gets the context message added.
    return context(select_one(prompt, items), "Failed to get user selection");
}

// Names are compared exactly, across all projects. One match is returned with no prompt. Example:
// two clusters named "dev" in different projects print "Found 2 clusters with name 'dev'" and then
// ask which one.
Result<KubernetesClusterModel> cluster_by_name(const ApiConfig& config, const std::string& text) {
    std::vector<ProjectModel> projects = QCLI_TRY(fetch_projects(config));
    ClusterAnswers answers = project_cluster_fetches(config, projects);
    std::vector<KubernetesClusterModel> matches = clusters_of_answers(
        answers, [&](const KubernetesClusterModel& cluster) { return cluster.name == text; });
    if (matches.empty()) {
        return std::unexpected(
            first_failure_or(answers, Error(fmt::format("Cluster '{}' not found", text))));
    }
    if (matches.size() == 1) {
        return std::move(matches.front());
    }
    print_line(fmt::format("Found {} clusters with name '{}':\n", matches.size(),
                           sanitize_service_text(text)));
    std::size_t chosen = QCLI_TRY(ask("Select cluster", cluster_choice_label(matches)));
    // at() checks the chosen index against the matches.
    return std::move(matches.at(chosen));
}

// Each label reads name | project name, or "?" | region | status | kube host, or "-". The whole
// label is sanitized after formatting, so the user-facing parts are covered as well.
std::vector<std::string> cluster_ssh_choice_labels(
    const std::vector<KubernetesClusterModel>& clusters, const ProjectNames& projects) {
    std::vector<std::string> labels;
    labels.reserve(clusters.size());
    for (const auto& cluster : clusters) {
        const std::string* project = find_project_name(projects, cluster.project);
        labels.push_back(sanitize_service_text(fmt::format(
            "{} | {} | {} | {} | {}", cluster.name, project ? *project : "?", cluster.region,
            cluster_status_name(cluster.status), cluster.kube_host.value_or("-"))));
    }
    return labels;
}

// The clusters of all projects that are not Terminated, and the names of the projects.
Result<std::vector<KubernetesClusterModel>> active_clusters_of_all_projects(
    const ApiConfig& config, ProjectNames& project_names) {
    std::vector<ProjectModel> projects = QCLI_TRY(fetch_projects(config));
    // An empty project list fails with its own message before any cluster request.
    if (projects.empty()) {
        return fail("No projects found");
    }
    // The out-parameter is filled before the clusters are fetched, so the labels built later can
    // find every project's name.
    project_names = collect_project_names(projects);
    ClusterAnswers answers = project_cluster_fetches(config, projects);
    std::vector<KubernetesClusterModel> clusters =
        clusters_of_answers(answers, [](const KubernetesClusterModel& cluster) {
            // Every status but Terminated is kept.
            return cluster.status != ClusterStatus::Terminated;
        });
    if (clusters.empty()) {
        return std::unexpected(first_failure_or(answers, Error("No active clusters found")));
    }
    return clusters;
}

Result<KubernetesClusterModel> choose_cluster(const ApiConfig& config,
                                              const std::optional<std::string>& text) {
    if (!text) {
        // Filled by the fetch, read by the labels.
        ProjectNames project_names;
        return pick_cluster([&] { return active_clusters_of_all_projects(config, project_names); },
                            {.active_only = true,
                             .prompt = "Select cluster to SSH into",
                             .labels = [&](const std::vector<KubernetesClusterModel>& clusters) {
                                 return cluster_ssh_choice_labels(clusters, project_names);
                             }});
    }
    // A text with this prefix is always fetched as a fid and never looked up as a name.
    if (text->starts_with("clust_")) {
        return fetch_cluster(config, *text);
    }
    return cluster_by_name(config, *text);
}

}  // namespace

Status k8s_ssh_command(K8sCommands::Ssh options) {
    ApiConfig config = QCLI_TRY(load_api_config());
    KubernetesClusterModel cluster = QCLI_TRY(choose_cluster(config, options.cluster));
    // A missing or empty kube_host ends the command before any identity file is searched for.
    if (!cluster.kube_host || cluster.kube_host->empty()) {
        return std::unexpected(kube_host_missing_error(cluster.name));
    }
    const std::string& kube_host = *cluster.kube_host;

    std::optional<std::string> identity = options.identity;
    bool identity_found = false;
    // An identity given by the user is used as it is. Otherwise one is searched for by the
    // cluster's project and ssh keys, and identity_found is true only when that search returned a
    // path.
    if (!identity) {
        identity = QCLI_TRY(find_identity_file(config, cluster.project, cluster.ssh_keys));
        identity_found = identity.has_value();
    }

    if (options.show) {
        // What came from the service is made harmless for the terminal; the user's own words
        // are shown as typed.
        std::vector<std::string> shown = control_node_ssh_argv(
            sanitize_service_text(kube_host),
            identity_found ? sanitize_service_text(*identity) : identity, options.command);
        print_line(joined_command(shown) + "\n");
        return ok();
    }
    // Past this point the command connects rather than prints, so only the cluster name and host
    // are echoed.
    std::string name = sanitize_service_text(cluster.name);
    if (!options.command.empty()) {
        print_line(fmt::format("Running command on cluster '{}': {}\n", name,
                               joined_command(options.command)));
    } else {
        print_line(fmt::format("Connecting to cluster '{}' at {}...\n", name,
                               sanitize_service_text(kube_host)));
    }
    // The argv gets the raw kube_host and identity, unlike the printed forms. Whatever exec_ssh
    // returns is handed back as this command's error.
    return std::unexpected(exec_ssh(control_node_ssh_argv(kube_host, identity, options.command)));
}

}  // namespace qcli
