#include "commands/shared/list_orders.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace qcli {

namespace {

// std::stable_sort on the records themselves moves each of them many times and takes a
// scratch buffer of half the list; a long listing pays for that in memory it touches once.
// The indices are sorted instead and the order applied in one pass along its cycles.
template <typename T, typename Less>
void stable_sort_records(std::vector<T>& items, Less less) {
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return less(items[a], items[b]); });
    for (std::size_t start = 0; start < items.size(); ++start) {
        if (order[start] == start) {
            continue;
        }
        // Position i receives the item at order[i].
        T held = std::move(items[start]);
        std::size_t here = start;
        for (;;) {
            std::size_t from = order[here];
            order[here] = here;
            if (from == start) {
                items[here] = std::move(held);
                break;
            }
            items[here] = std::move(items[from]);
            here = from;
        }
    }
}

}  // namespace

int bid_status_rank(BidStatus status) {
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
    return 4;
}

namespace {

// Available 0, Pending 1, Terminated 2.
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

}  // namespace

// std::string compares through char_traits<char>, which orders bytes as unsigned values, the
// byte order these sorts need.
void sort_bids(std::vector<BidModel>& bids) {
    stable_sort_records(bids, [](const BidModel& a, const BidModel& b) {
        int ra = bid_status_rank(a.status);
        int rb = bid_status_rank(b.status);
        if (ra != rb) {
            return ra < rb;
        }
        return a.created_at > b.created_at;
    });
}

void sort_bids_newest_first(std::vector<BidModel>& bids) {
    stable_sort_records(
        bids, [](const BidModel& a, const BidModel& b) { return a.created_at > b.created_at; });
}

void sort_clusters(std::vector<KubernetesClusterModel>& clusters) {
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const KubernetesClusterModel& a, const KubernetesClusterModel& b) {
                         int ra = cluster_status_rank(a.status);
                         int rb = cluster_status_rank(b.status);
                         if (ra != rb) {
                             return ra < rb;
                         }
                         return a.created_at > b.created_at;
                     });
}

}  // namespace qcli
