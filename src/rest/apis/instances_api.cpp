/*
 * Builds the paged GET request for instances and reads one page's outcome. Each filter goes into
 * the query, and the page's instances are joined onto those already collected from earlier pages.
 */
#include "rest/apis/instances_api.hpp"

namespace qcli {

RequestResult get_instances_v2_instances_get_request(
    const ApiConfig& config, const std::optional<JsonValue>& next_cursor,
    const std::optional<std::string>& sort_by, std::optional<SortDirection> sort_dir,
    std::string_view project, const std::optional<std::string>& instance_type,
    const std::optional<std::string>& region,
    const std::optional<std::vector<std::string>>& status_in,
    const std::optional<std::vector<std::string>>& order_type_in,
    const std::optional<std::vector<std::string>>& bid_fid_in,
    const std::optional<std::vector<std::string>>& reservation_fid_in,
    std::optional<std::int32_t> limit) {
    std::string url = endpoint_url(config, "/v2/instances");
    // The writer appends its pairs onto url in call order, so url is moved into the request only
    // after the last pair has been added.
    QueryWriter query(url);
    query.add_json("next_cursor", next_cursor);
    query.add_json("sort_by", sort_by);
    query.add_json("sort_dir", sort_dir);
    // project is not optional here, unlike in the bid listing, so it is passed to add directly
    // with no check for absence.
    query.add("project", project);
    query.add_text("instance_type", instance_type);
    query.add_text("region", region);
    // The list filters go through add_list, while the scalar filters above go through add_text or
    // add_json.
    query.add_list("status_in", status_in);
    query.add_list("order_type_in", order_type_in);
    query.add_list("bid_fid_in", bid_fid_in);
    query.add_list("reservation_fid_in", reservation_fid_in);
    query.add_integer("limit", limit);
    return endpoint_request(config, "GET", std::move(url));
}

ApiResult<GetInstancesResponse, GetInstancesV2InstancesGetError>
get_instances_v2_instances_get_response(HttpOutcome outcome, std::vector<InstanceModel> earlier) {
    // The result starts as earlier plus an empty second member, and read_endpoint_response fills
    // it from this page. For example, 50 earlier instances and a page of 20 give data of 70, with
    // the earlier 50 first.
    return read_endpoint_response<GetInstancesResponse, GetInstancesV2InstancesGetError>(
        std::move(outcome), kGetInstancesResponseLabel,
        GetInstancesResponse{std::move(earlier), {}});
}

}  // namespace qcli
