// The REST client's configuration: where requests go, what identifies them, the one HTTP
// client (with its connection pool) that carries them and the one memory budget that their
// answers share. Built once per command and only read afterwards; copies share the client
// and the budget.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/byte_budget.hpp"
#include "rest/http_client.hpp"

namespace qcli {

// What one command may hold of what it fetches at any moment: the bodies being received and
// the records read from them, over all its requests together. Far above any real account (a
// listing of 20,000 bids is some 9 MB); a service that sends pages of tens of megabytes, or
// a fan-out over many projects that each answer with that much, would otherwise fill all
// memory.
inline constexpr std::size_t kMaxFetchedBytes = std::size_t{256} << 20;

struct ApiConfig {
    std::string base_path;
    // Sent as User-Agent when present.
    std::optional<std::string> user_agent;
    // Sent as "Authorization: Bearer <token>" when present.
    std::optional<std::string> bearer_token;
    std::shared_ptr<HttpClient> client;
    std::shared_ptr<ByteBudget> budget = std::make_shared<ByteBudget>(kMaxFetchedBytes);
};

}  // namespace qcli
