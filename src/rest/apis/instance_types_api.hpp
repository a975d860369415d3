// GET /v2/instance-types
#pragma once

#include <vector>

#include "rest/endpoint.hpp"
#include "rest/models/instance_type_model.hpp"

namespace qcli {

// Passed with every instance-type answer to read_endpoint_response.
inline constexpr std::string_view kInstanceTypeListLabel = "List&lt;models::InstanceTypeModel&gt;";

// Needs only the config; the request carries no parameters.
RequestResult get_instance_types_v2_instance_types_get_request(const ApiConfig& config);
// Yields the list of instance types on success; an error body reads only as UnknownValue.
ApiResult<std::vector<InstanceTypeModel>, GetInstanceTypesV2InstanceTypesGetError>
get_instance_types_v2_instance_types_get_response(HttpOutcome outcome);

}  // namespace qcli
