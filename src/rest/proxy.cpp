/*
 * Chooses a client's HTTP and HTTPS proxies and its no-proxy list from environment variables read
 * through an injectable lookup; proxy_settings_from_process_env supplies a lookup backed by
 * getenv.
 */
#include "rest/proxy.hpp"

#include <cstdlib>
#include <initializer_list>

namespace qcli {

namespace {

// Returns the first variable, in the given order, that is set and non-empty; an empty value counts
// as unset.
std::optional<std::string> first_set(const EnvLookup& lookup,
                                     std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto value = lookup(name);
        if (value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

const std::optional<std::string>& ProxySettings::for_scheme(std::string_view scheme) const {
    // Static so that a reference can be returned for any other scheme.
    static const std::optional<std::string> none;
    if (scheme == "http") {
        return http;
    }
    if (scheme == "https") {
        return https;
    }
    return none;
}

ProxySettings proxy_settings_from_env(const EnvLookup& lookup) {
    ProxySettings settings;
    auto all = first_set(lookup, {"ALL_PROXY", "all_proxy"});
    // Only presence matters here: REQUEST_METHOD set even to an empty string switches to the CGI
    // rule.
    bool cgi = lookup("REQUEST_METHOD").has_value();
    // Example: HTTP_PROXY=a and ALL_PROXY=b give http the proxy a outside CGI, but b under CGI.
    settings.http =
        cgi ? first_set(lookup, {"http_proxy"}) : first_set(lookup, {"HTTP_PROXY", "http_proxy"});
    if (!settings.http) {
        settings.http = all;
    }
    settings.https = first_set(lookup, {"HTTPS_PROXY", "https_proxy"});
    if (!settings.https) {
        settings.https = all;
    }
    if (auto no_proxy = first_set(lookup, {"NO_PROXY", "no_proxy"})) {
        settings.no_proxy = std::move(*no_proxy);
    }
    return settings;
}

ProxySettings proxy_settings_from_process_env() {
    return proxy_settings_from_env([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    });
}

}  // namespace qcli
