/*
 * Runs the ssh command. Without a bid name it goes to the picker. Otherwise it resolves the bid's
 * instances and then logs in to one node, runs a command on one node, or runs a command on every
 * node in parallel. When no instance is ready, it first waits for the bid, unless no_wait is set,
 * and then looks the instances up again. Before each login or command on a node that has an SSH
 * destination, wait_for_ssh runs unless no_wait or show is set.
 */
#include "commands/ssh/ssh.hpp"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "api/config.hpp"
#include "api/selection.hpp"
#include "commands/shared/output.hpp"
#include "commands/shared/wait_for_instances.hpp"
#include "commands/ssh/picker.hpp"
#include "commands/ssh/ssh_runs.hpp"
#include "core/runtime.hpp"
#include "ui/output.hpp"

namespace qcli {

namespace {

bool is_ready(const InstanceModel& instance) {
    // Ready needs both the running status and a non-empty destination, while wait_for_instances
    // only asks for the destination.
    return instance.status == InstanceStatus::StatusRunning && instance.ssh_destination &&
           !instance.ssh_destination->empty();
}

bool any_ready(const std::vector<InstanceModel>& instances) {
    for (const auto& instance : instances) {
        if (is_ready(instance)) {
            return true;
        }
    }
    return false;
}

// No node can be reached yet: fail, or wait for the bid and look it up again.
Status wait_for_ready_instances(const ApiConfig& config, const SshArgs& options,
                                BidInstances& found) {
    const BidModel& bid = found.bid;
    // no_wait fails at once, before the bid's status is looked at.
    if (options.no_wait) {
        return fail(fmt::format(
            "No running instances for bid '{}'. Use without --no-wait to wait for instances.",
            bid.name));
    }
    // Preempting and Terminated bids fail without any wait, because their instances are shutting
    // down or already gone.
    if (bid.status == BidStatus::Preempting) {
        return fail(
            fmt::format("Bid '{}' is being preempted - instances are shutting down", bid.name));
    }
    if (bid.status == BidStatus::Terminated) {
        return fail(fmt::format("Bid '{}' is terminated - no instances available", bid.name));
    }
    // With nullopt, the wait uses the bid's own instance_quantity.
    bool terminated = QCLI_TRY(wait_for_instances(std::nullopt, config, bid.fid, bid.name));
    if (terminated) {
        return fail(fmt::format("Bid '{}' was terminated while waiting", bid.name));
    }
    // The bid found first stays the one the messages name.
    BidInstances again = QCLI_TRY(resolve_bid_instances(config, *options.bid_name));
    // Only the instances are replaced; found.bid keeps the first answer, including its name and
    // status.
    found.instances = std::move(again.instances);
    return ok();
}

bool waits_for_ssh(const SshArgs& options, const InstanceModel& instance) {
    // show only prints command lines, so it never waits for a node.
    return !options.no_wait && !options.show && instance.ssh_destination.has_value();
}

Status run_on_all_nodes(const SshArgs& options, const std::vector<InstanceModel>& instances) {
    // One node after the other: each wait owns the progress line while it runs.
    for (const auto& instance : instances) {
        if (waits_for_ssh(options, instance)) {
            QCLI_TRY_STATUS(wait_for_ssh(*instance.ssh_destination));
        }
    }
    // Under show, the loop above waits for nothing, so every node's command line is printed at
    // once.
    if (options.show) {
        print_node_commands(instances, options.command);
        return ok();
    }
    print_line(fmt::format("Running command on {} node(s) in parallel: {}\n", instances.size(),
                           joined_command(options.command)));
    (void)out().flush();
    // The tasks run on the runtime of this run() call; there is always one under a command.
    Runtime* runtime = Runtime::current();
    // The node tasks cannot start without a runtime, so the command fails here instead.
    if (runtime == nullptr) {
        return fail("no runtime to run the node tasks on");
    }
    NodeRuns runs = QCLI_TRY(run_on_nodes(*runtime, instances, options.command));
    return print_node_results(runs, out(), err());
}

Status ssh_to_bid(const ApiConfig& config, const SshArgs& options) {
    BidInstances found = QCLI_TRY(resolve_bid_instances(config, *options.bid_name));
    // The wait is skipped as soon as at least one instance is ready, even when others are not.
    if (!any_ready(found.instances)) {
        QCLI_TRY_STATUS(wait_for_ready_instances(config, options, found));
    }
    const std::vector<InstanceModel>& instances = found.instances;
    const std::size_t count = instances.size();

    std::size_t node = 0;
    if (options.node) {
        // Compared in a type that holds every i32 and every count.
        const std::int64_t wanted = *options.node;
        // For a bid with 3 instances, indexes 0 to 2 are accepted; -1 or 3 fails with "(valid:
        // 0-2)".
        if (wanted < 0 || static_cast<std::uint64_t>(wanted) >= count) {
            return fail(
                fmt::format("Node index {} out of range. Bid '{}' has {} instance(s) "
                            "(valid: 0-{}).",
                            wanted, found.bid.name, count, static_cast<std::int64_t>(count) - 1));
        }
        node = static_cast<std::size_t>(wanted);
    } else if (!options.command.empty()) {
        return run_on_all_nodes(options, instances);
    }

    const InstanceModel& instance = instances[node];
    if (waits_for_ssh(options, instance)) {
        QCLI_TRY_STATUS(wait_for_ssh(*instance.ssh_destination));
    }
    if (options.command.empty()) {
        // Both calls get the node index; only the interactive login also gets the instance count.
        return ssh_exec_interactive(instance, node, count, options.show);
    }
    return ssh_exec_remote_command(instance, node, options.command, options.show);
}

}  // namespace

Status ssh_command(SshArgs options) {
    // Both paths need the config, so it is loaded once, before the branch.
    ApiConfig config = QCLI_TRY(load_api_config());
    if (!options.bid_name) {
        return ssh_pick_and_login(config, options.show);
    }
    return ssh_to_bid(config, options);
}

}  // namespace qcli
