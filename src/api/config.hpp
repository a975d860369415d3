// The API layer's configuration from the environment, and the one way a failed REST call
// becomes a command's error.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "rest/configuration.hpp"

namespace qcli {

inline constexpr std::string_view kDefaultApiUrl = "https://api.quelmar.com";
inline constexpr std::string_view kUserAgent = "qcli/0.1.0";

// Reads QUELMAR_API_KEY (required) and QUELMAR_API_URL (optional), in that order, then builds
// the HTTP client (proxies from the environment as it is now).
Result<ApiConfig> load_api_config();

}  // namespace qcli
