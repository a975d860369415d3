#include "commands/k8s/kubeconfig_credentials.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qcli {
namespace {

KnownCredentials known(std::string_view text) {
    auto document = parse_kubeconfig(text);
    EXPECT_TRUE(document) << document.error().chain_text();
    KnownCredentials credentials;
    credentials.add(*document);
    return credentials;
}

// The spellings that kubectl's errors quote credentials in: a duplicate-name error prints the
// entries with %v, texts as they are and decoded key data as a list of byte values.
TEST(KnownCredentials, MasksTheUsersCredentialsAsKubectlQuotesThem) {
    KnownCredentials credentials = known(R"(
clusters: [{name: cluster-name, cluster: {server: "https://server.example"}}]
users:
- name: user-name
  user:
    token: tok-123456
    password: pw12
    username: ab
    client-key-data: S0VZREFUQQ==
    client-certificate-data: !!binary Q0VSVERBVEE=
    as-groups: [group-one]
    exec: {env: [{name: X, value: env-secret}], args: [--flag=arg-secret]}
    auth-provider: {config: {refresh-token: refresh-secret}}
    extensions: [{name: e, extension: 12345678}]
- name: other
  user: bare-text-credential
preferences: {extensions: [{name: p, extension: {hidden: merged-secret}}]}
)");
    struct Case {
        std::string text;
        std::string masked;
    } cases[] = {
        {"duplicate name \"u\" in list: [{u { []  [75 69 89 68 65 84 65] tok-123456    [] map[]  "
         "pw12 <nil> <nil> []}}]",
         "duplicate name \"u\" in list: [{u { []  [***] ***    [] map[]  *** <nil> <nil> []}}]"},
        {"S0VZREFUQQ== KEYDATA CERTDATA Q0VSVERBVEE= 67 69 82 84 68 65 84 65",
         "*** *** *** *** ***"},
        {"group-one env-secret --flag=arg-secret refresh-secret 12345678", "*** *** *** *** ***"},
        {"bare-text-credential merged-secret", "*** ***"},
        // Names, servers, keys and texts too short to keep a secret stay.
        {"user-name cluster-name https://server.example token ab X", ""},
        // A secret inside a longer one is masked whole.
        {"tok-123456tok-123456", "******"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(credentials.masked(c.text), c.masked.empty() ? c.text : c.masked) << c.text;
    }
}

TEST(KnownCredentials, TwoDocumentsAndNoneAtAll) {
    KnownCredentials credentials = known("users: [{name: a, user: {token: first-token}}]");
    credentials.add(*parse_kubeconfig("users: [{name: b, user: {token: second-token}}]"));
    EXPECT_EQ(credentials.masked("first-token second-token"), "*** ***");
    EXPECT_EQ(KnownCredentials().masked("first-token"), "first-token");
    EXPECT_EQ(credentials.masked(""), "");
}

}  // namespace
}  // namespace qcli
