// GET /v2/projects
#pragma once

#include <vector>

#include "rest/endpoint.hpp"
#include "rest/models/project_model.hpp"

namespace qcli {

// Passed with every project-list answer to read_endpoint_response.
inline constexpr std::string_view kProjectListLabel = "List&lt;models::ProjectModel&gt;";

// Needs only the config; the request carries no parameters.
RequestResult get_projects_v2_projects_get_request(const ApiConfig& config);
// Yields the projects on success, or UnknownValue for an error body.
ApiResult<std::vector<ProjectModel>, GetProjectsV2ProjectsGetError>
get_projects_v2_projects_get_response(HttpOutcome outcome);

}  // namespace qcli
