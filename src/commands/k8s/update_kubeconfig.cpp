/*
 * Fetches a cluster's kubeconfig from its control node and merges it into the local kubeconfig
 * under a context named after the cluster. The order matters. First the project, the cluster and
 * the path checks, then the identity, the fetch, the renaming and the serialization, all before
 * the lock is taken. Under the lock come the read, a confirmation when entries of the same name
 * would change, the merge, its check, a backup and the write. Validation runs only after the lock
 * is released. ReplacedEntries holds the cluster, context and user entries of the context's name
 * from the existing and the new document, for the comparison and the printout.
 */
#include "commands/k8s/update_kubeconfig.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "api/config.hpp"
#include "api/fetch.hpp"
#include "api/selection.hpp"
#include "commands/k8s/kubeconfig_files.hpp"
#include "commands/shared/cluster_access.hpp"
#include "commands/shared/cluster_picker.hpp"
#include "commands/shared/output.hpp"
#include "core/files.hpp"
#include "ui/output.hpp"
#include "ui/prompt.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

// The entries of one name in one document.
struct ReplacedEntries {
    std::optional<ClusterEntry> cluster;
    std::optional<ContextEntry> context;
    std::optional<UserEntry> user;
};

// Only the first entry of the name is copied, and any later duplicates are ignored.
template <typename Entry>
std::optional<Entry> first_named(const std::vector<Entry>& entries, std::string_view name) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const Entry& e) { return e.name == name; });
    if (found == entries.end()) {
        return std::nullopt;
    }
    return *found;
}

ReplacedEntries entries_named(const KubeConfig& document, std::string_view name) {
    return {first_named(document.clusters, name), first_named(document.contexts, name),
            first_named(document.users, name)};
}

// Both missing, or both present and alike.
template <typename Entry, typename Same>
bool alike(const std::optional<Entry>& a, const std::optional<Entry>& b, Same same) {
    // One present and one missing counts as a change.
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || same(*a, *b);
}

// Nothing when no existing entry of the context's name would change; else (old, new).
std::optional<std::pair<ReplacedEntries, ReplacedEntries>> find_replaced_entries(
    const std::optional<KubeConfig>& existing, const KubeConfig& next,
    std::string_view context_name) {
    // With no existing file, nothing is replaced and no confirmation is asked for.
    if (!existing) {
        return std::nullopt;
    }
    ReplacedEntries old_entries = entries_named(*existing, context_name);
    ReplacedEntries new_entries = entries_named(next, context_name);
    // Without a cluster entry of this name on both sides there is no warning, even if the context
    // or user entries differ. Example: an existing file with only a user named like the context
    // gives no prompt.
    if (!old_entries.cluster || !new_entries.cluster) {
        return std::nullopt;
    }
    // The names already match by lookup, so only the cluster, context and user payloads are
    // compared.
    bool unchanged = old_entries.cluster->cluster == new_entries.cluster->cluster &&
                     alike(old_entries.context, new_entries.context,
                           [](const ContextEntry& a, const ContextEntry& b) {
                               return a.context == b.context;
                           }) &&
                     alike(old_entries.user, new_entries.user,
                           [](const UserEntry& a, const UserEntry& b) { return a.user == b.user; });
    if (unchanged) {
        return std::nullopt;
    }
    return std::pair{std::move(old_entries), std::move(new_entries)};
}

// A context or user line is printed whenever either side has that entry, whether or not it
// differs.
void print_replaced_entries(const ReplacedEntries& old_entries,
                            const ReplacedEntries& new_entries) {
    if (old_entries.cluster) {
        print_line(fmt::format("  Old cluster server: {}\n",
                               sanitize_service_text(old_entries.cluster->cluster.server)));
    }
    if (new_entries.cluster) {
        print_line(fmt::format("  New cluster server: {}\n",
                               sanitize_service_text(new_entries.cluster->cluster.server)));
    }
    if (old_entries.context || new_entries.context) {
        print_line("  Context entries will be updated\n");
    }
    if (old_entries.user || new_entries.user) {
        print_line("  User credentials will be updated\n");
    }
}

// The project is left out of the label, since the clusters offered all belong to the one project
// already chosen.
std::string cluster_row_label(const KubernetesClusterModel& cluster) {
    return sanitize_service_text(fmt::format("{} | {} | {} | {}", cluster.name, cluster.region,
                                             cluster_status_name(cluster.status),
                                             cluster.kube_host.value_or("-")));
}

std::vector<std::string> cluster_row_labels(const std::vector<KubernetesClusterModel>& clusters) {
    std::vector<std::string> labels;
    labels.reserve(clusters.size());
    for (const auto& cluster : clusters) {
        labels.push_back(cluster_row_label(cluster));
    }
    return labels;
}

}  // namespace

Status update_kubeconfig_command(K8sCommands::UpdateKubeconfig options) {
    ApiConfig config = QCLI_TRY(load_api_config());
    ProjectModel project = QCLI_TRY(select_project(config, std::nullopt));
    // The cluster is named by the user or picked from the chosen project, and only active clusters
    // are offered.
    KubernetesClusterModel cluster = QCLI_TRY(named_or_picked_cluster(
        config, project.fid, options.cluster,
        {.active_only = true, .prompt = "Select cluster", .labels = cluster_row_labels}));
    if (!cluster.kube_host || cluster.kube_host->empty()) {
        return std::unexpected(kube_host_missing_error(cluster.name));
    }
    const std::string& kube_host = *cluster.kube_host;
    // The same name is used for the replaced-entry lookup, the merge, the validation and the
    // closing hint.
    std::string context_name = kubeconfig_context_name(cluster.name);
    std::string path = QCLI_TRY(kubeconfig_path());
    // The path is checked before any network request, so a path that is refused costs no fetch.
    QCLI_TRY_STATUS(refuse_paths_with_list_separator(path));
    // Another user's file is refused before anything is fetched: the control node's
    // credentials would be read for an update that cannot be written. The lock looks again.
    QCLI_TRY_STATUS(refuse_another_users_file(QCLI_TRY(find_user_file(path))));
    std::optional<std::string> identity = options.identity;
    if (!identity) {
        identity = QCLI_TRY(find_identity_file(config, project.fid, cluster.ssh_keys));
    }

    print_line(fmt::format("Fetching kubeconfig from cluster '{}' ({})...\n",
                           sanitize_service_text(cluster.name), sanitize_service_text(kube_host)));
    // The fetched document is renamed to the context name and server before anything is compared
    // with the local file.
    KubeConfig fetched = QCLI_TRY(fetch_remote_kubeconfig(kube_host, identity));
    KubeConfig next =
        QCLI_TRY(rename_kubeconfig_entries(std::move(fetched), cluster.name, kube_host));
    // Written out once, here: a document past what may be written ends the update before any
    // file is touched, and the merge takes this text.
    std::string next_text =
        QCLI_TRY(context(serialize_kubeconfig(next), "Failed to serialize new kubeconfig"));
    // Held from before the file is read until it is written, so that no other update (ours
    // or kubectl's) writes in between and loses its entries or ours.
    std::optional<KubeconfigLock> lock = QCLI_TRY(KubeconfigLock::acquire(path));
    // The file is taken from the lock, so the read, the backup and the write all use the locked
    // file.
    UserFile file = lock->file();
    std::optional<KubeConfig> existing = QCLI_TRY(read_local_kubeconfig(file));

    std::string shown_context = sanitize_service_text(context_name);
    if (auto replaced = find_replaced_entries(existing, next, context_name)) {
        print_line(fmt::format("\nExisting kubeconfig entries for '{}' will be replaced:\n",
                               shown_context));
        print_replaced_entries(replaced->first, replaced->second);
        // `--yes` skips the prompt. The prompt defaults to continuing.
        if (!options.yes) {
            bool go_on = QCLI_TRY(context(confirm("Do you want to continue?", true),
                                          "Failed to get user confirmation"));
            if (!go_on) {
                // Returning here writes nothing, and the lock is released when `lock` goes out of
                // scope.
                print_line("Aborted.\n");
                return ok();
            }
        }
    }

    // Credentials from both documents go to the merge and later to the validation.
    KnownCredentials credentials;
    if (existing) {
        credentials.add(*existing);
    }
    credentials.add(next);
    KubeConfig merged = QCLI_TRY(
        merge_kubeconfig(path, existing.has_value(), next_text, context_name, credentials));
    QCLI_TRY_STATUS(check_merged_kubeconfig(merged, existing, next));
    // The backup is made once the merge has been checked: an update that stops before the
    // write leaves no backup behind.
    std::optional<std::string> backup;
    // A backup is made only when a file existed and `--no-backup` is not set. Its path is passed
    // on to the write.
    if (existing && !options.no_backup) {
        backup = QCLI_TRY(backup_kubeconfig(file));
        print_line(fmt::format("Created backup: {}\n", *backup));
    }
    QCLI_TRY_STATUS(write_kubeconfig(file, merged, backup));
    // The lock is released right after the write, so validation does not hold it.
    lock.reset();
    print_line(fmt::format("Updated kubeconfig at {}\n", path));

    if (!options.skip_validation) {
        print_line("Validating kubeconfig...\n");
        // A failed validation only warns, and the command still returns ok. stdout is flushed
        // first, so the earlier lines come before the warning on stderr.
        auto validated = validate_kubeconfig_context(context_name, credentials);
        if (validated) {
            print_line("Kubeconfig validated successfully.\n");
        } else {
            (void)out().flush();
            (void)err().write(fmt::format("Warning: Kubeconfig validation failed: {}\n",
                                          sanitize_message_text(validated.error().message())));
            (void)err().write(
                "The kubeconfig was saved, but you may need to check your cluster "
                "connectivity.\n");
        }
    }
    print_line("\nTo use this context:\n");
    // The context name shown is the sanitized one, as in the replacement message.
    print_line(fmt::format("  kubectl config use-context {}\n", shown_context));
    return ok();
}

}  // namespace qcli
