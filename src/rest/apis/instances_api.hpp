// GET /v2/instances
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "rest/endpoint.hpp"
#include "rest/models/get_instances_response.hpp"
#include "rest/query_values.hpp"

namespace qcli {

inline constexpr std::string_view kGetInstancesResponseLabel = "models::GetInstancesResponse";

// The query in this order, each optional one only when present: next_cursor, sort_by and
// sort_dir as JSON; project (always); instance_type, region; the four lists one pair per
// element; limit in decimal.
RequestResult get_instances_v2_instances_get_request(
    const ApiConfig& config, const std::optional<JsonValue>& next_cursor,
    const std::optional<std::string>& sort_by, std::optional<SortDirection> sort_dir,
    std::string_view project, const std::optional<std::string>& instance_type,
    const std::optional<std::string>& region,
    const std::optional<std::vector<std::string>>& status_in,
    const std::optional<std::vector<std::string>>& order_type_in,
    const std::optional<std::vector<std::string>>& bid_fid_in,
    const std::optional<std::vector<std::string>>& reservation_fid_in,
    std::optional<std::int32_t> limit);
// The page's `data` is `earlier` followed by the page's own instances, as for bids.
ApiResult<GetInstancesResponse, GetInstancesV2InstancesGetError>
get_instances_v2_instances_get_response(HttpOutcome outcome, std::vector<InstanceModel> earlier);

}  // namespace qcli
