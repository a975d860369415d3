/*
 * Builds the `k8s` level: list, info, ssh and update-kubeconfig, each from leaf_command<T> plus
 * its argument definitions, appended to `command` in that order and returned. The help texts used
 * more than once are kept as constants here, so every subcommand describes a cluster or identity
 * file the same way.
 */
#include "cli/k8s_tree.hpp"

namespace qcli {

namespace {

constexpr const char* kClusterHelp = "Cluster name or FID (interactive if omitted)";
constexpr const char* kIdentityHelp = "Path to SSH identity file (auto-detected if omitted)";

}  // namespace

CommandDef build_k8s_commands(CommandDef command) {
    using K = K8sCommands;

    CommandDef list = leaf_command<K::List>("list");
    list.args.push_back(
        option(&K::List::all, "all", std::nullopt, "Show all clusters including terminated"));
    list.args.push_back(option(&K::List::json, "json", std::nullopt, kJsonHelp));
    list.about = "List Kubernetes clusters";
    command.subcommands.push_back(std::move(list));

    CommandDef info = leaf_command<K::Info>("info");
    info.args.push_back(positional(&K::Info::cluster, "cluster", kClusterHelp));
    info.args.push_back(option(&K::Info::json, "json", std::nullopt, kJsonHelp));
    info.about = "Show detailed information about a Kubernetes cluster";
    command.subcommands.push_back(std::move(info));

    // Two positionals are declared, so the first bare word fills `cluster` and the next fills
    // `command`. Options may come between them.
    CommandDef ssh = leaf_command<K::Ssh>("ssh");
    ssh.args.push_back(positional(&K::Ssh::cluster, "cluster", kClusterHelp));
    ssh.args.push_back(option(&K::Ssh::show, "show", std::nullopt, kShowHelp));
    ssh.args.push_back(option(&K::Ssh::identity, "identity", 'i', kIdentityHelp));
    ssh.args.push_back(
        positional(&K::Ssh::command, "command", "Command to run on the remote host"));
    ssh.about = "SSH into Kubernetes cluster control node";
    command.subcommands.push_back(std::move(ssh));

    using U = K::UpdateKubeconfig;
    CommandDef update = leaf_command<U>("update-kubeconfig");
    update.args.push_back(positional(&U::cluster, "cluster", kClusterHelp));
    update.args.push_back(option(&U::identity, "identity", 'i', kIdentityHelp));
    update.args.push_back(option(&U::yes, "yes", 'y', "Skip confirmation prompt"));
    // Neither skip flag is marked required or given a default, so each stays unset unless named on
    // the command line.
    update.args.push_back(option(&U::no_backup, "no_backup", std::nullopt,
                                 "Skip creating backup of existing kubeconfig"));
    update.args.push_back(option(&U::skip_validation, "skip_validation", std::nullopt,
                                 "Skip validation with kubectl"));
    update.about = "Fetch k8s cluster credentials and update local kubeconfig";
    command.subcommands.push_back(std::move(update));

    return command;
}

}  // namespace qcli
