/*
 * Builds the requests for the spot endpoints (availability, bid listing, one bid, bid creation and
 * bid cancellation) and reads each outcome. Each endpoint has a request function and a response
 * function. The request function returns an HttpRequest, or the error from placing a path
 * parameter. The response function hands the outcome to read_endpoint_response, or, for
 * cancellation, which reads no success body, to read_endpoint_status. The bid listing carries the
 * bids from earlier pages into each new page's result.
 */
#include "rest/apis/spot_api.hpp"

#include "rest/create_bid.hpp"

namespace qcli {

// The request has no query and no body.
RequestResult get_auctions_v2_spot_availability_get_request(const ApiConfig& config) {
    return endpoint_request(config, "GET", endpoint_url(config, "/v2/spot/availability"));
}

// Yields a list of auctions on success; error bodies read only as UnknownValue.
ApiResult<std::vector<AuctionModel>, GetAuctionsV2SpotAvailabilityGetError>
get_auctions_v2_spot_availability_get_response(HttpOutcome outcome) {
    return read_endpoint_response<std::vector<AuctionModel>, GetAuctionsV2SpotAvailabilityGetError>(
        std::move(outcome), kAuctionListLabel);
}

RequestResult get_bids_v2_spot_bids_get_request(
    const ApiConfig& config, const std::optional<JsonValue>& next_cursor,
    const std::optional<std::string>& sort_by, std::optional<SortDirection> sort_dir,
    const std::optional<std::string>& project, const std::optional<std::string>& instance_type,
    const std::optional<std::string>& region, const std::optional<std::string>& status,
    const std::optional<std::string>& name, std::optional<std::int32_t> limit) {
    std::string url = endpoint_url(config, "/v2/spot/bids");
    // Pairs are appended onto url in call order, so url is moved into the request only after the
    // last pair has been added.
    QueryWriter query(url);
    query.add_json("next_cursor", next_cursor);
    query.add_json("sort_by", sort_by);
    query.add_json("sort_dir", sort_dir);
    // Unlike in the instance listing, project is optional here and is left out when absent.
    query.add_text("project", project);
    query.add_text("instance_type", instance_type);
    query.add_text("region", region);
    // status goes through add_json, not add_text as region and name do.
    query.add_json("status", status);
    query.add_text("name", name);
    query.add_integer("limit", limit);
    return endpoint_request(config, "GET", std::move(url));
}

ApiResult<GetBidsResponse, GetBidsV2SpotBidsGetError> get_bids_v2_spot_bids_get_response(
    HttpOutcome outcome, std::vector<BidModel> earlier) {
    // earlier seeds the result, and this page's bids follow it; for example, 100 earlier bids and
    // 25 on this page give data of 125.
    return read_endpoint_response<GetBidsResponse, GetBidsV2SpotBidsGetError>(
        std::move(outcome), kGetBidsResponseLabel, GetBidsResponse{std::move(earlier), {}});
}

RequestResult get_bid_v2_spot_bids_bid_fid_get_request(const ApiConfig& config,
                                                       std::string_view bid_fid) {
    std::string url = endpoint_url(config, "/v2/spot/bids/");
    // A fid that cannot be placed in the path ends the call with that error, and no request is
    // built.
    if (auto appended = append_path_parameter(url, "bid_fid", bid_fid); !appended) {
        return std::unexpected(std::move(appended).error());
    }
    return endpoint_request(config, "GET", std::move(url));
}

ApiResult<BidModel, GetBidV2SpotBidsBidFidGetError> get_bid_v2_spot_bids_bid_fid_get_response(
    HttpOutcome outcome) {
    // Uses the same model label as bid creation, since both answer with one bid.
    return read_endpoint_response<BidModel, GetBidV2SpotBidsBidFidGetError>(std::move(outcome),
                                                                            kBidModelLabel);
}

RequestResult create_bid_v2_spot_bids_post_request(const ApiConfig& config,
                                                   const CreateBidRequest& create_bid_request) {
    // Unlike the GET requests, which return endpoint_request's result directly, this request is
    // changed before it is returned.
    HttpRequest request = endpoint_request(config, "POST", endpoint_url(config, "/v2/spot/bids"));
    // Added after endpoint_request, so it joins whatever headers that call has already set.
    request.headers.push_back({"Content-Type", "application/json"});
    // The JSON text comes from create_bid_request_body, built from the given request model.
    request.body = create_bid_request_body(create_bid_request);
    // The HttpRequest becomes the RequestResult's success value.
    return request;
}

ApiResult<BidModel, CreateBidV2SpotBidsPostError> create_bid_v2_spot_bids_post_response(
    HttpOutcome outcome) {
    return read_endpoint_response<BidModel, CreateBidV2SpotBidsPostError>(std::move(outcome),
                                                                          kBidModelLabel);
}

RequestResult cancel_bid_v2_spot_bids_bid_fid_delete_request(const ApiConfig& config,
                                                             std::string_view bid_fid) {
    // Uses the same path rule as fetching one bid: the fid follows the trailing slash, or its
    // error is returned.
    std::string url = endpoint_url(config, "/v2/spot/bids/");
    if (auto appended = append_path_parameter(url, "bid_fid", bid_fid); !appended) {
        return std::unexpected(std::move(appended).error());
    }
    HttpRequest request = endpoint_request(config, "DELETE", std::move(url));
    // The HTTP layer is told not to read a success body, which is why the response side checks
    // only the status.
    request.skip_success_body = true;
    return request;
}

ApiResult<void, CancelBidV2SpotBidsBidFidDeleteError>
cancel_bid_v2_spot_bids_bid_fid_delete_response(HttpOutcome outcome) {
    // Only the status is checked; no success model is read, and success yields void.
    return read_endpoint_status<CancelBidV2SpotBidsBidFidDeleteError>(std::move(outcome));
}

}  // namespace qcli
