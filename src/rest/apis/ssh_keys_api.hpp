// GET /v2/ssh-keys
#pragma once

#include <string_view>
#include <vector>

#include "rest/endpoint.hpp"
#include "rest/models/new_ssh_key_model.hpp"

namespace qcli {

inline constexpr std::string_view kSshKeyListLabel = "List&lt;models::NewSshKeyModel&gt;";

RequestResult get_ssh_keys_v2_ssh_keys_get_request(const ApiConfig& config,
                                                   std::string_view project);
ApiResult<std::vector<NewSshKeyModel>, GetSshKeysV2SshKeysGetError>
get_ssh_keys_v2_ssh_keys_get_response(HttpOutcome outcome);

}  // namespace qcli
