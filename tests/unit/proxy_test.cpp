/*
 * Checks that proxy settings are taken from environment lookups scheme by scheme, with the
 * all-scheme variable as the fallback and the exclusion list kept as given; the from helper feeds
 * those lookups from a map.
 */
#include "rest/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qcli {
namespace {

// Stands in for the environment: a name missing from the map reads as unset.
ProxySettings from(std::map<std::string, std::string> env) {
    return proxy_settings_from_env([&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) {
            return std::nullopt;
        }
        return it->second;
    });
}

TEST(ProxySettings, ChoosesPerSchemeWithAllProxyAsFallback) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> http;
        std::optional<std::string> https;
        std::string no_proxy;
    };
    // Per these cases: for HTTPS_PROXY and NO_PROXY the uppercase name beats the lowercase one, a
    // scheme's own variable beats ALL_PROXY, an empty value falls through to the next name, and
    // any REQUEST_METHOD, even an empty one, makes HTTP_PROXY ignored while http_proxy still
    // counts.
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, ""},
        {{{"HTTP_PROXY", "h:1"}}, "h:1", std::nullopt, ""},
        {{{"http_proxy", "l:1"}}, "l:1", std::nullopt, ""},
        {{{"HTTPS_PROXY", "s:1"}, {"https_proxy", "t:1"}}, std::nullopt, "s:1", ""},
        {{{"https_proxy", "t:1"}}, std::nullopt, "t:1", ""},
        {{{"ALL_PROXY", "a:1"}}, "a:1", "a:1", ""},
        {{{"all_proxy", "a:2"}, {"HTTPS_PROXY", "s:1"}}, "a:2", "s:1", ""},
        // An empty value counts as unset.
        {{{"HTTP_PROXY", ""}, {"http_proxy", "l:1"}}, "l:1", std::nullopt, ""},
        {{{"HTTP_PROXY", ""}}, std::nullopt, std::nullopt, ""},
        // Under CGI, HTTP_PROXY comes from the request's Proxy header: never used.
        {{{"HTTP_PROXY", "evil:1"}, {"REQUEST_METHOD", "GET"}}, std::nullopt, std::nullopt, ""},
        {{{"HTTP_PROXY", "evil:1"}, {"REQUEST_METHOD", ""}, {"ALL_PROXY", "a:1"}},
         "a:1",
         "a:1",
         ""},
        {{{"http_proxy", "l:1"}, {"REQUEST_METHOD", "GET"}}, "l:1", std::nullopt, ""},
        {{{"NO_PROXY", "localhost,127.0.0.1"}, {"no_proxy", "x"}},
         std::nullopt,
         std::nullopt,
         "localhost,127.0.0.1"},
        {{{"no_proxy", "*"}}, std::nullopt, std::nullopt, "*"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        ProxySettings s = from(c.env);
        EXPECT_EQ(s.http, c.http) << "case " << i;
        EXPECT_EQ(s.https, c.https) << "case " << i;
        EXPECT_EQ(s.no_proxy, c.no_proxy) << "case " << i;
        // for_scheme must agree with the fields it was built from.
        EXPECT_EQ(s.for_scheme("http"), c.http) << "case " << i;
        EXPECT_EQ(s.for_scheme("https"), c.https) << "case " << i;
    }
}

}  // namespace
}  // namespace qcli
