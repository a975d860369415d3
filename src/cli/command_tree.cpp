/*
 * Builds the command tree: the top-level `ssh` leaf, the `instance` and `k8s` groups filled by
 * their own builders, and a top-level pass-through positional. Small helpers supply subcommand
 * lookup and the naming scheme.
 */
#include "cli/command_tree.hpp"

#include "cli/instance_tree.hpp"
#include "cli/k8s_tree.hpp"

namespace qcli {

namespace {

// Group commands must be followed by a subcommand and show their help when given alone.
CommandDef group_command(std::string name) {
    CommandDef command;
    command.name = std::move(name);
    command.subcommand_required = true;
    command.help_when_empty = true;
    return command;
}

}  // namespace

// A linear search by exact name, where the first match wins and nullptr means no such subcommand.
const CommandDef* CommandDef::find_subcommand(std::string_view sub) const {
    for (const CommandDef& command : subcommands) {
        if (command.name == sub) {
            return &command;
        }
    }
    return nullptr;
}

// For example, "no_wait" becomes "no-wait".
std::string long_name_of(std::string_view id) {
    std::string name(id);
    for (char& c : name) {
        if (c == '_') {
            c = '-';
        }
    }
    return name;
}

// Only ASCII lowercase letters change, so "bid_name" becomes "BID_NAME".
std::string value_name_of(std::string_view id) {
    std::string name(id);
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return name;
}

// The order of the pushes sets the positional numbering, with `bid_name` before `command`, and it
// is also the order the help lists them in.
CommandDef build_ssh_args(CommandDef command) {
    command.args.push_back(
        positional(&SshArgs::bid_name, "bid_name",
                   "Spot bid name to connect to (if not provided, shows interactive picker)"));
    command.args.push_back(option(&SshArgs::node, "node", std::nullopt,
                                  "Node index for multi-instance tasks (remote commands default "
                                  "to all nodes; interactive default is 0)"));
    command.args.push_back(option(&SshArgs::show, "show", std::nullopt, kShowHelp));
    command.args.push_back(
        option(&SshArgs::no_wait, "no_wait", std::nullopt,
               "Don't wait for instance to become available (fail immediately if not running)"));
    command.args.push_back(positional(
        &SshArgs::command, "command",
        "Command to run on the remote instance (if not provided, starts interactive shell)"));
    return command;
}

CommandDef build_command_tree() {
    CommandDef top;
    top.name = "qcli";

    // The leaf's `make` yields a Commands holding Commands::Ssh, which leaf_of_command relies on
    // when storing into SshArgs.
    CommandDef ssh = build_ssh_args(leaf_command<Commands::Ssh>("ssh"));
    ssh.about = kSshAbout;
    top.subcommands.push_back(std::move(ssh));

    CommandDef instance = build_instance_commands(group_command("instance"));
    instance.about = "Manage compute instances (spot bids)";
    top.subcommands.push_back(std::move(instance));

    CommandDef k8s = build_k8s_commands(group_command("k8s"));
    k8s.about = "Manage Kubernetes clusters";
    top.subcommands.push_back(std::move(k8s));

    // Cli::args is a vector of strings, so `positional` makes it a trailing list that accepts
    // words starting with '-'.
    top.args.push_back(
        positional(&Cli::args, "args", "Pass-through arguments for delegation to trelk CLI"));
    top.about = "Quelmar CLI";
    return top;
}

}  // namespace qcli
