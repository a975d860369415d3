// `ssh` without a bid name: the instances of every project in one single-choice prompt,
// newest first, those that are not running marked and, once older than a week, hidden
// behind a toggle row.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "api/fetch.hpp"
#include "api/selection.hpp"
#include "core/error.hpp"
#include "rest/models/instance_model.hpp"
#include "ui/output.hpp"

namespace qcli {

struct ApiConfig;

struct SshCandidate {
    InstanceModel instance;
    bool running = false;
};

// The instances of all projects, projects in order: terminated and failed ones dropped, the
// rest newest first.
std::vector<SshCandidate> ssh_candidates(std::vector<std::vector<InstancePair>> per_project);

// "{name} | {type}{ | {n}x {gpu}} | {region} | {status} | {created_by} | {age}", in red with
// " [unavailable]" when the instance is not running.
std::string ssh_candidate_row(const SshCandidate& candidate, const InstanceTypeMap& types,
                              std::chrono::system_clock::time_point now);

// The running candidate the user chose; the warning line for a refused choice goes to
// `output`. Without a prompt when the only candidate is running.
Result<std::size_t> choose_ssh_candidate(const std::vector<SshCandidate>& candidates,
                                         const InstanceTypeMap& types,
                                         std::chrono::system_clock::time_point now,
                                         const Chooser& choose, FdWriter& output);

// The whole path: gathering, choosing, then the login (or with `show` its command line).
Status ssh_pick_and_login(const ApiConfig& config, bool show);

}  // namespace qcli
