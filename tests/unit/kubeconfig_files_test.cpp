#include "commands/k8s/kubeconfig_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qcli {
namespace {

// Sets or unsets a variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_); }

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

TEST(KubeconfigFiles, ServersPointAtTheKubeHost) {
    struct Case {
        std::string server;
        std::string expected;
    } cases[] = {
        {"https://10.0.0.1:6443/base/path", "https://k8s.host:6443/base/path"},
        {"https://10.0.0.1/base/path", "https://k8s.host"},
        {"https://10.0.0.1", "https://k8s.host"},
        {"10.0.0.1:6443", "10.0.0.1:6443"},
        {"https://user:pw@10.0.0.1:6443", "https://k8s.host:pw@10.0.0.1:6443"},
        {"https://[::1]:6443", "https://k8s.host::1]:6443"},
        {"://x:1", "://k8s.host:1"},
    };
    for (const auto& c : cases) {
        KubeConfig document;
        document.clusters.push_back({"kubernetes", {c.server, std::nullopt, {}}});
        KubeConfig renamed = rename_kubeconfig_entries(document, "alpha", "k8s.host");
        EXPECT_EQ(renamed.clusters[0].cluster.server, c.expected) << c.server;
    }
}

TEST(KubeconfigFiles, EveryEntryTakesTheContextName) {
    KubeConfig document = *parse_kubeconfig(R"(
clusters:
- {name: a, cluster: {server: "https://1.2.3.4:6443", x: 1}}
- {name: b, cluster: {server: "https://5.6.7.8"}}
contexts:
- {name: c, context: {cluster: a, user: u, namespace: ns, other: 2}}
users:
- {name: u, user: {token: t}}
current-context: c
kept: yes
)");
    KubeConfig renamed = rename_kubeconfig_entries(document, "alpha", "h");
    ASSERT_EQ(renamed.clusters.size(), 2u);
    for (const auto& cluster : renamed.clusters) {
        EXPECT_EQ(cluster.name, "quelmar:alpha");
    }
    EXPECT_EQ(renamed.clusters[0].cluster.server, "https://h:6443");
    EXPECT_EQ(renamed.clusters[1].cluster.server, "https://h");
    EXPECT_EQ(renamed.clusters[0].cluster.extra, document.clusters[0].cluster.extra);
    const ContextEntry& context = renamed.contexts.at(0);
    EXPECT_EQ(context.name, "quelmar:alpha");
    EXPECT_EQ(context.context.cluster, "quelmar:alpha");
    EXPECT_EQ(context.context.user, "quelmar:alpha");
    EXPECT_EQ(context.context.namespace_, "ns");
    EXPECT_EQ(context.context.extra, document.contexts[0].context.extra);
    EXPECT_EQ(renamed.users.at(0).name, "quelmar:alpha");
    EXPECT_EQ(renamed.users.at(0).user, document.users[0].user);
    EXPECT_EQ(renamed.current_context, "quelmar:alpha");
    EXPECT_EQ(renamed.extra, document.extra);
}

TEST(KubeconfigFiles, PathFromTheEnvironment) {
    struct Case {
        std::optional<std::string> kubeconfig;
        std::optional<std::string> home;
        std::string expected;  // or the error message
        bool ok;
    } cases[] = {
        {"/a/config:/b/config", "/home/u", "/a/config", true},
        {"/a/config", std::nullopt, "/a/config", true},
        {"", "/home/u", "", true},
        {":/b", "/home/u", "", true},
        {std::nullopt, "/home/u", "/home/u/.kube/config", true},
        {"/bad\xff", "/home/u", "/home/u/.kube/config", true},  // not UTF-8 counts as unset
        {std::nullopt, std::nullopt, "HOME environment variable not set", false},
        {std::nullopt, "/h\xff", "HOME environment variable not set", false},
    };
    for (const auto& c : cases) {
        ScopedEnv kubeconfig("KUBECONFIG", c.kubeconfig);
        ScopedEnv home("HOME", c.home);
        auto path = kubeconfig_path();
        ASSERT_EQ(path.has_value(), c.ok) << c.expected;
        EXPECT_EQ(c.ok ? *path : path.error().message(), c.expected);
    }
}

TEST(KubeconfigFiles, BackupNamesTheLocalTime) {
    ScopedEnv tz("TZ", "UTC");
    auto dir =
        std::filesystem::temp_directory_path() / ("qcli-backup-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "config") << "x";
    // 2026-12-13 19:25:12 UTC
    auto when = std::chrono::system_clock::from_time_t(1797189912);
    auto first = backup_kubeconfig((dir / "config").string(), when);
    auto second = backup_kubeconfig((dir / "config").string(), when);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, (dir / "config.backup.20261213_192512").string());
    EXPECT_EQ(*second, *first + ".1");
    auto missing = backup_kubeconfig((dir / "config").string(), when);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Failed to create backup");
}

}  // namespace
}  // namespace qcli
