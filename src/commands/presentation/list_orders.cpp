/*
 * Ranks bid and cluster statuses and sorts bids and clusters in place with std::stable_sort, first
 * by rank and then by `created_at` compared as text, larger first. Records equal on both keys keep
 * their incoming order.
 */
#include "commands/presentation/list_orders.hpp"

namespace qcli {

int bid_status_rank(BidStatus status) {
    // Lower ranks sort first, so allocated bids lead and terminated ones trail.
    switch (status) {
        case BidStatus::Allocated:
            return 0;
        case BidStatus::Open:
            return 1;
        case BidStatus::Preempting:
            return 2;
        case BidStatus::Paused:
            return 3;
        case BidStatus::Terminated:
            return 4;
    }
    // Reached only for a value outside the listed enumerators, which then ranks with Terminated,
    // last.
    return 4;
}

int cluster_status_rank(ClusterStatus status) {
    switch (status) {
        case ClusterStatus::Available:
            return 0;
        case ClusterStatus::Pending:
            return 1;
        case ClusterStatus::Terminated:
            return 2;
    }
    return 2;
}

// std::string compares through char_traits<char>, which orders bytes as unsigned values, the
// byte order these sorts need.
void sort_bids(std::vector<BidModel>& bids) {
    std::stable_sort(bids.begin(), bids.end(), [](const BidModel& a, const BidModel& b) {
        int ra = bid_status_rank(a.status);
        int rb = bid_status_rank(b.status);
        // Example: an Open bid (rank 1) goes before a Paused one (rank 3) whatever their
        // `created_at`.
        if (ra != rb) {
            return ra < rb;
        }
        // Ranks are equal here. The greater text goes first, and for equal texts neither is less,
        // so the stable sort keeps them in input order.
        return a.created_at > b.created_at;
    });
}

void sort_bids_newest_first(std::vector<BidModel>& bids) {
    std::stable_sort(bids.begin(), bids.end(), [](const BidModel& a, const BidModel& b) {
        // The status is ignored, so a Terminated bid can precede an Allocated one.
        return a.created_at > b.created_at;
    });
}

void sort_clusters(std::vector<KubernetesClusterModel>& clusters) {
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const KubernetesClusterModel& a, const KubernetesClusterModel& b) {
                         int ra = cluster_status_rank(a.status);
                         int rb = cluster_status_rank(b.status);
                         // Available clusters come before Pending ones, and Terminated ones come
                         // last.
                         if (ra != rb) {
                             return ra < rb;
                         }
                         return a.created_at > b.created_at;
                     });
}

}  // namespace qcli
