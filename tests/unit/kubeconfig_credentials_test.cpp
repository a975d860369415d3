#include "commands/k8s/kubeconfig_credentials.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace qcli {
namespace {

constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

// A text and what masking it gives; an empty `masked` for a text that stays as it is.
struct MaskCase {
    std::string text;
    std::string masked;
};

void expect_masked(const KnownCredentials& credentials, const std::vector<MaskCase>& cases,
                   std::size_t max_bytes = kWhole) {
    for (const auto& c : cases) {
        EXPECT_EQ(credentials.masked(c.text, max_bytes), c.masked.empty() ? c.text : c.masked)
            << c.text;
    }
}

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
    expect_masked(credentials,
                  {
                      {"duplicate name \"u\" in list: [{u { []  [75 69 89 68 65 84 65] tok-123456  "
                       "  [] map[]  "
                       "pw12 <nil> <nil> []}}]",
                       "duplicate name \"u\" in list: [{u { []  [***] ***    [] map[]  *** <nil> "
                       "<nil> []}}]"},
                      {"S0VZREFUQQ== KEYDATA CERTDATA Q0VSVERBVEE= 67 69 82 84 68 65 84 65",
                       "*** *** *** *** ***"},
                      {"group-one env-secret --flag=arg-secret refresh-secret 12345678",
                       "*** *** *** *** ***"},
                      {"bare-text-credential merged-secret", "*** ***"},
                      // Names, servers, keys and texts too short to keep a secret stay.
                      {"user-name cluster-name https://server.example token ab X", ""},
                      // A secret inside a longer one is masked whole.
                      {"tok-123456tok-123456", "******"},
                  });
}

// A password in a cluster's URL, or a token given as its user name, is a credential too:
// kubectl quotes the URLs as written; Go writes them back escaped its own way, and a decoded
// one may stand in a message of its own.
TEST(KnownCredentials, MasksTheUserInformationInTheClustersURLs) {
    KnownCredentials credentials = known(R"(
clusters:
- name: a
  cluster:
    server: "https://bob:s%40cr%41t@host.example:6443/path?x=1"
    proxy-url: "http://alice:pr0xy%2Fpw@proxy.example:3128"
    extensions: [{name: e, extension: {url: "https://carol:ext-secret@ext.example"}}]
- name: b
  cluster: {server: "https://token-as-user@host2.example"}
- name: c
  cluster: {server: "https://plain.example/a@b"}
contexts:
- name: c
  context: {cluster: c, user: u, extensions: [{name: e, extension: "wss://dave:ctx-secret@x"}]}
)");
    expect_masked(
        credentials,
        {
            // kubectl's duplicate-name error, as the real one prints a cluster.
            {"[{a {https://bob:s%40cr%41t@host.example:6443/path?x=1  false  [] "
             "http://alice:pr0xy%2Fpw@proxy.example:3128 false []}}]",
             "[{a {https://***@host.example:6443/path?x=1  false  [] http://***@proxy.example:3128 "
             "false []}}]"},
            {"https://bob:s%40crAt@host.example bob:s@crAt alice:pr0xy/pw",
             "https://***@host.example *** ***"},
            {"s%40cr%41t s@crAt s%40crAt pr0xy%2Fpw pr0xy/pw ext-secret ctx-secret",
             "*** *** *** *** *** *** ***"},
            {"https://token-as-user@host2.example", "https://***@host2.example"},
            // Go's HTTP client masks the password itself; the names and hosts stay.
            {"https://bob:***@host.example:6443 bob alice proxy.example https://plain.example/a@b",
             ""},
        });
}

// Masking reads only as far as the quoted part goes, and a credential that the cut would
// split is seen whole: the result is longer than the bound only where the text goes on, and
// never by a part of a credential.
TEST(KnownCredentials, MasksAsFarAsTheCutGoes) {
    KnownCredentials credentials = known("users: [{name: a, user: {token: tok-123456}}]");
    expect_masked(credentials,
                  {
                      {"0123456789abcdetok-123456 and more", "0123456789abcde***"},
                      {"0123456789abcdet", "0123456789abcdet"},
                      {"0123456789abcdefg", "0123456789abcdefg"},
                      {"0123456789abcdefgh", "0123456789abcdefg"},
                      {"tok-123456tok-123456tok-123456tok-123456tok-123456tok-123456tok-1234",
                       "******************"},
                  },
                  16);
}

TEST(KnownCredentials, TwoDocumentsAndNoneAtAll) {
    KnownCredentials credentials = known("users: [{name: a, user: {token: first-token}}]");
    credentials.add(*parse_kubeconfig("users: [{name: b, user: {token: second-token}}]"));
    EXPECT_EQ(credentials.masked("first-token second-token", kWhole), "*** ***");
    EXPECT_EQ(KnownCredentials().masked("first-token", kWhole), "first-token");
    EXPECT_EQ(credentials.masked("", kWhole), "");
}

}  // namespace
}  // namespace qcli
