/*
 * Resolves one project, one cluster, or one bid with its instances from what the user typed, using
 * a SelectionService that supplies the candidate lists. Each function narrows the service's list
 * by exact name or fid. Only when several candidates remain does it call the Chooser, which gets
 * labels built from those candidates; for projects this also happens when no name was given and
 * several exist. The chosen index is then read back out of the same list. Progress and "Found ..."
 * lines go to the given FdWriter before any prompt, and any failure from the service, the chooser
 * or the writer is returned at once through QCLI_TRY.
 */
#include "api/selection.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/natural_order.hpp"
#include "ui/prompt.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

Result<std::size_t> ask(const Chooser& choose, std::string_view prompt,
                        const std::vector<std::string>& items) {
    // Passes the chooser's result through `context` with "Failed to get user selection", so a
    // cancelled or failed prompt carries that message.
    return context(choose(prompt, items), "Failed to get user selection");
}

// These lines quote names from the service and from the command line: nothing in them may
// drive the terminal.
Status write_line(FdWriter& output, std::string_view line) {
    // The line is passed through sanitize_message_text before it reaches the writer.
    return output.write(sanitize_message_text(line));
}

}  // namespace

Chooser prompt_chooser() {
    return [](std::string_view prompt, const std::vector<std::string>& items) {
        // Starts the single-choice prompt at index 0, the first item.
        return select_one(prompt, items, 0);
    };
}

Result<ProjectModel> select_project(SelectionService& service, const Chooser& choose,
                                    const std::optional<std::string>& name) {
    std::vector<ProjectModel> projects = QCLI_TRY(service.fetch_projects());
    if (projects.empty()) {
        return fail("No projects found for this account");
    }
    if (name) {
        std::vector<const ProjectModel*> matches;
        for (const ProjectModel& p : projects) {
            // The comparison is exact and byte for byte against either field, so a name equal to
            // another project's fid yields two matches and the ambiguity error.
            if (p.name == *name || p.fid == *name) {
                matches.push_back(&p);
            }
        }
        if (matches.empty()) {
            return fail(fmt::format("Project '{}' not found", *name));
        }
        if (matches.size() > 1) {
            return fail(
                fmt::format("Multiple projects match '{}', use FID to disambiguate", *name));
        }
        return *matches.front();
    }
    // With no name and a single project, that project is returned and the chooser is never called.
    if (projects.size() == 1) {
        return projects.front();
    }
    std::size_t chosen = QCLI_TRY(ask(choose, "Select project", project_choice_label(projects)));
    // `at` throws on an index outside the list instead of reading past it.
    return projects.at(chosen);
}

Result<KubernetesClusterModel> select_cluster(SelectionService& service, const Chooser& choose,
                                              FdWriter& output, const std::string& project_fid,
                                              const std::string& text) {
    // A "clust_" prefix skips the name search and goes straight to fetch_cluster, so a cluster
    // whose name starts with "clust_" cannot be found by name here.
    if (text.starts_with("clust_")) {
        return service.fetch_cluster(text);
    }
    std::vector<KubernetesClusterModel> clusters = QCLI_TRY(service.fetch_clusters(project_fid));
    std::vector<KubernetesClusterModel> matches;
    // Matching clusters are moved out of `clusters`, which is not read again.
    for (auto& c : clusters) {
        if (c.name == text) {
            matches.push_back(std::move(c));
        }
    }
    if (matches.empty()) {
        return fail(fmt::format("Cluster '{}' not found", text));
    }
    if (matches.size() == 1) {
        return std::move(matches.front());
    }
    // For example, two clusters named "x" print "Found 2 clusters with name 'x':" before the
    // chooser is asked to pick between their labels.
    QCLI_TRY_STATUS(write_line(
        output, fmt::format("Found {} clusters with name '{}':\n", matches.size(), text)));
    std::size_t chosen = QCLI_TRY(ask(choose, "Select cluster", cluster_choice_label(matches)));
    return std::move(matches.at(chosen));
}

Result<BidModel> find_bid_by_name(SelectionService& service, const Chooser& choose,
                                  FdWriter& output, const std::string& bid_name,
                                  std::string_view prompt) {
    QCLI_TRY_STATUS(write_line(output, fmt::format("Looking for bid '{}'...\n", bid_name)));
    std::vector<BidModel> bids = QCLI_TRY(service.find_bids_by_name(bid_name));
    if (bids.empty()) {
        return fail(fmt::format("Bid '{}' not found", bid_name));
    }
    // With exactly one bid, `chosen` stays 0, so there is no prompt and no "Found" line.
    std::size_t chosen = 0;
    if (bids.size() > 1) {
        QCLI_TRY_STATUS(write_line(
            output, fmt::format("Found {} bids with name '{}':\n", bids.size(), bid_name)));
        chosen = QCLI_TRY(ask(choose, prompt, bid_choice_label(bids)));
    }
    return std::move(bids.at(chosen));
}

Result<BidInstances> resolve_bid_instances(SelectionService& service, const Chooser& choose,
                                           FdWriter& output, const std::string& bid_name) {
    BidModel bid = QCLI_TRY(
        find_bid_by_name(service, choose, output, bid_name, "Select which bid to connect to"));
    QCLI_TRY_STATUS(write_line(output, fmt::format("Found bid '{}' (FID: {}) in project '{}'\n",
                                                   bid.name, bid.fid, bid.project)));
    // A fixed text that quotes no names, so it is written directly rather than through write_line.
    QCLI_TRY_STATUS(output.write("Fetching instances for this bid...\n"));
    std::vector<InstanceModel> instances =
        QCLI_TRY(service.fetch_bid_instances(bid.project, bid.fid));
    if (instances.empty()) {
        return fail(fmt::format(
            "No instances found for bid '{}'. The bid may not have any instances yet.", bid.name));
    }
    // The sort is stable, so instances whose names compare equal keep the order the service
    // returned them in.
    std::stable_sort(instances.begin(), instances.end(),
                     [](const InstanceModel& a, const InstanceModel& b) {
                         return natural_cmp(a.name, b.name) < 0;
                     });
    QCLI_TRY_STATUS(write_line(
        output, fmt::format("Found {} instance(s) for bid '{}'\n", instances.size(), bid.name)));
    // The project is copied out first because `bid` is moved into the result before the third
    // member is initialised; reading `bid.project` afterwards would see a moved-from value.
    std::string project = bid.project;
    return BidInstances{std::move(instances), std::move(bid), std::move(project)};
}

}  // namespace qcli
