#include "commands/ssh/ssh_runs.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commands/shared/output.hpp"
#include "commands/shared/ssh_client.hpp"
#include "core/files.hpp"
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

// The unit in which output is held and written to the temporary file.
constexpr std::size_t kSpoolBlockBytes = 64 * 1024;

// A node's ssh with the destination and the words, its output into the spool as it comes.
Result<ExitStatus> node_ssh_run(const std::string& host, const std::vector<std::string>& words,
                                OutputSpool& spool, std::size_t out_stream) {
    std::optional<Error> not_kept;
    auto status = run_streamed(
        ChildCommand{ssh_remote_command_argv(host, words), ChildStdin::Inherit, {}},
        [&](ChildStream stream, std::string_view bytes) -> Status {
            Status kept = spool.append(out_stream + (stream == ChildStream::Out ? 0 : 1), bytes);
            if (!kept) {
                not_kept = kept.error();
            }
            return kept;
        });
    for (std::size_t stream : {out_stream, out_stream + 1}) {
        Status closed = spool.close(stream);
        if (!closed && !not_kept) {
            not_kept = closed.error();
        }
    }
    if (not_kept) {
        // The output cannot be printed whole, and ssh was stopped: the node says so.
        return fail("Output lost, ssh stopped: " + not_kept->message());
    }
    if (!status) {
        return fail("Failed to execute ssh: " + status.error().message());
    }
    return status;
}

// What the workers share: the runs to make, whose results they fill in, and the next to take.
struct NodeWork {
    std::vector<std::string> hosts;  // of runs[i]
    std::vector<std::string> words;
    NodeRuns done;
    std::atomic<std::size_t> next{0};
};

// Takes the next run until none is left; each result is written once, by its worker alone.
void node_worker(NodeWork& work) {
    for (;;) {
        std::size_t i = work.next.fetch_add(1);
        if (i >= work.hosts.size()) {
            return;
        }
        work.done.runs[i].result = node_ssh_run(work.hosts[i], work.words, *work.done.spool, 2 * i);
    }
}

}  // namespace

Result<NodeRuns> run_on_nodes(Runtime& runtime, const std::vector<InstanceModel>& instances,
                              const std::vector<std::string>& words) {
    auto work = std::make_shared<NodeWork>();
    work->words = words;
    for (std::size_t node = 0; node < instances.size(); ++node) {
        if (instances[node].ssh_destination) {
            work->hosts.push_back(*instances[node].ssh_destination);
            work->done.runs.push_back(NodeRun{node, std::nullopt});
        }
    }
    const std::size_t workers = std::min(kMaxNodesAtOnce, work->hosts.size());
    work->done.spool = std::make_unique<OutputSpool>(
        temporary_directory(), 2 * work->hosts.size(),
        SpoolLimits{kMaxHeldOutputBytes, kSpoolBlockBytes, 2 * workers});

    std::vector<JoinHandle<void>> handles;
    handles.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            handles.push_back(runtime.spawn([work] { node_worker(*work); }));
        } catch (const std::system_error& e) {
            // The workers already started take every run between them, only fewer at once.
            if (handles.empty()) {
                return fail(os_error_text(e.code().value()));
            }
            break;
        }
    }
    for (auto& handle : handles) {
        // A worker that failed leaves its run without a result; the printing reports it.
        (void)handle.join();
    }
    return std::move(work->done);
}

NodeLines::NodeLines(std::size_t node) : prefix_(fmt::format("[node-{}] ", node)) {}

void NodeLines::add(std::string_view bytes, std::string& lines) {
    pending_.append(bytes);
    std::string_view held = pending_;
    // Held back until the next piece: a "\r" that a "\n" may follow, or the start of a
    // character that the next piece may finish. A cut before any other byte than a
    // continuation byte, or after a whole sequence, decodes as the bytes in one piece do.
    std::size_t cut = held.size();
    if (!held.empty() && held.back() == '\r') {
        cut = held.size() - 1;
    } else {
        for (std::size_t back = 1; back <= std::min<std::size_t>(3, held.size()); ++back) {
            auto byte = static_cast<unsigned char>(held[held.size() - back]);
            if ((byte & 0xC0) == 0x80) {
                continue;  // a continuation byte
            }
            if (byte >= 0x80 && utf8_sequence_length(byte) > back) {
                cut = held.size() - back;
            }
            break;
        }
    }
    add_decided(held.substr(0, cut), lines);
    pending_.erase(0, cut);
}

void NodeLines::finish(std::string& lines) {
    add_decided(pending_, lines);
    pending_.clear();
    if (in_line_) {
        lines += '\n';
        in_line_ = false;
    }
}

void NodeLines::add_decided(std::string_view bytes, std::string& lines) {
    // Line breaks are ASCII and never part of an ill-formed sequence.
    for_each_utf8_chunk(bytes, [&](const Utf8Chunk& chunk) {
        add_text(chunk.valid, lines);
        if (!chunk.invalid.empty()) {
            add_text("\uFFFD", lines);
        }
    });
}

void NodeLines::add_text(std::string_view text, std::string& lines) {
    while (!text.empty()) {
        if (!in_line_) {
            lines += prefix_;
            in_line_ = true;
        }
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines += text;
            return;
        }
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines += line;
        lines += '\n';
        in_line_ = false;
        text.remove_prefix(end + 1);
    }
}

namespace {

// One stream of a node, its lines written out a block at a time.
Status print_node_stream(std::size_t node, const OutputSpool& spool, std::size_t stream,
                         FdWriter& writer) {
    NodeLines lines(node);
    std::string text;
    Status read = spool.read(stream, [&](std::string_view bytes) {
        lines.add(bytes, text);
        (void)writer.write(text);
        text.clear();
    });
    lines.finish(text);
    (void)writer.write(text);
    if (!read) {
        return fail(
            fmt::format("Failed to print the output of node-{}: {}", node, read.error().message()));
    }
    return ok();
}

}  // namespace

Status print_node_results(const NodeRuns& runs, FdWriter& output, FdWriter& errors) {
    std::size_t failed = 0;
    for (std::size_t i = 0; i < runs.runs.size(); ++i) {
        const NodeRun& run = runs.runs[i];
        if (!run.result) {
            return fail("Task join error");
        }
        // Whatever the node's run came to, what the spool holds of its output is printed: a run
        // stopped half-way (its output could not all be kept) shows the part that was.
        QCLI_TRY_STATUS(print_node_stream(run.node, *runs.spool, 2 * i, output));
        QCLI_TRY_STATUS(print_node_stream(run.node, *runs.spool, 2 * i + 1, errors));
        if (!*run.result) {
            // The node's ssh did not run to its end: say why after its output and go on.
            ++failed;
            (void)errors.write(
                fmt::format("[node-{}] {}\n", run.node, run.result->error().message()));
        } else if (!run.result->value().success()) {
            ++failed;
        }
    }
    (void)output.flush();
    (void)errors.flush();
    if (failed > 0) {
        return fail(fmt::format("Command failed on {} of {} node(s)", failed, runs.runs.size()));
    }
    return ok();
}

}  // namespace qcli
