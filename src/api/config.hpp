// The API layer's configuration from the environment, and the one way a failed REST call
// becomes a command's error.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "rest/api_error.hpp"
#include "rest/configuration.hpp"

namespace qcli {

inline constexpr std::string_view kDefaultApiUrl = "https://api.quelmar.com";
inline constexpr std::string_view kUserAgent = "qcli/0.1.0";

// Reads QUELMAR_API_KEY (required) and QUELMAR_API_URL (optional), in that order, then builds
// the HTTP client (proxies from the environment as it is now).
Result<ApiConfig> load_api_config();

// A failed REST call as the command's error: the message is the debug text of the ApiError,
// with no cause. Nothing above adds context, so this text is what the user sees.
template <typename E>
Error map_api_error(ApiError<E> error) {
    return Error(debug_text(error));
}

}  // namespace qcli
