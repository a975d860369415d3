#include "rest/apis/instances_api.hpp"

#include <fmt/format.h>

#include "rest/url_encoding.hpp"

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
    QueryWriter query(url);
    if (next_cursor) {
        query.add("next_cursor", json_query_value(*next_cursor));
    }
    if (sort_by) {
        query.add("sort_by", json_query_value(std::string_view(*sort_by)));
    }
    if (sort_dir) {
        query.add("sort_dir", json_query_value(*sort_dir));
    }
    query.add("project", project);
    if (instance_type) {
        query.add("instance_type", *instance_type);
    }
    if (region) {
        query.add("region", *region);
    }
    auto add_list = [&](std::string_view key,
                        const std::optional<std::vector<std::string>>& values) {
        if (!values) {
            return;
        }
        for (const auto& [k, v] : list_query_pairs(key, *values)) {
            query.add(k, v);
        }
    };
    add_list("status_in", status_in);
    add_list("order_type_in", order_type_in);
    add_list("bid_fid_in", bid_fid_in);
    add_list("reservation_fid_in", reservation_fid_in);
    if (limit) {
        query.add("limit", fmt::format("{}", *limit));
    }
    return endpoint_request(config, "GET", std::move(url));
}

ApiResult<GetInstancesResponse, GetInstancesV2InstancesGetError>
get_instances_v2_instances_get_response(HttpOutcome outcome) {
    return read_endpoint_response<GetInstancesResponse, GetInstancesV2InstancesGetError>(
        std::move(outcome), kGetInstancesResponseLabel);
}

ApiResult<GetInstancesResponse, GetInstancesV2InstancesGetError> get_instances_v2_instances_get(
    const ApiConfig& config, const std::optional<JsonValue>& next_cursor,
    const std::optional<std::string>& sort_by, std::optional<SortDirection> sort_dir,
    std::string_view project, const std::optional<std::string>& instance_type,
    const std::optional<std::string>& region,
    const std::optional<std::vector<std::string>>& status_in,
    const std::optional<std::vector<std::string>>& order_type_in,
    const std::optional<std::vector<std::string>>& bid_fid_in,
    const std::optional<std::vector<std::string>>& reservation_fid_in,
    std::optional<std::int32_t> limit) {
    return call_endpoint(config,
                         get_instances_v2_instances_get_request(
                             config, next_cursor, sort_by, sort_dir, project, instance_type, region,
                             status_in, order_type_in, bid_fid_in, reservation_fid_in, limit),
                         get_instances_v2_instances_get_response);
}

}  // namespace qcli
