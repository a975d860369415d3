/*
 * Builds the GET request for the project list and reads its outcome into projects or the
 * endpoint's error enum.
 */
#include "rest/apis/projects_api.hpp"

namespace qcli {

// The path alone, with no query and no body.
RequestResult get_projects_v2_projects_get_request(const ApiConfig& config) {
    return endpoint_request(config, "GET", endpoint_url(config, "/v2/projects"));
}

// For this endpoint an error body reads only as UnknownValue.
ApiResult<std::vector<ProjectModel>, GetProjectsV2ProjectsGetError>
get_projects_v2_projects_get_response(HttpOutcome outcome) {
    return read_endpoint_response<std::vector<ProjectModel>, GetProjectsV2ProjectsGetError>(
        std::move(outcome), kProjectListLabel);
}

}  // namespace qcli
