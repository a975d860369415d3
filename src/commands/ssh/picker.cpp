/*
 * Gathers the instances of every project into SSH candidates, lets the user pick one in a prompt,
 * and hands the choice to the interactive login. ssh_candidates drops terminated and errored
 * instances, notes which of those statuses it saw for a debug record, and sorts the rest.
 * choose_ssh_candidate renders each candidate with ssh_candidate_row and hides instances that are
 * not running and are older than a week behind a toggle item. It loops until a running candidate
 * is chosen. ssh_pick_and_login joins the service fetches, the choice and the login.
 */
#include "commands/ssh/picker.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "api/config.hpp"
#include "commands/shared/age.hpp"
#include "commands/shared/list_orders.hpp"
#include "commands/shared/output.hpp"
#include "commands/ssh/ssh_runs.hpp"
#include "core/log.hpp"
#include "core/rfc3339.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

// One week in seconds. Instances that are not running and were created before now minus this are
// hidden until the user toggles them in.
constexpr std::chrono::seconds kOldAfter{7 * 24 * 60 * 60};

// The statuses of instances that are never offered, in the order the debug record names them.
constexpr std::array kDroppedStatuses{InstanceStatus::StatusTerminated,
                                      InstanceStatus::StatusError};
using DroppedStatuses = std::array<bool, kDroppedStatuses.size()>;

std::string status_name(InstanceStatus status) {
    return debug_text(status);
}

// Not running and created before the cut-off; a time that does not read is never old.
bool is_old_unavailable(const SshCandidate& candidate,
                        std::chrono::system_clock::time_point cutoff) {
    if (candidate.running) {
        return false;
    }
    // A creation time that fails to parse gives no value, so that instance stays visible.
    auto created = parse_rfc3339(candidate.instance.created_at);
    return created && created->seconds < cutoff;
}

// The statuses that were dropped, each once.
void log_dropped(const DroppedStatuses& dropped) {
    std::string names;
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        if (dropped[i]) {
            // Names are joined with ", " in kDroppedStatuses order, so with both flags set the
            // terminated name comes before the error name.
            names += names.empty() ? "" : ", ";
            names += status_name(kDroppedStatuses[i]);
        }
    }
    // Nothing is logged when no instance was dropped.
    if (!names.empty()) {
        log_record(LogLevel::Debug, "_qcli::commands::ssh",
                   "Filtered out instances with statuses: " + names);
    }
}

}  // namespace

std::vector<SshCandidate> ssh_candidates(std::vector<std::vector<InstancePair>> per_project) {
    std::vector<SshCandidate> candidates;
    // One flag per dropped status, so each status is named once however many instances had it.
    DroppedStatuses dropped{};
    for (auto& instances : per_project) {
        for (auto& [instance, project] : instances) {
            InstanceStatus status = instance.status;
            if (auto it = std::ranges::find(kDroppedStatuses, status);
                it != kDroppedStatuses.end()) {
                // The iterator's distance from the start is that status's slot in the flag array.
                dropped[static_cast<std::size_t>(it - kDroppedStatuses.begin())] = true;
                continue;
            }
            // The instance is moved out of per_project, which this function owns. Whether it is
            // running is decided once, here, from its status.
            candidates.push_back(
                SshCandidate{std::move(instance), status == InstanceStatus::StatusRunning});
        }
    }
    // The level is checked first, so the names are built only when the record would be written.
    if (log_enabled(LogLevel::Debug)) {
        log_dropped(dropped);
    }
    sort_ssh_candidates(candidates);
    return candidates;
}

std::string ssh_candidate_row(const SshCandidate& candidate, const InstanceTypeMap& types,
                              std::chrono::system_clock::time_point now) {
    const InstanceModel& instance = candidate.instance;
    std::string gpus;
    // GPUs are shown only when the type is found and has at least one GPU; 8 GPUs give " | 8x "
    // followed by the GPU type.
    if (auto type = types.find(instance.instance_type);
        type != types.end() && type->second.num_gpus > 0) {
        gpus = fmt::format(" | {}x {}", type->second.num_gpus,
                           sanitize_service_text(type->second.gpu_type));
    }
    std::string row = fmt::format(
        "{} | {}{} | {} | {} | {} | {}", sanitize_service_text(instance.name),
        sanitize_service_text(instance.instance_type), gpus,
        sanitize_service_text(instance.region.value_or("unknown")), status_name(instance.status),
        sanitize_service_text(instance.created_by), format_age(instance.created_at, now));
    // Red marks a candidate that cannot be chosen. The reset sequence ends the colour before the
    // next item.
    if (!candidate.running) {
        return fmt::format("\x1b[31m{} [unavailable]\x1b[0m", row);
    }
    return row;
}

Result<std::size_t> choose_ssh_candidate(const std::vector<SshCandidate>& candidates,
                                         const InstanceTypeMap& types,
                                         std::chrono::system_clock::time_point now,
                                         const Chooser& choose, FdWriter& output) {
    std::size_t running = 0;
    for (const auto& candidate : candidates) {
        running += candidate.running ? 1 : 0;
    }
    // A lone running candidate is returned without a prompt. A lone candidate that is not running
    // still goes to the prompt, where it is marked unavailable.
    if (candidates.size() == 1 && running == 1) {
        (void)output.write(fmt::format("Found 1 running instance: {}\n",
                                       sanitize_service_text(candidates[0].instance.name)));
        return 0;
    }
    (void)output.write(
        fmt::format("Found {} instances ({} running)\n", candidates.size(), running));

    // The old flags are computed once against a fixed cut-off, so toggling never changes which
    // candidates count as old.
    std::vector<bool> old(candidates.size());
    std::size_t old_count = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        old[i] = is_old_unavailable(candidates[i], now - kOldAfter);
        old_count += old[i] ? 1 : 0;
    }
    bool show_old = false;
    for (;;) {
        // visible maps each prompt position back to its index in candidates. It grows together
        // with items, so position k in the prompt is candidates[visible[k]].
        std::vector<std::size_t> visible;
        std::vector<std::string> items;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (show_old || !old[i]) {
                visible.push_back(i);
                items.push_back(ssh_candidate_row(candidates[i], types, now));
            }
        }
        // The toggle item is added only when there is something to hide. It always comes last, at
        // position visible.size().
        if (old_count > 0) {
            items.push_back(
                show_old
                    ? fmt::format("\x1b[90m--- Hide {} old unavailable instances ---\x1b[0m",
                                  old_count)
                    : fmt::format("\x1b[90m--- Show {} more old unavailable instances ---\x1b[0m",
                                  old_count));
        }
        (void)output.flush();
        // Earlier lines are flushed so they appear above the prompt. A failed prompt ends the
        // command with its error, under the context "Failed to get user selection".
        std::size_t chosen = QCLI_TRY(context(
            choose("Select instance to SSH into (unavailable instances cannot be selected)", items),
            "Failed to get user selection"));
        // Choosing the toggle flips between hiding and showing old candidates and then redraws the
        // list.
        if (old_count > 0 && chosen == visible.size()) {
            show_old = !show_old;
            continue;
        }
        // at() throws instead of reading past the list if the chooser returns a position beyond
        // it.
        const SshCandidate& candidate = candidates[visible.at(chosen)];
        if (candidate.running) {
            // The result is the index into candidates, not the position in the prompt.
            return visible[chosen];
        }
        (void)output.write(
            fmt::format("⚠ Cannot SSH into instance '{}' with status '{}'. Please select a running "
                        "instance.\n",
                        sanitize_service_text(candidate.instance.name),
                        status_name(candidate.instance.status)));
    }
}

Status ssh_pick_and_login(const ApiConfig& config, bool show) {
    // Progress lines are best effort. A failed fetch ends the command with that fetch's error.
    print_line("Fetching all running instances...\n");
    std::vector<ProjectModel> projects = QCLI_TRY(fetch_projects(config));
    print_line(fmt::format("Found projects: {}\n", sanitize_service_text(debug_text(projects))));
    InstanceTypeMap types = QCLI_TRY(fetch_instance_types(config));
    std::vector<Fetch<std::vector<InstancePair>>> fetches;
    for (const auto& project : projects) {
        print_line(fmt::format("Fetching instances for project: {}\n",
                               sanitize_service_text(project.fid)));
        fetches.push_back(later::fetch_instances(project.fid));
    }
    print_line(fmt::format("Created {} fetch tasks\n", projects.size()));
    // One fetch per project, run together. Any failure ends the command before any candidate is
    // built.
    auto per_project = QCLI_TRY(fetch_concurrently(config, std::move(fetches)));
    print_line(fmt::format("Successfully fetched instances from {} projects\n", projects.size()));

    std::vector<SshCandidate> candidates = ssh_candidates(std::move(per_project));
    // This also covers the case where every instance was dropped as terminated or failed.
    if (candidates.empty()) {
        return fail("No instances found");
    }
    std::size_t chosen = QCLI_TRY(choose_ssh_candidate(
        candidates, types, std::chrono::system_clock::now(), prompt_chooser(), out()));
    // The instance is passed as node 0 of 1, the same arguments ssh_to_bid gives for a bid with a
    // single instance.
    return ssh_exec_interactive(candidates[chosen].instance, 0, 1, show);
}

}  // namespace qcli
