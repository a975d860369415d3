// GET /v2/me/teammates
#pragma once

#include <vector>

#include "rest/endpoint.hpp"
#include "rest/models/teammate_response.hpp"

namespace qcli {

// Passed with every teammates answer to read_endpoint_response.
inline constexpr std::string_view kTeammateListLabel = "List&lt;models::TeammateResponse&gt;";

// Needs only the config; the request carries no parameters.
RequestResult get_my_teammates_v2_me_teammates_get_request(const ApiConfig& config);
// Yields the teammates list on success; error bodies read only as UnknownValue.
ApiResult<std::vector<TeammateResponse>, GetMyTeammatesV2MeTeammatesGetError>
get_my_teammates_v2_me_teammates_get_response(HttpOutcome outcome);

}  // namespace qcli
