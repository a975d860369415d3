// The orders of the listings and choices. Every sort is stable: elements equal on all keys
// keep the order in which the service or the command gave them. `created_at` is compared as
// text, byte by byte, never as a time.
#pragma once

#include <algorithm>
#include <vector>

#include "core/natural_order.hpp"
#include "rest/models/bid_model.hpp"
#include "rest/models/kubernetes_cluster_model.hpp"

namespace qcli {

// Allocated 0, Open 1, Preempting 2, Paused 3, Terminated 4.
int bid_status_rank(BidStatus status);

// Status rank, then the larger `created_at` first.
void sort_bids(std::vector<BidModel>& bids);
// The larger `created_at` first; the status plays no part.
void sort_bids_newest_first(std::vector<BidModel>& bids);
// Status rank, then the larger `created_at` first.
void sort_clusters(std::vector<KubernetesClusterModel>& clusters);

// Instance-type listings (anything with `name` and `region`): name, then region, both in
// natural order.
template <typename Listing>
void sort_listings(std::vector<Listing>& listings) {
    std::stable_sort(listings.begin(), listings.end(), [](const Listing& a, const Listing& b) {
        auto by_name = natural_cmp(a.name, b.name);
        if (by_name != 0) {
            return by_name < 0;
        }
        return natural_cmp(a.region, b.region) < 0;
    });
}

// Candidates of the instance picker (anything with `instance.created_at`): the larger
// `created_at` first, running or not.
template <typename Candidate>
void sort_ssh_candidates(std::vector<Candidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         return a.instance.created_at > b.instance.created_at;
                     });
}

}  // namespace qcli
