// The API layer's road to the service: one function per thing a command needs, each
// following next_cursor where the list is paged, timing every successful request and
// turning any failure into the command's error (the debug text of the ApiError).
//
// Every fetch also exists unstarted, under qcli::later, to be run side by side with others
// on the calling thread:
//
//     auto [bids, types, mates] = QCLI_TRY(fetch_concurrently(
//         config, later::fetch_all_bids(limit, {}, status), later::fetch_instance_types(),
//         later::fetch_teammates()));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "api/concurrent_fetch.hpp"
#include "api/config.hpp"
#include "core/error.hpp"
#include "rest/models.hpp"

namespace qcli {

// Instance-type fid to its type. Iteration order means nothing; sort where order shows.
using InstanceTypeMap = std::unordered_map<std::string, InstanceTypeModel>;
// An instance with the project fid it was fetched for.
using InstancePair = std::pair<InstanceModel, std::string>;
using TypesAndAvailability = std::pair<InstanceTypeMap, std::vector<AuctionModel>>;

namespace later {

Fetch<std::vector<ProjectModel>> fetch_projects();
Fetch<std::vector<NewSshKeyModel>> fetch_ssh_keys(std::string_view project);
Fetch<std::vector<TeammateResponse>> fetch_teammates();
Fetch<InstanceTypeMap> fetch_instance_types();
Fetch<std::vector<AuctionModel>> fetch_availability();
Fetch<std::vector<InstancePair>> fetch_instances(std::string_view project);
Fetch<std::vector<InstanceModel>> fetch_bid_instances(std::string_view project,
                                                      std::string_view bid_fid);
Fetch<std::vector<BidModel>> find_bids_by_name(std::string_view name);
Fetch<std::vector<BidModel>> fetch_all_bids(std::optional<std::int32_t> limit = std::nullopt,
                                            std::optional<std::string_view> project = std::nullopt,
                                            std::optional<std::string_view> status = std::nullopt);
Fetch<BidModel> fetch_bid(std::string_view bid_fid);
Fetch<BidModel> create_bid(const CreateBidRequest& request);
Fetch<std::monostate> cancel_bid(std::string_view bid_fid);
Fetch<std::vector<KubernetesClusterModel>> fetch_clusters(std::string_view project);
Fetch<KubernetesClusterModel> fetch_cluster(std::string_view cluster_fid);

}  // namespace later

Result<std::vector<ProjectModel>> fetch_projects(const ApiConfig& config);
Result<std::vector<NewSshKeyModel>> fetch_ssh_keys(const ApiConfig& config,
                                                   std::string_view project);
Result<std::vector<TeammateResponse>> fetch_teammates(const ApiConfig& config);
Result<InstanceTypeMap> fetch_instance_types(const ApiConfig& config);
Result<std::vector<AuctionModel>> fetch_availability(const ApiConfig& config);
// Both requests in flight together; the first failure wins and abandons the other.
Result<TypesAndAvailability> fetch_types_and_availability(const ApiConfig& config);
Result<std::vector<InstancePair>> fetch_instances(const ApiConfig& config,
                                                  std::string_view project);
Result<std::vector<InstanceModel>> fetch_bid_instances(const ApiConfig& config,
                                                       std::string_view project,
                                                       std::string_view bid_fid);
Result<std::vector<BidModel>> find_bids_by_name(const ApiConfig& config, std::string_view name);
// With a limit, exactly one page is requested (limit sent) and its cursor is dropped.
Result<std::vector<BidModel>> fetch_all_bids(const ApiConfig& config,
                                             std::optional<std::int32_t> limit = std::nullopt,
                                             std::optional<std::string_view> project = std::nullopt,
                                             std::optional<std::string_view> status = std::nullopt);
Result<BidModel> fetch_bid(const ApiConfig& config, std::string_view bid_fid);
Result<BidModel> create_bid(const ApiConfig& config, const CreateBidRequest& request);
Status cancel_bid(const ApiConfig& config, std::string_view bid_fid);
Result<std::vector<KubernetesClusterModel>> fetch_clusters(const ApiConfig& config,
                                                           std::string_view project);
Result<KubernetesClusterModel> fetch_cluster(const ApiConfig& config, std::string_view cluster_fid);

// Later models win over earlier ones with the same fid.
InstanceTypeMap collect_instance_type_map(std::vector<InstanceTypeModel> types);

}  // namespace qcli
