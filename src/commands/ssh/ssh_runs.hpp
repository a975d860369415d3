// Every way in which `ssh` and `instance ssh` start `ssh`: the readiness probe behind its
// progress line, the login and the one-node command that replace the process, and a command
// run on all nodes, a bounded number at a time, its output kept in bounded memory until every
// node has ended. The argument list of each run is in commands/shared/ssh_client.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/output_spool.hpp"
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

// A command on all nodes starts at most this many ssh runs at once, the next as one ends.
inline constexpr std::size_t kMaxNodesAtOnce = 64;
// All the nodes' output waits until the last node has ended; at most this much of it is held
// in memory, the rest in a temporary file under TMPDIR.
inline constexpr std::size_t kMaxHeldOutputBytes = std::size_t{64} << 20;

// One node's run: its exit status, or the message of why its ssh did not run to its end; none
// when the task that ran it failed.
struct NodeRun {
    std::size_t node;
    std::optional<Result<ExitStatus>> result;
};

// The runs in node order. The output of runs[i] is in the spool's stream 2i (standard output)
// and 2i + 1 (standard error).
struct NodeRuns {
    std::vector<NodeRun> runs;
    std::unique_ptr<OutputSpool> spool;
};

// Runs `words` through ssh on every instance that has a destination, each node index being the
// instance's position in the whole list, at most kMaxNodesAtOnce at a time, each on a thread of
// the runtime; returns when all have ended. When fewer threads can be started, fewer nodes
// run at once; when not one can, that is the error.
Result<NodeRuns> run_on_nodes(Runtime& runtime, const std::vector<InstanceModel>& instances,
                              const std::vector<std::string>& words);

// A node's captured bytes as "[node-{i}] {line}\n" lines, made piece by piece as they are read
// back: decoded lossily as UTF-8, split at "\n" with a "\r" before it dropped, a last piece
// without a line break a line of its own. A piece may end anywhere, inside a character or
// between "\r" and "\n"; the lines are the same as from the bytes in one piece.
class NodeLines {
  public:
    explicit NodeLines(std::size_t node);
    // Appends the lines that `bytes` completes to `lines`.
    void add(std::string_view bytes, std::string& lines);
    // Appends what is left after the last piece.
    void finish(std::string& lines);

  private:
    void add_decided(std::string_view bytes, std::string& lines);
    void add_text(std::string_view text, std::string& lines);

    std::string prefix_;
    std::string pending_;  // held back: an unfinished character, or a "\r"
    bool in_line_ = false;
};

// Prints the runs in node order, standard output lines to `output` and standard error lines
// to `errors`; a node whose ssh did not run to its end shows what was kept of its output, then
// "[node-{i}] {why}" on `errors`. A node whose ssh did not exit with 0 (or did not run) counts
// as failed: after everything has been printed, "Command failed on {n} of {total} node(s)".
Status print_node_results(const NodeRuns& runs, FdWriter& output, FdWriter& errors);

}  // namespace qcli
