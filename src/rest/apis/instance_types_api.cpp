/*
 * Builds the GET request for the instance-type list and reads its outcome into either that list or
 * the endpoint's error enum.
 */
#include "rest/apis/instance_types_api.hpp"

namespace qcli {

// The request has no query and no body: the URL comes from the config and the fixed path alone.
RequestResult get_instance_types_v2_instance_types_get_request(const ApiConfig& config) {
    return endpoint_request(config, "GET", endpoint_url(config, "/v2/instance-types"));
}

ApiResult<std::vector<InstanceTypeModel>, GetInstanceTypesV2InstanceTypesGetError>
get_instance_types_v2_instance_types_get_response(HttpOutcome outcome) {
    // Decoding of both success and error bodies is left to read_endpoint_response, chosen by the
    // two types and the header's label.
    return read_endpoint_response<std::vector<InstanceTypeModel>,
                                  GetInstanceTypesV2InstanceTypesGetError>(std::move(outcome),
                                                                           kInstanceTypeListLabel);
}

}  // namespace qcli
