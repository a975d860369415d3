// The REST client's configuration: where requests go, what identifies them, and the one
// HTTP client (with its connection pool) that carries them. Built once per command and
// only read afterwards; copies share the client.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "rest/http_client.hpp"

namespace qcli {

struct ApiConfig {
    std::string base_path;
    // Sent as User-Agent when present.
    std::optional<std::string> user_agent;
    // Sent as "Authorization: Bearer <token>" when present.
    std::optional<std::string> bearer_token;
    std::shared_ptr<HttpClient> client;
};

}  // namespace qcli
