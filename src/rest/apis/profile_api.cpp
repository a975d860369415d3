/*
 * Builds the GET request for the caller's teammates and reads its outcome into a list of teammates
 * or the endpoint's error enum.
 */
#include "rest/apis/profile_api.hpp"

namespace qcli {

// The request has no query and no body; the path alone selects the teammates.
RequestResult get_my_teammates_v2_me_teammates_get_request(const ApiConfig& config) {
    return endpoint_request(config, "GET", endpoint_url(config, "/v2/me/teammates"));
}

// This endpoint's error enum holds only UnknownValue, so an error body never reads as Status422.
ApiResult<std::vector<TeammateResponse>, GetMyTeammatesV2MeTeammatesGetError>
get_my_teammates_v2_me_teammates_get_response(HttpOutcome outcome) {
    return read_endpoint_response<std::vector<TeammateResponse>,
                                  GetMyTeammatesV2MeTeammatesGetError>(std::move(outcome),
                                                                       kTeammateListLabel);
}

}  // namespace qcli
