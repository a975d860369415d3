// Every way in which `ssh` and `instance ssh` start `ssh`: the readiness probe behind its
// progress line, the login and the one-node command that replace the process, and one task
// per node for a command run on all nodes at once. The argument list of each run is in
// commands/shared/ssh_client.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "rest/models/instance_model.hpp"
#include "ui/output.hpp"

namespace qcli {

inline constexpr std::chrono::milliseconds kSshProbeInterval{2000};
// Tested before each probe, so the wait may end up to a probe's length later.
inline constexpr std::chrono::seconds kSshWaitLimit{120};

// Runs one probe; true when it logged in. The real one captures and drops the output and gives
// the probe the null device as its input, so it cannot eat what was meant for the login.
using SshProbe = std::function<bool(const std::vector<std::string>& argv)>;

// Probes `host` every 2 seconds behind a progress line until a probe succeeds, or fails after
// 2 minutes.
Status wait_for_ssh(const std::string& host);
Status wait_for_ssh(const std::string& host, const SshProbe& probe, const Clock& clock,
                    FdWriter& output);

// A login on node `node` of `node_count`; with `show` only the command line is printed.
// Returns only with --show or on failure: otherwise `ssh` has replaced the process.
Status ssh_exec_interactive(const InstanceModel& instance, std::size_t node, std::size_t node_count,
                            bool show);

// The remote command on one node, in the same way.
Status ssh_exec_remote_command(const InstanceModel& instance, std::size_t node,
                               const std::vector<std::string>& words, bool show);

// --show of a command on all nodes: one "[node-{i}] ssh {destination} {command}" line per
// instance, or "[node-{i}] (no SSH destination available)".
void print_node_commands(const std::vector<InstanceModel>& instances,
                         const std::vector<std::string>& words);

struct NodeOutput {
    std::size_t node;
    ChildOutput output;
};
using NodeResult = Result<NodeOutput>;

struct NodeTask {
    std::size_t node;
    JoinHandle<NodeResult> handle;
};

// One task per instance that has a destination, in node order; each node index is the
// instance's position in the whole list. Fails when no further thread can be started (the
// tasks already started still run to their end).
Result<std::vector<NodeTask>> spawn_node_ssh_tasks(Runtime& runtime,
                                                   const std::vector<InstanceModel>& instances,
                                                   const std::vector<std::string>& words);

// The captured bytes as "[node-{i}] {line}\n" lines: decoded lossily as UTF-8, split at "\n"
// with a "\r" before it dropped, a last piece without a line break a line of its own.
std::string node_output_lines(std::size_t node, std::string bytes);

// Prints the results in node order, standard output lines to `output` and standard error
// lines to `errors`. A node whose ssh did not exit with 0 (or did not start) counts as
// failed: after everything has been printed, "Command failed on {n} of {total} node(s)".
Status print_node_results(std::vector<NodeTask> tasks, FdWriter& output, FdWriter& errors);

}  // namespace qcli
