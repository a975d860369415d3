/*
 * Carries out `k8s info`. It loads the API config and selects a project, then takes the cluster
 * named in the options or lets the user pick one from every cluster of that project. Next it
 * fetches the project's SSH keys and instances together, maps each key fid to its name, keeps the
 * cluster's own instances and counts those whose status is active. A ClusterDetail gathers these
 * for either the JSON writer or the text printer. Both print a key fid missing from the project's
 * list as "unknown".
 */
#include "commands/k8s/info.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "api/config.hpp"
#include "api/fetch.hpp"
#include "api/selection.hpp"
#include "commands/shared/age.hpp"
#include "commands/shared/cluster_picker.hpp"
#include "commands/shared/cluster_text.hpp"
#include "commands/shared/instances.hpp"
#include "commands/shared/node_row.hpp"
#include "commands/shared/output.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

using KeyNames = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct ProjectKeysAndInstances {
    std::vector<NewSshKeyModel> keys;
    std::vector<InstancePair> instances;
};

// Both lists of the project at once; the first failure ends the wait.
Result<ProjectKeysAndInstances> join_cluster_info_fetches(const ApiConfig& config,
                                                          const std::string& project_fid) {
    // QCLI_TRY returns the first error as it is, so the caller never sees only one of the two
    // lists.
    auto [keys, instances] = QCLI_TRY(fetch_concurrently(config, later::fetch_ssh_keys(project_fid),
                                                         later::fetch_instances(project_fid)));
    return ProjectKeysAndInstances{std::move(keys), std::move(instances)};
}

// One label per cluster, in the clusters' order, shaped like "name | region | status | N
// instances". The whole line is sanitized because the name and region come from the service.
std::vector<std::string> cluster_info_choice_label(
    const std::vector<KubernetesClusterModel>& clusters) {
    std::vector<std::string> labels;
    labels.reserve(clusters.size());
    for (const auto& cluster : clusters) {
        labels.push_back(sanitize_service_text(
            fmt::format("{} | {} | {} | {} instances", cluster.name, cluster.region,
                        cluster_status_name(cluster.status), cluster.instances.size())));
    }
    return labels;
}

// insert_or_assign lets a later key with a repeated fid replace the earlier name.
KeyNames collect_key_names(const std::vector<NewSshKeyModel>& keys) {
    KeyNames names;
    for (const auto& key : keys) {
        names.insert_or_assign(key.fid, key.name);
    }
    return names;
}

std::string key_name_or_unknown(const KeyNames& names, std::string_view fid) {
    auto it = names.find(fid);
    // A cluster can list a key that is not among the project's keys, so a fallback name is used
    // instead of failing.
    return it == names.end() ? std::string("unknown") : it->second;
}

std::vector<std::string> ssh_key_names_by_fid(const std::vector<std::string>& key_fids,
                                              const KeyNames& names) {
    std::vector<std::string> list;
    list.reserve(key_fids.size());
    for (const auto& fid : key_fids) {
        list.push_back(key_name_or_unknown(names, fid));
    }
    return list;
}

// Each entry keeps the fid next to the name, so a key shown as "unknown" can still be identified.
JsonValue::Array ssh_key_json_list(const std::vector<std::string>& key_fids,
                                   const KeyNames& names) {
    JsonValue::Array list;
    list.reserve(key_fids.size());
    for (const auto& fid : key_fids) {
        list.push_back(
            JsonValue::object({{"fid", fid}, {"name", key_name_or_unknown(names, fid)}}));
    }
    return list;
}

// Holds only references to locals of k8s_info_command, so it must not outlive that call. The
// active count is computed once and shared by both output forms.
struct ClusterDetail {
    const KubernetesClusterModel& cluster;
    const KeyNames& key_names;
    const std::vector<InstanceModel>& instances;
    std::size_t active;
};

JsonValue cluster_info_json(const ClusterDetail& detail) {
    const KubernetesClusterModel& cluster = detail.cluster;
    // total_instances counts every fid the cluster lists, while active_instances counts only
    // listed instances found in the project with an active status. So a listed instance that was
    // not fetched lowers the active count only.
    JsonValue cluster_object = JsonValue::object({
        {"fid", cluster.fid},
        {"name", cluster.name},
        {"project", cluster.project},
        {"region", cluster.region},
        {"status", cluster_status_name(cluster.status)},
        {"kube_host", JsonValue::text_or_null(cluster.kube_host)},
        {"ssh_keys", ssh_key_json_list(cluster.ssh_keys, detail.key_names)},
        {"active_instances", detail.active},
        {"total_instances", cluster.instances.size()},
        {"join_command", JsonValue::text_or_null(cluster.join_command)},
        {"created_at", cluster.created_at},
        {"deleted_at", JsonValue::text_or_null(cluster.deleted_at)},
    });
    return JsonValue::object({{"cluster", std::move(cluster_object)},
                              {"instances", instance_json_list(detail.instances)}});
}

// One line of the text block: the label padded so that every value starts in one column.
std::string field_line(std::string_view label, std::string_view value) {
    // The label is left-aligned in 18 columns. The longest label, "Active Instances:", is 17
    // bytes, so at least one space always separates it from the value.
    return fmt::format("{:<18}{}\n", label, value);
}

void print_cluster_info(const ClusterDetail& detail) {
    const KubernetesClusterModel& cluster = detail.cluster;
    // Every text taken from the service goes through this before printing. The status is left out
    // because colored_cluster_status builds its own text.
    auto shown = [](std::string_view text) { return sanitize_service_text(text); };
    std::string text = "\n";
    text += fmt::format("Cluster: {}\n", shown(cluster.name));
    text += std::string(50, '=') + "\n";
    text += field_line("FID:", shown(cluster.fid));
    text += field_line("Project:", shown(cluster.project));
    text += field_line("Status:", colored_cluster_status(cluster.status));
    text += field_line("Region:", shown(cluster.region));
    text += field_line("Kube Host:", cluster.kube_host ? shown(*cluster.kube_host) : "-");
    text += field_line("Active Instances:",
                       fmt::format("{}/{}", detail.active, cluster.instances.size()));
    text += field_line("Created:", fmt::format("{} ({})", shown(cluster.created_at),
                                               format_age(cluster.created_at)));
    // The names are joined first and then sanitized as one string.
    text += field_line(
        "SSH Keys:",
        shown(fmt::format(
            "{}", fmt::join(ssh_key_names_by_fid(cluster.ssh_keys, detail.key_names), ", "))));
    if (cluster.deleted_at) {
        text += field_line("Deleted At:", shown(*cluster.deleted_at));
    }
    // The fields gathered so far are printed before the table, so the table sits between them and
    // the join command. Clearing the buffer keeps them from being printed a second time.
    if (!detail.instances.empty()) {
        print_line(text + "\nInstances:\n");
        text.clear();
        Table table = build_node_table(node_rows(detail.instances));
        print_table(table);
    }
    // The text form skips a join command that is absent or empty, while the JSON form always has
    // the key.
    if (cluster.join_command && !cluster.join_command->empty()) {
        text += "\nJoin Command:\n  " + shown(*cluster.join_command) + "\n";
    }
    print_line(text + "\n");
}

}  // namespace

Status k8s_info_command(K8sCommands::Info options) {
    ApiConfig config = QCLI_TRY(load_api_config());
    ProjectModel project = QCLI_TRY(select_project(config, std::nullopt));
    // Every cluster of the project is offered, Terminated ones too.
    KubernetesClusterModel cluster =
        QCLI_TRY(named_or_picked_cluster(config, project.fid, options.cluster,
                                         {.active_only = false,
                                          .prompt = "Select cluster to view",
                                          .labels = cluster_info_choice_label}));

    // The lists of the selected project, also for a cluster fetched by fid from another one.
    ProjectKeysAndInstances lists = QCLI_TRY(join_cluster_info_fetches(config, project.fid));
    KeyNames key_names = collect_key_names(lists.keys);
    std::vector<InstanceModel> instances = instances_of(lists.instances, cluster.instances);
    // count_if returns a signed count; the cast matches the unsigned total it is printed against.
    auto active = static_cast<std::size_t>(std::count_if(
        instances.begin(), instances.end(),
        [](const InstanceModel& instance) { return is_active_instance_status(instance.status); }));
    ClusterDetail detail{cluster, key_names, instances, active};

    // Only the JSON path can return print_json's error; the text path always reports success.
    if (options.json) {
        return print_json(cluster_info_json(detail));
    }
    print_cluster_info(detail);
    return ok();
}

}  // namespace qcli
