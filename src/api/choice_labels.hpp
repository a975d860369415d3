// The items of the prompts that choose a project, a cluster or a bid. Texts from the service
// are made harmless for the terminal (control characters become U+FFFD).
#pragma once

#include <string>
#include <vector>

#include "rest/models/bid_model.hpp"
#include "rest/models/kubernetes_cluster_model.hpp"
#include "rest/models/project_model.hpp"

namespace qcli {

// "{name} ({fid})"
std::string project_choice_label(const ProjectModel& project);
// "{name} ({region}, {fid})"
std::string cluster_choice_label(const KubernetesClusterModel& cluster);
// "{name} (project: {project fid}, region: {region or unknown}, status: {status word})"
std::string bid_choice_label(const BidModel& bid);

// One label per record, in the same order.
std::vector<std::string> project_choice_label(const std::vector<ProjectModel>& projects);
std::vector<std::string> cluster_choice_label(const std::vector<KubernetesClusterModel>& clusters);
std::vector<std::string> bid_choice_label(const std::vector<BidModel>& bids);

}  // namespace qcli
