#include "rest/apis/ssh_keys_api.hpp"

#include "rest/query_values.hpp"

namespace qcli {

RequestResult get_ssh_keys_v2_ssh_keys_get_request(const ApiConfig& config,
                                                   std::string_view project) {
    std::string url = endpoint_url(config, "/v2/ssh-keys");
    QueryWriter query(url);
    query.add("project", project);
    return endpoint_request(config, "GET", std::move(url));
}

ApiResult<std::vector<NewSshKeyModel>, GetSshKeysV2SshKeysGetError>
get_ssh_keys_v2_ssh_keys_get_response(HttpOutcome outcome) {
    return read_endpoint_response<std::vector<NewSshKeyModel>, GetSshKeysV2SshKeysGetError>(
        std::move(outcome), kSshKeyListLabel);
}

}  // namespace qcli
