// The proxies of a client, chosen once from the environment when the client is built.
// libcurl only reads some of these variables itself (never upper-case HTTP_PROXY), so the
// client sets the choice on every request and libcurl's own lookup never runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qcli {

struct ProxySettings {
    std::optional<std::string> http;   // for http:// URLs
    std::optional<std::string> https;  // for https:// URLs
    std::string no_proxy;              // libcurl's NOPROXY list; empty for none

    // The proxy for a URL of `scheme` ("http" or "https"), or none.
    const std::optional<std::string>& for_scheme(std::string_view scheme) const;
};

// Returns the value of an environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Per scheme, the first non-empty of HTTP_PROXY/http_proxy (resp. HTTPS_PROXY/https_proxy),
// then ALL_PROXY/all_proxy. Upper-case HTTP_PROXY is ignored when REQUEST_METHOD is set:
// under CGI it holds the request's "Proxy:" header, which the remote client controls.
ProxySettings proxy_settings_from_env(const EnvLookup& lookup);
ProxySettings proxy_settings_from_process_env();

}  // namespace qcli
