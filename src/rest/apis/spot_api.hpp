// GET /v2/spot/availability, GET /v2/spot/bids, GET /v2/spot/bids/{bid_fid},
// POST /v2/spot/bids, DELETE /v2/spot/bids/{bid_fid}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "rest/endpoint.hpp"
#include "rest/models/auction_model.hpp"
#include "rest/models/bid_model.hpp"
#include "rest/models/create_bid_request.hpp"
#include "rest/models/get_bids_response.hpp"
#include "rest/query_values.hpp"

namespace qcli {

inline constexpr std::string_view kAuctionListLabel = "List&lt;models::AuctionModel&gt;";
inline constexpr std::string_view kGetBidsResponseLabel = "models::GetBidsResponse";
inline constexpr std::string_view kBidModelLabel = "models::BidModel";

RequestResult get_auctions_v2_spot_availability_get_request(const ApiConfig& config);
ApiResult<std::vector<AuctionModel>, GetAuctionsV2SpotAvailabilityGetError>
get_auctions_v2_spot_availability_get_response(HttpOutcome outcome);

// The query in this order, each only when present: next_cursor, sort_by, sort_dir as JSON;
// project, instance_type, region as they are; status as JSON; name; limit in decimal.
RequestResult get_bids_v2_spot_bids_get_request(
    const ApiConfig& config, const std::optional<JsonValue>& next_cursor,
    const std::optional<std::string>& sort_by, std::optional<SortDirection> sort_dir,
    const std::optional<std::string>& project, const std::optional<std::string>& instance_type,
    const std::optional<std::string>& region, const std::optional<std::string>& status,
    const std::optional<std::string>& name, std::optional<std::int32_t> limit);
// The page's `data` is `earlier` followed by the page's own bids: a listing reads page after
// page into one list, and nothing it already holds is moved for a page to join it.
ApiResult<GetBidsResponse, GetBidsV2SpotBidsGetError> get_bids_v2_spot_bids_get_response(
    HttpOutcome outcome, std::vector<BidModel> earlier);

RequestResult get_bid_v2_spot_bids_bid_fid_get_request(const ApiConfig& config,
                                                       std::string_view bid_fid);
ApiResult<BidModel, GetBidV2SpotBidsBidFidGetError> get_bid_v2_spot_bids_bid_fid_get_response(
    HttpOutcome outcome);

// The request's compact JSON as body, Content-Type application/json.
RequestResult create_bid_v2_spot_bids_post_request(const ApiConfig& config,
                                                   const CreateBidRequest& create_bid_request);
ApiResult<BidModel, CreateBidV2SpotBidsPostError> create_bid_v2_spot_bids_post_response(
    HttpOutcome outcome);

// Success as soon as a status outside 400-599 and its headers have arrived; the body of
// such an answer is never read.
RequestResult cancel_bid_v2_spot_bids_bid_fid_delete_request(const ApiConfig& config,
                                                             std::string_view bid_fid);
ApiResult<void, CancelBidV2SpotBidsBidFidDeleteError>
cancel_bid_v2_spot_bids_bid_fid_delete_response(HttpOutcome outcome);

}  // namespace qcli
