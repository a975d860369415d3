#include "commands/k8s/kubeconfig_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "core/files.hpp"
#include "core/signal_cleanup.hpp"
#include "full_disk.hpp"
#include "in_child.hpp"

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

// `checked` passes when `failure` is empty, else fails with that message.
void expect_outcome(const Status& checked, const std::string& failure, std::string_view what) {
    if (failure.empty()) {
        EXPECT_TRUE(checked) << what << "\n" << checked.error().message();
    } else {
        ASSERT_FALSE(checked) << what;
        EXPECT_EQ(checked.error().message(), failure) << what;
    }
}

TEST(KubeconfigFiles, ServersPointAtTheKubeHost) {
    struct Case {
        std::string server;
        std::string kube_host;
        std::string expected;  // the server, or why it is refused
    } cases[] = {
        // The host goes, the rest stays: port, path, query, fragment.
        {"https://10.0.0.1:6443/base/path", "k8s.host", "https://k8s.host:6443/base/path"},
        {"https://10.0.0.1/base/path", "k8s.host", "https://k8s.host/base/path"},
        {"https://10.0.0.1", "k8s.host", "https://k8s.host"},
        {"http://10.0.0.1:80?x=1:2#y:z", "k8s.host", "http://k8s.host:80?x=1:2#y:z"},
        {"https://10.0.0.1#frag@evil:1", "k8s.host", "https://k8s.host#frag@evil:1"},
        {"HTTPS://h:", "k8s.host", "HTTPS://k8s.host:"},
        {"https://:6443/", "k8s.host", "https://k8s.host:6443/"},
        // IPv6 on either side.
        {"https://[fd00::1]:6443", "10.0.0.5", "https://10.0.0.5:6443"},
        {"https://[fd00::1]/api", "10.0.0.5", "https://10.0.0.5/api"},
        {"https://10.0.0.1:6443", "::1", "https://[::1]:6443"},
        {"https://[fd00::1]:6443", "fd00::2", "https://[fd00::2]:6443"},
        {"https://10.0.0.1:6443", "[::1]", "https://[::1]:6443"},
        // User information would keep a host of the remote's choosing.
        {"https://x:@other-host:443", "k8s.host", "has a server with user information"},
        {"https://user@10.0.0.1", "k8s.host", "has a server with user information"},
        {"https://a@b@c:1/p", "k8s.host", "has a server with user information"},
        // Without a scheme kubectl puts its own in front and calls the host as written.
        {"10.0.0.1:6443", "k8s.host", "has a server without a scheme"},
        {"other-host", "k8s.host", "has a server without a scheme"},
        {"", "k8s.host", "has a server without a scheme"},
        {"://x:1", "k8s.host", "has a server without a scheme"},
        {"1http://x:1", "k8s.host", "has a server without a scheme"},
        {"ht tp://x:1", "k8s.host", "has a server without a scheme"},
        {"/path://x", "k8s.host", "has a server without a scheme"},
        // What no URL parser reads as a host and a port.
        {"https://[fd00::1:6443", "k8s.host", "has a server with an invalid host"},
        {"https://[fd00::1]x:6443", "k8s.host", "has a server with an invalid port"},
        {"https://h:64a3/", "k8s.host", "has a server with an invalid port"},
        {"https://h:1:2", "k8s.host", "has a server with an invalid port"},
    };
    for (const auto& c : cases) {
        auto server = point_server_at(c.server, c.kube_host);
        EXPECT_EQ(server ? *server : server.error().message(), c.expected)
            << c.server << " at " << c.kube_host;
    }
}

TEST(KubeconfigFiles, AServerThatCannotBePointedRefusesTheDocumentByItsEntry) {
    KubeConfig document;
    document.clusters.push_back({"good", {"https://1.2.3.4:6443", std::nullopt, {}}});
    document.clusters.push_back({"bad", {"https://x:@other-host:443", std::nullopt, {}}});
    auto renamed = rename_kubeconfig_entries(document, "alpha", "k8s.host");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message(),
              "Refusing remote kubeconfig: cluster 'bad' has a server with user information");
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
preferences: {colors: true, extensions: [{name: p, extension: {a: 1}}]}
extensions: [{name: e, extension: {b: 2}}]
kept: yes
)");
    KubeConfig renamed = *rename_kubeconfig_entries(document, "alpha", "h");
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
    // The control node's top level stays there: merged, it would take the user's place.
    ASSERT_EQ(document.extra.size(), 3u);
    EXPECT_TRUE(renamed.extra.empty());
}

// Every entry of a list takes the one name, so a list may hold one entry at most; the refusal
// names the list and quotes nothing of the document.
TEST(KubeconfigFiles, ARemoteDocumentHoldsOneEntryOfEachAtMost) {
    struct Case {
        std::string text;
        std::string refusal;  // empty when the document passes
    } cases[] = {
        {"users: [{name: a, user: {token: s3cr3t-1}}, {name: b, user: {token: s3cr3t-2}}]",
         "it holds 2 users"},
        {"users: [{name: a, user: {token: s3cr3t-1}}, {name: a, user: {token: s3cr3t-1}}]",
         "it holds 2 users"},
        {"clusters: [{name: a, cluster: {server: 'https://s3cr3t-1'}},"
         " {name: b, cluster: {server: 'https://s3cr3t-2'}}]",
         "it holds 2 clusters"},
        {"contexts: [{name: a, context: {cluster: c, user: s3cr3t-1}},"
         " {name: b, context: {cluster: c, user: u}}, {name: a, context: {cluster: c, user: u}}]",
         "it holds 3 contexts"},
        // The first of clusters, contexts and users that holds more than one.
        {"users: [{name: a, user: {}}, {name: b, user: {}}]\n"
         "contexts: [{name: a, context: {cluster: c, user: u}}, {name: b, context: {cluster: c, "
         "user: u}}]",
         "it holds 2 contexts"},
        {"clusters: [{name: a, cluster: {server: s}}]\ncontexts: [{name: a, context: {cluster: "
         "a, user: a}}]\nusers: [{name: a, user: {token: s3cr3t-1}}]",
         ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto document = parse_kubeconfig(c.text);
        ASSERT_TRUE(document) << c.text << document.error().chain_text();
        expect_outcome(refuse_repeated_entries(*document),
                       c.refusal.empty() ? ""
                                         : "Refusing remote kubeconfig: " + c.refusal +
                                               "; one of each can be merged",
                       c.text);
    }
}

// What kubectl printed for the merge is written only when it holds every entry of the user's
// file and of the fetched document, by name, and a context by the current context's name.
TEST(KubeconfigFiles, TheMergeMustKeepEveryEntry) {
    const std::string added = R"(
clusters: [{name: "quelmar:a", cluster: {server: "https://h"}}]
contexts: [{name: "quelmar:a", context: {cluster: "quelmar:a", user: "quelmar:a"}}]
users: [{name: "quelmar:a", user: {token: t}}]
current-context: "quelmar:a"
)";
    const std::string existing = R"(
clusters: [{name: mine, cluster: {server: "https://m"}}]
contexts: [{name: mine, context: {cluster: mine, user: me}}]
users: [{name: me, user: {token: t}}]
current-context: mine
)";
    // Both, in kubectl's order.
    const std::string both = R"(
clusters: [{name: mine, cluster: {server: "https://m"}},
           {name: "quelmar:a", cluster: {server: "https://h"}}]
contexts: [{name: mine, context: {cluster: mine, user: me}},
           {name: "quelmar:a", context: {cluster: "quelmar:a", user: "quelmar:a"}}]
users: [{name: me, user: {token: t}}, {name: "quelmar:a", user: {token: t}}]
current-context: "quelmar:a"
)";
    auto without = [&](std::string_view entry) {
        std::string text = both;
        text.erase(text.find(entry), entry.size());
        return text;
    };
    const std::string left = "; the kubeconfig was left as it was";
    struct Case {
        std::string merged;
        std::optional<std::string> existing;
        std::string failure;  // empty when the merge may be written
    } cases[] = {
        {both, existing, ""},
        {added, std::nullopt, ""},
        // A file named in part: the user's entries are gone.
        {added, existing, "kubectl's merge lost the cluster 'mine' of your kubeconfig" + left},
        {without("{name: me, user: {token: t}}, "), existing,
         "kubectl's merge lost the user 'me' of your kubeconfig" + left},
        {without("{name: mine, context: {cluster: mine, user: me}},"), existing,
         "kubectl's merge lost the context 'mine' of your kubeconfig" + left},
        // Another file read in place of the fetched one.
        {existing, existing,
         "kubectl's merge lost the cluster 'quelmar:a' of the fetched kubeconfig" + left},
        {without(", {name: \"quelmar:a\", user: {token: t}}"), existing,
         "kubectl's merge lost the user 'quelmar:a' of the fetched kubeconfig" + left},
    };
    for (auto& c : cases) {
        KubeConfig merged = *parse_kubeconfig(c.merged);
        std::optional<KubeConfig> local;
        if (c.existing) {
            local = *parse_kubeconfig(*c.existing);
        }
        expect_outcome(check_merged_kubeconfig(merged, local, *parse_kubeconfig(added)), c.failure,
                       c.merged);
    }
    // The current context names a context that is there.
    KubeConfig merged = *parse_kubeconfig(both);
    merged.current_context = "mine";
    EXPECT_TRUE(check_merged_kubeconfig(merged, std::nullopt, KubeConfig{}));
    merged.current_context = "other";
    auto checked = check_merged_kubeconfig(merged, std::nullopt, KubeConfig{});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(),
              "The merged kubeconfig has no context 'other' to make current" + left);
}

// kubectl splits KUBECONFIG at every ':': neither the kubeconfig nor the folder of the
// private copies may have one in its path.
TEST(KubeconfigFiles, PathsWithAColonAreRefused) {
    struct Case {
        std::string path;
        std::optional<std::string> tmpdir;
        std::string refusal;  // empty when both may be handed to kubectl
    } cases[] = {
        {"/home/u/.kube/config", "/tmp/x", ""},
        {"/home/u/.kube/config", std::nullopt, ""},
        {"config", "", ""},
        {"/x/ho:me/.kube/config", "/tmp",
         "Cannot update kubeconfig: the kubeconfig path /x/ho:me/.kube/config holds a ':', "
         "which kubectl reads as a list separator"},
        {"/home/u/.kube/config", "/tmp/x:y",
         "Cannot update kubeconfig: the temporary folder (TMPDIR) /tmp/x:y holds a ':', which "
         "kubectl reads as a list separator"},
    };
    for (const auto& c : cases) {
        ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        expect_outcome(refuse_paths_with_list_separator(c.path), c.refusal, c.path);
    }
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

// A remote entry holds inline credentials, the server and how to check it, and nothing else:
// what kubectl would run or read on this machine is refused by name, any other key as not
// allowed, through tags and quoting, in document order.
TEST(KubeconfigFiles, ARemoteDocumentHoldsOnlyAllowedKeys) {
    struct Case {
        std::string text;
        std::string refusal;  // empty when the document passes
    } cases[] = {
        {"users: [{name: x, user: {exec: {command: /bin/true}}}]",
         "user 'x' names a local program (exec)"},
        {"users: [{name: x, user: {auth-provider: {name: oidc}}}]",
         "user 'x' names an authentication plugin (auth-provider)"},
        {"users: [{name: x, user: {tokenFile: /etc/passwd}}]",
         "user 'x' names a local file (tokenFile)"},
        {"users: [{name: x, user: {client-certificate: /a}}]",
         "user 'x' names a local file (client-certificate)"},
        {"users: [{name: x, user: {client-key: /a}}]", "user 'x' names a local file (client-key)"},
        {"clusters: [{name: c, cluster: {server: s, certificate-authority: /a}}]",
         "cluster 'c' names a local file (certificate-authority)"},
        {"clusters: [{name: c, cluster: {server: s, proxy-url: 'http://h:1'}}]",
         "cluster 'c' has a key that is not allowed (proxy-url)"},
        {"contexts: [{name: k, context: {cluster: c, user: u, namespace: n, x: 1}}]",
         "context 'k' has a key that is not allowed (x)"},
        {"users: [{name: x, user: !t {!!str \"exec\": {}}}]",
         "user 'x' names a local program (exec)"},
        {"users: [{name: x, user: {!!binary \"ZXhlYw==\": {}}}]",
         "user 'x' has a key that is not allowed (ZXhlYw==)"},
        {"users: [{name: x, user: {<<: {token: t}}}]",
         "user 'x' has a key that is not allowed (<<)"},
        {"users: [{name: x, user: {Exec: {}}}]", "user 'x' has a key that is not allowed (Exec)"},
        {"users: [{name: x, user: {1: a}}]", "user 'x' has a key that is not a text"},
        // Names the remote chose are quoted in part, whatever their size.
        {"users: [{name: " + std::string(300, 'n') + ", user: {" + std::string(1000, 'k') +
             ": 1}}]",
         "user '" + std::string(256, 'n') +
             "... [name cut at 256 bytes]' has a key that is not "
             "allowed (" +
             std::string(256, 'k') + "... [name cut at 256 bytes])"},
        {"users: [{name: ok, user: {token: t}}, {name: y, user: {token: t, client-key: ~}}]",
         "user 'y' names a local file (client-key)"},
        {"clusters: [{name: c, cluster: {server: s, certificate-authority-data: QUJD,\n"
         "  tls-server-name: n, insecure-skip-tls-verify: true, disable-compression: true,\n"
         "  extensions: [{name: e, extension: {exec: 1}}]}}]\n"
         "contexts: [{name: k, context: {cluster: c, user: u, namespace: n, extensions: []}}]\n"
         "users: [{name: x, user: {client-certificate-data: QUJD, client-key-data: QUJD,\n"
         "  token: t, username: u, password: p, as: a, as-uid: i, as-groups: [g],\n"
         "  as-user-extra: {k: [v]}, extensions: []}}, {name: z, user: t}]",
         ""},
    };
    for (const auto& c : cases) {
        auto document = parse_kubeconfig(c.text);
        ASSERT_TRUE(document) << c.text << document.error().chain_text();
        expect_outcome(refuse_unlisted_keys(*document),
                       c.refusal.empty() ? "" : "Refusing remote kubeconfig: " + c.refusal, c.text);
    }
}

// A scratch folder, removed with all it holds.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::filesystem::perms permissions(const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions();
}

TEST(KubeconfigFiles, OneLockPerKubeconfigAndPrivateFolders) {
    ScratchDir scratch("qcli-lock-test");
    std::filesystem::path config = scratch.path() / "a" / "b" / "config";
    std::filesystem::path lock_file = config.string() + ".lock";
    mode_t old_mask = ::umask(0);
    {
        auto lock = KubeconfigLock::acquire(config.string());
        ::umask(old_mask);
        ASSERT_TRUE(lock) << lock.error().chain_text();
        EXPECT_TRUE(std::filesystem::exists(lock_file));
        for (const auto& folder : {config.parent_path(), config.parent_path().parent_path()}) {
            EXPECT_EQ(permissions(folder), std::filesystem::perms::owner_all) << folder;
        }
        auto second = KubeconfigLock::acquire(config.string());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message(),
                  "Kubeconfig is locked: " + lock_file.string() +
                      " exists (remove it if no other update is running)");
        EXPECT_TRUE(std::filesystem::exists(lock_file));
        // Moving the lock hands it over; only the last owner removes it.
        KubeconfigLock moved(std::move(*lock));
        lock = std::unexpected(Error("moved"));
        EXPECT_TRUE(std::filesystem::exists(lock_file));
    }
    EXPECT_FALSE(std::filesystem::exists(lock_file));
    EXPECT_TRUE(KubeconfigLock::acquire(config.string()));
    // A folder that the write makes is private too.
    ::umask(0);
    std::filesystem::path other = scratch.path() / "c" / "config";
    auto written = write_kubeconfig(*find_user_file(other.string()), KubeConfig{}, std::nullopt);
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().chain_text();
    EXPECT_EQ(permissions(other.parent_path()), std::filesystem::perms::owner_all);
}

// The lock's errors say what stood in the way, and a lock once let go is never removed
// again: not even by the signal path, after another update has made its own.
TEST(KubeconfigFiles, TheLocksErrorsSayWhyAndItsRemovalIsOneStep) {
    ScratchDir scratch("qcli-lock-errors");
    std::filesystem::path file = scratch.path() / "file";
    std::ofstream(file) << "not a folder";
    struct Case {
        std::filesystem::path config;
        std::string message;
    } cases[] = {
        {file / "config", "Failed to create lock file " + (file / "config.lock").string() +
                              ": Not a directory (os error 20)"},
        {file / "sub" / "config", "Failed to create kubeconfig directory " +
                                      (file / "sub").string() + ": Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        auto lock = KubeconfigLock::acquire(c.config.string());
        ASSERT_FALSE(lock) << c.config;
        EXPECT_EQ(lock.error().message(), c.message);
    }

    std::filesystem::path config = scratch.path() / "config";
    std::filesystem::path lock_file = config.string() + ".lock";
    auto run = in_child([&] {
        { auto lock = KubeconfigLock::acquire(config.string()); }
        std::ofstream(lock_file) << "another update's";
        run_signal_cleanups();
        report(std::filesystem::exists(lock_file) ? "kept" : "removed");
        ::_exit(0);
    });
    EXPECT_EQ(run.out, "kept");
}

// kubectl writes an empty list as null and reads it back as empty: so does the reading of
// the user's own file.
TEST(KubeconfigFiles, TheLocalFileReadsNullListsAsKubectlDoes) {
    ScratchDir scratch("qcli-local-test");
    std::filesystem::path config = scratch.path() / "config";
    std::ofstream(config) << "apiVersion: v1\nclusters:\n- cluster: {server: 'https://1.2.3.4'}\n"
                             "  name: foo\ncontexts: null\nusers: ~\nkind: Config\n";
    auto local = read_local_kubeconfig(*find_user_file(config.string()));
    ASSERT_TRUE(local) << local.error().chain_text();
    ASSERT_TRUE(local->has_value());
    EXPECT_EQ((*local)->clusters.at(0).name, "foo");
    EXPECT_TRUE((*local)->contexts.empty() && (*local)->users.empty());
}

// A bind-mounted kubeconfig that cannot be written: its error says why, and that the file was
// left as it was (a full disk; no copy of its old contents could be made first; no file named,
// as an empty KUBECONFIG names none), or, where it no longer reads as it did (a disk that stops
// taking writes), that it is damaged and which file holds what it held: its backup, else a
// private copy under TMPDIR.
TEST(KubeconfigFiles, AFailedWriteSaysWhatBecameOfTheFile) {
    ScratchDir scratch("qcli-full-disk");
    std::string disk = (scratch.path() / "disk").string();
    std::string config = (scratch.path() / "config").string();
    std::string tmp = (scratch.path() / "tmp").string();
    std::string backup = (scratch.path() / "config.backup").string();
    std::filesystem::create_directory(disk);
    std::filesystem::create_directory(tmp);
    const std::string old_text(1000, 'o');
    std::ofstream(backup) << old_text;
    const std::string enospc = "No space left on device (os error 28)";
    const std::string eio = "Input/output error (os error 5)";
    const std::string not_restored =
        eio + ", and its old contents could not be written back (" + eio + "). ";
    struct Case {
        const char* what;
        std::string named;
        bool ftruncate_fails;
        std::optional<std::string> backup;
        std::string tmpdir;
        std::optional<std::string> kubeconfig;  // the KUBECONFIG of a file named by none
        std::string message;                    // a private copy's random name as XXXXXX
    } cases[] = {
        {"a full disk",
         config,
         false,
         backup,
         tmp,
         {},
         "Failed to write kubeconfig: " + enospc + "; " + config + " was left as it was"},
        {"damaged, a backup",
         config,
         true,
         backup,
         tmp,
         {},
         "Failed to write kubeconfig: " + not_restored + config + " is damaged; its backup is " +
             backup},
        {"damaged, no backup",
         config,
         true,
         std::nullopt,
         tmp,
         {},
         "Failed to write kubeconfig: " + not_restored + config +
             " is damaged; its old contents are kept in " + tmp + "/qcli-XXXXXX/config"},
        {"no copy",
         config,
         true,
         std::nullopt,
         tmp + "/missing",
         {},
         "Failed to write kubeconfig: a file that is a mount point of its own is written in "
         "place, and no copy of its contents could be made in " +
             tmp + "/missing first: No such file or directory (os error 2); " + config +
             " was left as it was"},
        {"KUBECONFIG empty", "", false, std::nullopt, tmp, "",
         "Failed to write kubeconfig: No such file or directory (os error 2); KUBECONFIG is "
         "empty, so no file was written"},
        {"KUBECONFIG's first path empty", "", false, std::nullopt, tmp, ":" + config,
         "Failed to write kubeconfig: No such file or directory (os error 2); the first path of "
         "KUBECONFIG is empty, so no file was written"},
    };
    KubeConfig document;
    document.users.push_back({"u", YamlValue::text(std::string(13000, 't'))});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(config).close();
        auto run = in_child([&] {
            std::string mounted = mount_full_disk_file(disk, disk + "/host", config, old_text, 0,
                                                       c.ftruncate_fails ? 20 * 1024 : 0);
            if (!mounted.empty()) {
                report("skip: " + mounted);
                ::_exit(0);
            }
            ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
            if (c.kubeconfig) {
                ::setenv("KUBECONFIG", c.kubeconfig->c_str(), 1);
            }
            g_ftruncate_fails = c.ftruncate_fails;
            auto written = write_kubeconfig(*find_user_file(c.named), document, c.backup);
            g_ftruncate_fails = false;
            std::string message = written ? "written" : written.error().message();
            // The private copy holds what the file held.
            std::size_t copy = message.find(tmp + "/qcli-");
            if (copy != std::string::npos) {
                std::ifstream kept(message.substr(copy));
                std::string held(std::istreambuf_iterator<char>(kept), {});
                message.replace(copy + tmp.size() + 6, 6, "XXXXXX");
                message += held == old_text ? "" : " (the copy differs)";
            }
            report(message);
            ::_exit(0);
        });
        if (run.out.starts_with("skip")) {
            GTEST_SKIP() << "no private mount namespace or tmpfs here (" << run.out << ")";
        }
        EXPECT_EQ(run.out, c.message);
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
    UserFile config = *find_user_file((dir / "config").string());
    auto first = backup_kubeconfig(config, when);
    auto second = backup_kubeconfig(config, when);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, (dir / "config.backup.20261213_192512").string());
    EXPECT_EQ(*second, *first + ".1");
    auto missing = backup_kubeconfig(config, when);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Failed to create backup");
}

}  // namespace
}  // namespace qcli
