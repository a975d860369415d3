#include "commands/ssh/ssh_runs.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commands/shared/output.hpp"
#include "commands/shared/ssh_client.hpp"
#include "core/utf8_repair.hpp"
#include "ui/progress.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

constexpr std::string_view kNoDestination =
    "Instance does not have an SSH destination yet. It may still be provisioning.";

// The destination as it is printed: a host name from the service must not reach the
// terminal with control characters in it. The argument given to ssh stays as it was sent.
std::string shown(std::string_view destination) {
    return sanitize_service_text(destination);
}

SshProbe ssh_probe() {
    return [](const std::vector<std::string>& argv) {
        auto result = run_captured(ChildCommand{argv, ChildStdin::Null, {}});
        return result && result->status.success();
    };
}

}  // namespace

Status wait_for_ssh(const std::string& host) {
    return wait_for_ssh(host, ssh_probe(), Clock::system(), out());
}

Status wait_for_ssh(const std::string& host, const SshProbe& probe, const Clock& clock,
                    FdWriter& output) {
    ProgressLine progress(clock, output);
    (void)output.write_flush("Waiting for SSH to become available... (press Ctrl+C to cancel)");
    const std::string waiting = "Waiting for SSH on " + shown(host) + "...";
    for (;;) {
        if (progress.elapsed() > kSshWaitLimit) {
            (void)output.write_flush("\n");
            return fail("Timeout waiting for SSH to become available (2 minutes)");
        }
        if (probe(ssh_probe_argv(host))) {
            (void)output.write_flush("\r\x1b[KSSH is ready!\n");
            return ok();
        }
        progress.draw(waiting);
        progress.sleep(kSshProbeInterval);
    }
}

Status ssh_exec_interactive(const InstanceModel& instance, std::size_t node, std::size_t node_count,
                            bool show) {
    if (!instance.ssh_destination) {
        return fail(std::string(kNoDestination));
    }
    std::string destination = ssh_destination(*instance.ssh_destination);
    if (show) {
        print_line(node_count < 2 ? fmt::format("ssh {}\n", shown(destination))
                                  : fmt::format("[node-{}] ssh {}\n", node, shown(destination)));
        return ok();
    }
    print_line(node_count < 2 ? fmt::format("Connecting to {}...\n", shown(destination))
                              : fmt::format("Connecting to {} (node {}/{})...\n",
                                            shown(destination), node, node_count));
    return std::unexpected(exec_ssh(ssh_login_argv(*instance.ssh_destination)));
}

Status ssh_exec_remote_command(const InstanceModel& instance, std::size_t node,
                               const std::vector<std::string>& words, bool show) {
    if (!instance.ssh_destination) {
        return fail(std::string(kNoDestination));
    }
    std::string destination = ssh_destination(*instance.ssh_destination);
    if (show) {
        print_line(
            fmt::format("[node-{}] ssh {} {}\n", node, shown(destination), joined_command(words)));
        return ok();
    }
    print_line(fmt::format("[node-{}] Running: {}\n", node, joined_command(words)));
    return std::unexpected(exec_ssh(ssh_remote_command_argv(*instance.ssh_destination, words)));
}

void print_node_commands(const std::vector<InstanceModel>& instances,
                         const std::vector<std::string>& words) {
    const std::string command = joined_command(words);
    for (std::size_t node = 0; node < instances.size(); ++node) {
        const auto& host = instances[node].ssh_destination;
        print_line(host ? fmt::format("[node-{}] ssh {} {}\n", node, shown(ssh_destination(*host)),
                                      command)
                        : fmt::format("[node-{}] (no SSH destination available)\n", node));
    }
}

namespace {

// `ssh` with the destination and the words, its output captured; runs on a task of its own.
NodeResult node_ssh_task(std::string host, std::vector<std::string> words, std::size_t node) {
    ChildOutput output = QCLI_TRY(
        run_captured(ChildCommand{ssh_remote_command_argv(host, words), ChildStdin::Inherit, {}}));
    return NodeOutput{node, std::move(output)};
}

}  // namespace

Result<std::vector<NodeTask>> spawn_node_ssh_tasks(Runtime& runtime,
                                                   const std::vector<InstanceModel>& instances,
                                                   const std::vector<std::string>& words) {
    std::vector<NodeTask> tasks;
    for (std::size_t node = 0; node < instances.size(); ++node) {
        if (!instances[node].ssh_destination) {
            continue;
        }
        try {
            tasks.push_back(NodeTask{
                node,
                runtime.spawn([host = *instances[node].ssh_destination, words, node]() mutable {
                    return node_ssh_task(std::move(host), std::move(words), node);
                })});
        } catch (const std::system_error& e) {
            return fail(os_error_text(e.code().value()));
        }
    }
    return tasks;
}

std::string node_output_lines(std::size_t node, std::string bytes) {
    std::string text = to_utf8_lossy(std::move(bytes));
    const std::string prefix = fmt::format("[node-{}] ", node);
    // Sized once: a node may have written megabytes, and regrowing would copy them again.
    std::size_t breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::string lines;
    lines.reserve(text.size() + (breaks + 1) * (prefix.size() + 1));
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines += prefix;
        lines += line;
        lines += '\n';
    }
    return lines;
}

Status print_node_results(std::vector<NodeTask> tasks, FdWriter& output, FdWriter& errors) {
    std::size_t failed = 0;
    std::vector<Result<NodeResult>> results;
    results.reserve(tasks.size());
    // Every task has ended before anything is printed, so that no node's output is
    // printed while another's ssh may still be asking on the terminal.
    for (auto& task : tasks) {
        results.push_back(task.handle.join());
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i]) {
            return fail("Task join error");
        }
        NodeResult& result = *results[i];
        if (!result) {
            // The node's ssh never ran: say so in its place and go on with the others.
            ++failed;
            (void)errors.write(fmt::format("[node-{}] Failed to execute ssh: {}\n", tasks[i].node,
                                           result.error().message()));
            continue;
        }
        (void)output.write(node_output_lines(result->node, std::move(result->output.out)));
        (void)errors.write(node_output_lines(result->node, std::move(result->output.err)));
        if (!result->output.status.success()) {
            ++failed;
        }
    }
    (void)output.flush();
    (void)errors.flush();
    if (failed > 0) {
        return fail(fmt::format("Command failed on {} of {} node(s)", failed, results.size()));
    }
    return ok();
}

}  // namespace qcli
