/*
 * Builds the one-line prompt labels for projects, clusters and bids from their fields, passing
 * each finished text through sanitize_service_text. The vector overloads map the single-record
 * ones over a list through one shared helper.
 */
#include "api/choice_labels.hpp"

#include <fmt/format.h>

#include "ui/text_width.hpp"

namespace qcli {

namespace {

// Reserves the full size up front and keeps the input order, so label i belongs to record i; an
// empty list yields an empty vector.
template <typename T, typename F>
std::vector<std::string> labels(const std::vector<T>& records, F label) {
    std::vector<std::string> out;
    out.reserve(records.size());
    for (const T& record : records) {
        out.push_back(label(record));
    }
    return out;
}

}  // namespace

std::string project_choice_label(const ProjectModel& project) {
    return sanitize_service_text(fmt::format("{} ({})", project.name, project.fid));
}

std::string cluster_choice_label(const KubernetesClusterModel& cluster) {
    return sanitize_service_text(
        fmt::format("{} ({}, {})", cluster.name, cluster.region, cluster.fid));
}

std::string bid_choice_label(const BidModel& bid) {
    // A bid with no region shows "unknown"; the whole formatted string is sanitized, not each
    // field on its own.
    return sanitize_service_text(fmt::format("{} (project: {}, region: {}, status: {})", bid.name,
                                             bid.project, bid.region.value_or("unknown"),
                                             bid_status_name(bid.status)));
}

// The lambda picks the single-record overload, which the bare name could not do, since both
// overloads share it.
std::vector<std::string> project_choice_label(const std::vector<ProjectModel>& projects) {
    return labels(projects, [](const ProjectModel& p) { return project_choice_label(p); });
}

std::vector<std::string> cluster_choice_label(const std::vector<KubernetesClusterModel>& clusters) {
    return labels(clusters,
                  [](const KubernetesClusterModel& c) { return cluster_choice_label(c); });
}

std::vector<std::string> bid_choice_label(const std::vector<BidModel>& bids) {
    return labels(bids, [](const BidModel& b) { return bid_choice_label(b); });
}

}  // namespace qcli
