/*
 * Builds the `instance` level by filling one CommandDef per subcommand, appending each to
 * `command` in turn and returning it. Each subcommand starts from leaf_command<T>, which ties it
 * to its options struct. Every argument definition then binds a member pointer to a name, an
 * optional short letter and a help text. The wrappers required, with_default and conflicting_with
 * add the parse rules that the parser checks once the last command level is reached. Positionals
 * are matched in the order they are pushed here.
 */
#include "cli/instance_tree.hpp"

namespace qcli {

namespace {

// Shared by the `delete` and `info` positionals, so both describe the bid name the same way.
constexpr const char* kBidNameHelp = "Bid name or FID (interactive if omitted)";

}  // namespace

CommandDef build_instance_commands(CommandDef command) {
    using I = InstanceCommands;

    CommandDef list = leaf_command<I::List>("list");
    list.args.push_back(
        option(&I::List::all, "all", std::nullopt, "Show all bids (default: active only)"));
    list.args.push_back(option(&I::List::state, "state", 's', "Filter by status"));
    list.args.push_back(
        option(&I::List::limit, "limit", std::nullopt, "Maximum number of bids to show"));
    list.args.push_back(option(&I::List::json, "json", std::nullopt, kJsonHelp));
    list.about = "List instances/bids";
    command.subcommands.push_back(std::move(list));

    using C = I::Create;
    CommandDef create = leaf_command<C>("create");
    // Required options that are absent are collected and reported together in one error, not one
    // at a time.
    create.args.push_back(required(option(&C::instance_type, "instance_type", 'i',
                                          "GPU instance type (e.g., a100, 8xa100, h100)")));
    create.args.push_back(required(option(&C::region, "region", 'r', "Region (e.g., us-west1-b)")));
    create.args.push_back(option(&C::name, "name", 'n', "Bid name (default: auto-generated)"));
    create.args.push_back(required(option(&C::max_price_per_hour, "max_price_per_hour", 'm',
                                          "Maximum hourly price in USD (e.g., 8.0 or $8.0)")));
    // When `--num_instances` is not given, the parser stores "1" through the same value parser a
    // typed value goes through, after the required check has passed.
    create.args.push_back(with_default(
        option(&C::num_instances, "num_instances", 'N', "Number of instances in the bid"), "1"));
    create.args.push_back(
        option(&C::project, "project", 'p', "Project name (skip interactive selection)"));
    create.args.push_back(
        option(&C::k8s, "k8s", std::nullopt, "Attach to Kubernetes cluster (name)"));
    create.args.push_back(
        option(&C::wait, "wait", std::nullopt, "Wait for instances to start running"));
    create.args.push_back(
        option(&C::dry_run, "dry_run", 'd', "Validate configuration without submitting"));
    create.args.push_back(option(&C::watch, "watch", 'w', "Watch instance progress interactively"));
    create.args.push_back(option(&C::json, "json", std::nullopt, kJsonHelp));
    create.about = "Create a new instance/bid";
    command.subcommands.push_back(std::move(create));

    using D = I::Delete;
    // Conflicts are checked over both lists of a pair only after all words of this level are read.
    // The error names the argument given first, then the later one.
    CommandDef del = leaf_command<D>("delete");
    // Each names what to cancel; taking one and ignoring another would cancel more, or other
    // bids, than the user meant.
    del.args.push_back(conflicting_with(positional(&D::bid_name, "bid_name", kBidNameHelp),
                                        {"all", "name_pattern"}));
    del.args.push_back(option(&D::yes, "yes", 'y', "Skip confirmation prompt"));
    del.args.push_back(
        conflicting_with(option(&D::all, "all", std::nullopt, "Cancel all active bids"),
                         {"bid_name", "name_pattern"}));
    del.args.push_back(
        conflicting_with(option(&D::name_pattern, "name_pattern", 'n',
                                "Cancel bids matching wildcard pattern (e.g., 'dev-*')"),
                         {"bid_name", "all"}));
    del.about = "Delete (cancel) an instance/bid";
    command.subcommands.push_back(std::move(del));

    CommandDef info = leaf_command<I::Info>("info");
    // Not marked required, so `info` parses without a bid name.
    info.args.push_back(positional(&I::Info::bid_name, "bid_name", kBidNameHelp));
    info.args.push_back(option(&I::Info::json, "json", std::nullopt, kJsonHelp));
    info.about = "Show detailed info about an instance/bid";
    command.subcommands.push_back(std::move(info));

    using T = I::ListTypes;
    CommandDef list_types = leaf_command<T>("list-types");
    list_types.args.push_back(option(&T::region, "region", 'r', "Filter by region"));
    list_types.args.push_back(option(&T::verbose, "verbose", 'v', "Show detailed GPU/memory info"));
    list_types.args.push_back(option(&T::json, "json", std::nullopt, kJsonHelp));
    list_types.about = "List available instance types";
    command.subcommands.push_back(std::move(list_types));

    // build_ssh_args supplies the argument list; `about` is set only afterwards.
    CommandDef ssh = build_ssh_args(leaf_command<I::Ssh>("ssh"));
    ssh.about = kSshAbout;
    command.subcommands.push_back(std::move(ssh));

    return command;
}

}  // namespace qcli
