#include "rest/credential_mask.hpp"

#include <gtest/gtest.h>

#include "rest/http_client.hpp"

namespace qcli {
namespace {

TEST(CredentialMask, UrlUserinfoIsMasked) {
    struct Case {
        std::string_view url;
        std::string_view shown;
    };
    const Case cases[] = {
        {"http://user:secret@host/v2/projects", "http://***@host/v2/projects"},
        {"https://token@host:8443", "https://***@host:8443"},
        // A password that a URL parser would cut short still never shows.
        {"http://u:p/a#s?s@host/v2/projects", "http://***@host/v2/projects"},
        {"http://u:p@ss@host/", "http://***@host/"},
        // A proxy given without a scheme.
        {"user:secret@proxy:3128", "***@proxy:3128"},
        {"http://host/v2/projects?project=P", "http://host/v2/projects?project=P"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_url_userinfo(c.url), c.shown) << c.url;
    }
}

TEST(CredentialMask, MessagesLoseEveryCredential) {
    struct Case {
        std::string_view text;
        std::string_view shown;
    };
    const Case cases[] = {
        {"Unsupported proxy scheme for 'socks9://pu:ps@127.0.0.1:2'",
         "Unsupported proxy scheme for 'socks9://***@127.0.0.1:2'"},
        {"Issue another request to this URL: 'http://a:b@h/x' and http://c:d@h2 too",
         "Issue another request to this URL: 'http://***@h/x' and http://***@h2 too"},
        {"Proxy auth using Basic with user 'pu'", "Proxy auth using Basic with user '***'"},
        {"Failed to connect to 127.0.0.1 port 1", "Failed to connect to 127.0.0.1 port 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_credentials(c.text), c.shown) << c.text;
    }
    // A proxy without a scheme is only known as configured.
    std::string_view proxies[] = {"pu:p s@proxy:1", "plain:2"};
    EXPECT_EQ(mask_credentials("Unsupported proxy syntax in 'pu:p s@proxy:1'", proxies),
              "Unsupported proxy syntax in '***@proxy:1'");
}

TEST(CredentialMask, TransportTextShowsNoCredentials) {
    HttpError error{HttpError::Kind::Request, "http://user:secret@host/v2/projects",
                    "Unsupported proxy scheme for 'socks9://pu:psecret@h:2'"};
    EXPECT_EQ(error.text(),
              "HttpError { kind: Request, url: \"http://***@host/v2/projects\", cause: "
              "\"Unsupported proxy scheme for 'socks9://***@h:2'\" }");
}

}  // namespace
}  // namespace qcli
