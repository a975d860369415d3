/*
 * Tests the ordering helpers used by the listing commands, each on a small hand-built list. Bids
 * and clusters sort by status rank and then newest created_at first, bids can also sort
 * newest-first alone, listings sort by natural order of name then region, and SSH candidates sort
 * newest-first. Each test sorts a copy of its input and compares the resulting names or whole
 * records with the expected order. created_at is compared as plain text, so identical timestamps
 * keep the input order.
 */
#include "commands/shared/list_orders.hpp"

#include "rest/models/instance_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qcli {
namespace {

// Sets only name, status and created_at; every other field keeps its default.
BidModel bid(std::string name, BidStatus status, std::string created_at) {
    BidModel b;
    b.name = std::move(name);
    b.status = status;
    b.created_at = std::move(created_at);
    return b;
}

KubernetesClusterModel cluster(std::string name, ClusterStatus status, std::string created_at) {
    KubernetesClusterModel c;
    c.name = std::move(name);
    c.status = status;
    c.created_at = std::move(created_at);
    return c;
}

// Keeps only the names, in order, so a failed assertion shows just the order that came out.
template <typename T>
std::vector<std::string> names(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        out.push_back(item.name);
    }
    return out;
}

using Names = std::vector<std::string>;

// Worked example from the third case: the rank order a, o, e, p, t means Allocated ranks before
// Open, then Preempting, then Paused, then Terminated.
TEST(ListOrders, BidsByStatusRankThenNewestFirst) {
    struct Case {
        std::vector<BidModel> bids;
        Names sorted;
        Names newest_first;
    } cases[] = {
        {{}, {}, {}},
        {{bid("only", BidStatus::Paused, "x")}, {"only"}, {"only"}},
        // Status rank decides whatever the times.
        {{bid("t", BidStatus::Terminated, "2024-05-05"), bid("o", BidStatus::Open, "2024-05-01"),
          bid("p", BidStatus::Paused, "2024-05-04"), bid("a", BidStatus::Allocated, "2024-05-02"),
          bid("e", BidStatus::Preempting, "2024-05-03")},
         {"a", "o", "e", "p", "t"},
         {"t", "p", "e", "a", "o"}},
        // Same status: the later created_at first; identical texts keep the service's order.
        {{bid("old", BidStatus::Open, "2024-05-01T10:00:00Z"),
          bid("new", BidStatus::Open, "2024-05-02T09:00:00Z"),
          bid("twin-1", BidStatus::Open, "2024-05-01T11:00:00Z"),
          bid("twin-2", BidStatus::Open, "2024-05-01T11:00:00Z")},
         {"new", "twin-1", "twin-2", "old"},
         {"new", "twin-1", "twin-2", "old"}},
        // Compared as text: Z (0x5A) is above "." (0x2E), and the longer of prefix pairs is
        // the larger.
        {{bid("frac", BidStatus::Open, "2024-05-01T10:00:00.5Z"),
          bid("z", BidStatus::Open, "2024-05-01T10:00:00Z"),
          bid("short", BidStatus::Open, "2024-05-01T10:00:00")},
         {"z", "frac", "short"},
         {"z", "frac", "short"}},
        // In the delete choice a Paused bid of yesterday comes before an Allocated one of last
        // week.
        {{bid("allocated", BidStatus::Allocated, "2024-04-24"),
          bid("paused", BidStatus::Paused, "2024-04-30")},
         {"allocated", "paused"},
         {"paused", "allocated"}},
    };
    for (auto& c : cases) {
        // Each sort starts from the input order; the reset below stops newest-first from
        // inheriting ties in the order the rank sort left them.
        auto bids = c.bids;
        sort_bids(bids);
        EXPECT_EQ(names(bids), c.sorted);
        bids = c.bids;
        sort_bids_newest_first(bids);
        EXPECT_EQ(names(bids), c.newest_first);
    }
}

// Long lists with many ties, in orders that need long and short cycles to put right: the
// result is the one std::stable_sort gives on the records themselves, and every record's
// whole contents travel with it.
TEST(ListOrders, LongBidListsEndAsAStableSortWouldLeaveThem) {
    // Index (n * 7) % 5 visits every status in turn: for n = 0..4 it gives 0, 2, 4, 1, 3. Day 1 +
    // (n * 13) % 4 gives days 1, 2, 3, 4, 1, so both keys repeat often.
    const BidStatus statuses[] = {BidStatus::Paused, BidStatus::Allocated, BidStatus::Terminated,
                                  BidStatus::Open, BidStatus::Preempting};
    for (std::size_t count : {2u, 7u, 64u, 1000u}) {
        std::vector<BidModel> bids;
        for (std::size_t n = 0; n < count; ++n) {
            BidModel b = bid("bid-" + std::to_string(n), statuses[(n * 7) % 5],
                             "2024-05-0" + std::to_string(1 + (n * 13) % 4));
            // Filling instances (n % 3 copies) and region makes each record distinct, so comparing
            // whole records catches any field that was separated from its record while moving.
            b.instances.assign(n % 3, "inst-" + std::to_string(n));
            b.region = std::to_string(n);
            bids.push_back(std::move(b));
        }
        auto by_rank = bids;
        auto by_time = bids;
        // Reference order: rank ascending, then created_at descending as text, with input order
        // kept on full ties.
        std::stable_sort(by_rank.begin(), by_rank.end(), [](const auto& a, const auto& b) {
            int ra = bid_status_rank(a.status);
            int rb = bid_status_rank(b.status);
            return ra != rb ? ra < rb : a.created_at > b.created_at;
        });
        std::stable_sort(by_time.begin(), by_time.end(),
                         [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
        auto sorted = bids;
        sort_bids(sorted);
        // Compares whole BidModel records, not names; the streamed count shows which list size
        // failed.
        EXPECT_EQ(sorted, by_rank) << count;
        sorted = bids;
        sort_bids_newest_first(sorted);
        EXPECT_EQ(sorted, by_time) << count;
    }
}

// Expected order: Available before Pending before Terminated. Within a status, the newer text
// comes first: 2024-01-01 before 2023-06-01, and 2024-06-01 before 2020-01-01.
TEST(ListOrders, ClustersByStatusRankThenNewestFirst) {
    std::vector<KubernetesClusterModel> clusters = {
        cluster("gone", ClusterStatus::Terminated, "2024-06-01"),
        cluster("pending", ClusterStatus::Pending, "2024-06-01"),
        cluster("old", ClusterStatus::Available, "2023-06-01"),
        cluster("newer", ClusterStatus::Available, "2024-01-01"),
        cluster("gone-old", ClusterStatus::Terminated, "2020-01-01"),
    };
    sort_clusters(clusters);
    EXPECT_EQ(names(clusters), (Names{"newer", "old", "pending", "gone", "gone-old"}));
}

// service_position stores the input index, so the sorted result can be read as a permutation of
// the input.
struct Listing {
    std::string name;
    std::string region;
    int service_position;
};

// Trace: A100 comes first because "A" is below "g". The gpu-8x rows come next, and region us-9
// (positions 2 and 3, kept in input order) comes before us-10 (1).
TEST(ListOrders, ListingsByNameThenRegionInNaturalOrder) {
    std::vector<Listing> listings = {
        {"gpu-16x", "us-2", 0}, {"gpu-8x", "us-10", 1}, {"gpu-8x", "us-9", 2},
        {"gpu-8x", "us-9", 3},  {"gpu 8x", "eu", 4},    {"A100", "z", 5},
    };
    sort_listings(listings);
    std::vector<int> order;
    for (const auto& l : listings) {
        order.push_back(l.service_position);
    }
    // gpu-8x before gpu-16x by value; "gpu 8x" last: its blank is skipped, and 8 comes after
    // the "-" of the others.
    EXPECT_EQ(order, (std::vector<int>{5, 2, 3, 1, 0, 4}));
}

struct Candidate {
    InstanceModel instance;
    bool running;
};

// vector(3) value-initialises each Candidate, so both stopped entries have running false. They
// share a timestamp and keep their input order. The running entry is older and goes last.
TEST(ListOrders, SshCandidatesNewestFirstRunningOrNot) {
    std::vector<Candidate> candidates(3);
    candidates[0].instance.name = "running-yesterday";
    candidates[0].instance.created_at = "2024-05-01T00:00:00Z";
    candidates[0].running = true;
    candidates[1].instance.name = "stopped-today";
    candidates[1].instance.created_at = "2024-05-02T00:00:00Z";
    candidates[2].instance.name = "stopped-today-too";
    candidates[2].instance.created_at = "2024-05-02T00:00:00Z";
    sort_ssh_candidates(candidates);
    Names order;
    for (const auto& c : candidates) {
        order.push_back(c.instance.name);
    }
    EXPECT_EQ(order, (Names{"stopped-today", "stopped-today-too", "running-yesterday"}));
}

}  // namespace
}  // namespace qcli
