#include "commands/k8s/kubeconfig_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include "commands/k8s/kubeconfig_credentials.hpp"
#include "commands/shared/ssh_client.hpp"
#include "core/ascii.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/signal_cleanup.hpp"
#include "core/text_cut.hpp"
#include "core/utf8_repair.hpp"

namespace qcli {

static_assert(kMaxKubeconfigBytes == kMaxCapturedOutputBytes,
              "what is written for kubectl is what may be read back from it");

namespace {

// An environment value that is valid UTF-8, or nothing.
std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

// What of a child's error output a message quotes: a few screens of it tell what went
// wrong; more would only be the other end's text filling the terminal as if it were ours.
constexpr std::size_t kMaxQuotedErrorOutputBytes = 4096;

std::string error_output(std::string_view err) {
    return to_utf8_lossy(cut_text(err, kMaxQuotedErrorOutputBytes, "error output"));
}

// The same for a child that read kubeconfig documents: masked as far as it is quoted, so
// that no part of a credential is left at the cut, and no further: the masking's cost grows
// with the text and the credentials, and kubectl may write megabytes.
std::string error_output(std::string_view err, const KnownCredentials& credentials) {
    return error_output(credentials.masked(err, kMaxQuotedErrorOutputBytes));
}

// The end of a run whose output passed the bound, in the words of the run's own failure.
std::string output_limit_text(std::string_view program) {
    return fmt::format("{} wrote more than {} MiB", program, kMaxCapturedOutputBytes >> 20);
}

// The folder and every missing one above it, each made readable by the user only: they hold
// credentials.
Status create_private_directories(const std::filesystem::path& directory) {
    struct stat info {};
    if (directory.empty() || ::stat(directory.c_str(), &info) == 0) {
        return ok();
    }
    std::filesystem::path parent = directory.parent_path();
    if (parent != directory) {
        QCLI_TRY_STATUS(create_private_directories(parent));
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(fmt::format("{}: {}", directory.string(), os_error_text(errno)));
    }
    return ok();
}

Status create_kubeconfig_directory(const std::string& path) {
    return context(create_private_directories(std::filesystem::path(path).parent_path()),
                   "Failed to create kubeconfig directory");
}

// A value with the tags that kubectl reads through taken off.
const YamlValue& untagged(const YamlValue& value) {
    const YamlValue* inner = &value;
    while (inner->kind() == YamlValue::Kind::Tagged) {
        inner = inner->as_tagged().value.get();
    }
    return *inner;
}

bool is_scheme(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text.front())) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
    });
}

// What a remote kubeconfig may hold: credentials written out in full, where the server is
// and how to check it. Everything else is refused, so that a key kubectl comes to know later
// is refused too until it is looked at.
constexpr std::string_view kRemoteClusterKeys[] = {"server",
                                                   "certificate-authority-data",
                                                   "tls-server-name",
                                                   "insecure-skip-tls-verify",
                                                   "disable-compression",
                                                   "extensions"};
constexpr std::string_view kRemoteContextKeys[] = {"cluster", "user", "namespace", "extensions"};
constexpr std::string_view kRemoteUserKeys[] = {
    "token", "username", "password",  "client-certificate-data", "client-key-data",
    "as",    "as-uid",   "as-groups", "as-user-extra",           "extensions"};

// The keys whose danger has a name: kubectl would run a program or read a file here.
constexpr std::pair<std::string_view, std::string_view> kLocalReferences[] = {
    {"exec", "a local program"},    {"auth-provider", "an authentication plugin"},
    {"tokenFile", "a local file"},  {"client-certificate", "a local file"},
    {"client-key", "a local file"}, {"certificate-authority", "a local file"},
};

// An entry's or a key's name as a refusal quotes it: the remote chose it, and a name of
// megabytes would otherwise fill the terminal.
constexpr std::size_t kMaxQuotedNameBytes = 256;

std::string quoted_name(std::string_view name) {
    return cut_text(name, kMaxQuotedNameBytes, "name");
}

std::unexpected<Error> refusal(std::string_view entry_kind, std::string_view entry_name,
                               std::string_view why) {
    return fail(fmt::format("Refusing remote kubeconfig: {} '{}' {}", entry_kind,
                            quoted_name(entry_name), why));
}

// Nothing for a listed key, else the refusal of the document.
template <std::size_t N>
Status refuse_unlisted_key(std::string_view entry_kind, std::string_view entry_name,
                           std::string_view key, const std::string_view (&allowed)[N]) {
    if (std::find(std::begin(allowed), std::end(allowed), key) != std::end(allowed)) {
        return ok();
    }
    for (const auto& [refused, what] : kLocalReferences) {
        if (key == refused) {
            return refusal(entry_kind, entry_name, fmt::format("names {} ({})", what, key));
        }
    }
    return refusal(entry_kind, entry_name,
                   fmt::format("has a key that is not allowed ({})", quoted_name(key)));
}

// A context name that no document holds: 128 random bits.
std::string unmatched_context_name() {
    std::random_device random;
    std::string name = "qcli-no-context-";
    for (int i = 0; i < 4; ++i) {
        name += fmt::format("{:08x}", random());
    }
    return name;
}

// kubectl splits KUBECONFIG at every ':' and reads each part as a file of its own.
Status refuse_list_separator(std::string_view path, std::string_view what) {
    if (path.find(':') == std::string_view::npos) {
        return ok();
    }
    return fail(fmt::format(
        "Cannot update kubeconfig: {} {} holds a ':', which kubectl reads as a list separator",
        what, path));
}

// `kubectl config view --raw` over `files` and no other: one file named with --kubeconfig
// (KUBECONFIG taken out of its environment, so that nothing reads the user's list), several
// as the KUBECONFIG list. No kuberc preferences (which can add flags such as --flatten), no
// file that an entry names is read (--raw without --flatten), and no plugin runs. A context
// that no file holds is named, as the printed document does not depend on it: a kubectl that
// picks its own version by asking the current context's server (a version dispatcher) would
// otherwise connect there, running that context's credential plugin, before the document has
// been looked at.
Result<ChildCommand> kubectl_config_view(const std::vector<std::string>& files, bool json) {
    ChildCommand command;
    command.argv = {"kubectl", "config", "view", "--raw", "--context", unmatched_context_name()};
    if (json) {
        command.argv.insert(command.argv.end(), {"-o", "json"});
    }
    command.stdin_mode = ChildStdin::Null;
    command.env = {{"KUBERC", "off"}, {"KUBECTL_KUBERC", "false"}};
    if (files.size() == 1) {
        command.argv.push_back("--kubeconfig=" + files.front());
        command.unset_env = {"KUBECONFIG"};
        return command;
    }
    std::string list;
    for (const std::string& file : files) {
        QCLI_TRY_STATUS(refuse_list_separator(file, "the path"));
        list += list.empty() ? file : ":" + file;
    }
    command.env.emplace_back("KUBECONFIG", std::move(list));
    return command;
}

}  // namespace

Result<std::string> point_server_at(std::string_view server, std::string_view kube_host) {
    std::size_t separator = server.find("://");
    if (separator == std::string_view::npos || !is_scheme(server.substr(0, separator))) {
        return fail("has a server without a scheme");
    }
    std::string_view scheme = server.substr(0, separator);
    std::string_view rest = server.substr(separator + 3);
    // The authority ends where a URL parser ends it; the path, query and fragment stay.
    std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = rest.substr(authority_end);
    if (authority.find('@') != std::string_view::npos) {
        return fail("has a server with user information");
    }
    std::string_view port;
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return fail("has a server with an invalid host");
        }
        port = authority.substr(close + 1);
    } else {
        port = authority.substr(std::min(authority.find(':'), authority.size()));
    }
    if (!port.empty() &&
        (port.front() != ':' ||
         !std::all_of(port.begin() + 1, port.end(), [](char c) { return is_ascii_digit(c); }))) {
        return fail("has a server with an invalid port");
    }
    bool bracketed = kube_host.find(':') != std::string_view::npos && !kube_host.starts_with('[');
    return fmt::format("{}://{}{}{}{}{}", scheme, bracketed ? "[" : "", kube_host,
                       bracketed ? "]" : "", port, tail);
}

std::string kubeconfig_context_name(std::string_view cluster_name) {
    return fmt::format("quelmar:{}", cluster_name);
}

namespace {

// A kubeconfig text where kubectl alone reads it: readable by the user only, in a folder of
// its own.
Result<PrivateTempFile> private_kubeconfig_copy(std::string_view text) {
    PrivateTempFile copy = QCLI_TRY(
        context(PrivateTempFile::create(temporary_directory(),
                                        fmt::format("qcli-kubeconfig-{}.yaml", ::getpid())),
                "Failed to write temporary kubeconfig"));
    QCLI_TRY_STATUS(context(copy.write(text), "Failed to write temporary kubeconfig"));
    return copy;
}

// What kubectl_config_view prints; a failure of kubectl is told after `failure`, its error
// output with the credentials of the documents it read masked.
Result<std::string> run_kubectl_config_view(const std::vector<std::string>& files, bool json,
                                            std::string_view failure,
                                            const KnownCredentials& credentials) {
    ChildCommand command = QCLI_TRY(kubectl_config_view(files, json));
    ChildOutput output = QCLI_TRY(context(run_captured(command, kMaxCapturedOutputBytes),
                                          "Failed to execute kubectl. Is kubectl installed?"));
    if (output.over_limit) {
        return fail(fmt::format("{}: {}", failure, output_limit_text("kubectl")));
    }
    if (!output.status.success()) {
        return fail(fmt::format("{}: {}", failure, error_output(output.err, credentials)));
    }
    return std::move(output.out);
}

// The fetched text as kubectl reads it. Its reading, not the text, is what goes on: tags,
// merge keys, aliases and escapes are spelt out in it the way kubectl takes them, and it
// holds no key that kubectl does not know. `ours` is our own reading of the same text.
Result<KubeConfig> read_remote_with_kubectl(std::string_view text, const KubeConfig& ours) {
    KnownCredentials credentials;
    credentials.add(ours);
    PrivateTempFile copy = QCLI_TRY(private_kubeconfig_copy(text));
    std::string out = QCLI_TRY(run_kubectl_config_view(
        {copy.path()}, true, "kubectl could not read the remote kubeconfig", credentials));
    return context(parse_kubeconfig(out, NullLists::AsEmpty),
                   "Failed to parse remote kubeconfig from kubectl");
}

// The refusal of a list of the fetched document that holds more than one entry: the rename
// gives each the same name, and kubectl refuses a file that holds a name twice, quoting the
// entries whole (credentials too).
Status refuse_more_than_one(std::size_t count, std::string_view list) {
    if (count <= 1) {
        return ok();
    }
    return fail(fmt::format("Refusing remote kubeconfig: it holds {} {}; one of each can be merged",
                            count, list));
}

// The name of an entry that `merged` lacks, from `entries`, or nothing.
template <typename Entry>
std::optional<std::string> first_missing(const std::vector<Entry>& entries,
                                         const std::vector<Entry>& merged) {
    for (const Entry& entry : entries) {
        if (std::none_of(merged.begin(), merged.end(),
                         [&](const Entry& kept) { return kept.name == entry.name; })) {
            return entry.name;
        }
    }
    return std::nullopt;
}

// The entries of `expected` that `merged` lacks, in words: "the cluster 'x' of {whose}".
std::optional<std::string> lost_entry(const KubeConfig& expected, const KubeConfig& merged,
                                      std::string_view whose) {
    std::pair<std::string_view, std::optional<std::string>> lists[] = {
        {"cluster", first_missing(expected.clusters, merged.clusters)},
        {"context", first_missing(expected.contexts, merged.contexts)},
        {"user", first_missing(expected.users, merged.users)},
    };
    for (const auto& [kind, name] : lists) {
        if (name) {
            return fmt::format("the {} '{}' of {}", kind, quoted_name(*name), whose);
        }
    }
    return std::nullopt;
}

}  // namespace

Status refuse_paths_with_list_separator(const std::string& path) {
    QCLI_TRY_STATUS(refuse_list_separator(path, "the kubeconfig path"));
    return refuse_list_separator(temporary_directory(), "the temporary folder (TMPDIR)");
}

Result<std::string> kubeconfig_path() {
    if (auto list = environment_text("KUBECONFIG")) {
        return list->substr(0, list->find(':'));
    }
    auto home = environment_text("HOME");
    if (!home) {
        return fail("HOME environment variable not set");
    }
    return (std::filesystem::path(*home) / ".kube" / "config").string();
}

Result<KubeConfig> fetch_remote_kubeconfig(const std::string& kube_host,
                                           const std::optional<std::string>& identity) {
    ChildCommand command;
    command.argv = kubeconfig_fetch_argv(kube_host, identity);
    command.stdin_mode = ChildStdin::Null;
    ChildOutput output = QCLI_TRY(
        context(run_captured(command, kMaxCapturedOutputBytes), "Failed to execute SSH command"));
    if (output.over_limit) {
        return fail(
            fmt::format("Failed to fetch kubeconfig via SSH: {}", output_limit_text("ssh")));
    }
    if (!output.status.success()) {
        return fail(
            fmt::format("Failed to fetch kubeconfig via SSH: {}", error_output(output.err)));
    }
    // Our own reading and its refusals first: its bounds on aliases and size keep kubectl from
    // being fed a document that expands without end, and no kubectl is handed a document that
    // we refuse already (kubectl drops the keys it does not know; they are refused all the
    // same).
    KubeConfig ours = QCLI_TRY(
        context(parse_kubeconfig(output.out), "Failed to parse remote kubeconfig as YAML"));
    QCLI_TRY_STATUS(refuse_unlisted_keys(ours));
    QCLI_TRY_STATUS(refuse_repeated_entries(ours));
    KubeConfig as_kubectl_reads_it = QCLI_TRY(read_remote_with_kubectl(output.out, ours));
    QCLI_TRY_STATUS(refuse_unlisted_keys(as_kubectl_reads_it));
    QCLI_TRY_STATUS(refuse_repeated_entries(as_kubectl_reads_it));
    return as_kubectl_reads_it;
}

Status refuse_repeated_entries(const KubeConfig& document) {
    QCLI_TRY_STATUS(refuse_more_than_one(document.clusters.size(), "clusters"));
    QCLI_TRY_STATUS(refuse_more_than_one(document.contexts.size(), "contexts"));
    return refuse_more_than_one(document.users.size(), "users");
}

Status refuse_unlisted_keys(const KubeConfig& document) {
    for (const ClusterEntry& entry : document.clusters) {
        for (const auto& [key, value] : entry.cluster.extra) {
            QCLI_TRY_STATUS(refuse_unlisted_key("cluster", entry.name, key, kRemoteClusterKeys));
        }
    }
    for (const ContextEntry& entry : document.contexts) {
        for (const auto& [key, value] : entry.context.extra) {
            QCLI_TRY_STATUS(refuse_unlisted_key("context", entry.name, key, kRemoteContextKeys));
        }
    }
    for (const UserEntry& entry : document.users) {
        const YamlValue& user = untagged(entry.user);
        if (user.kind() != YamlValue::Kind::Mapping) {
            continue;
        }
        for (const auto& [key, value] : user.as_mapping()) {
            const YamlValue& name = untagged(key);
            if (name.kind() != YamlValue::Kind::Text) {
                return refusal("user", entry.name, "has a key that is not a text");
            }
            QCLI_TRY_STATUS(
                refuse_unlisted_key("user", entry.name, name.as_text(), kRemoteUserKeys));
        }
    }
    return ok();
}

Result<KubeConfig> rename_kubeconfig_entries(KubeConfig document, std::string_view cluster_name,
                                             std::string_view kube_host) {
    std::string name = kubeconfig_context_name(cluster_name);
    for (ClusterEntry& entry : document.clusters) {
        auto server = point_server_at(entry.cluster.server, kube_host);
        if (!server) {
            return refusal("cluster", entry.name, server.error().message());
        }
        entry.name = name;
        entry.cluster.server = std::move(*server);
    }
    for (ContextEntry& entry : document.contexts) {
        entry.name = name;
        entry.context.cluster = name;
        entry.context.user = name;
    }
    for (UserEntry& entry : document.users) {
        entry.name = name;
    }
    document.current_context = name;
    // Its preferences, extensions and whatever else stands beside the lists are the control
    // node's own: kubectl's merge would put them in place of the user's.
    document.extra.clear();
    return document;
}

Result<KubeconfigLock> KubeconfigLock::acquire(const std::string& path) {
    if (path.empty()) {
        return KubeconfigLock(UserFile{}, 0);
    }
    // Refused before a folder or the lock is made through a link that another user planted.
    UserFile file = QCLI_TRY(find_user_file(path));
    QCLI_TRY_STATUS(refuse_another_users_file(file));
    // Said whole: the reason is what tells the user what to mend.
    if (auto made = create_private_directories(std::filesystem::path(path).parent_path()); !made) {
        return fail(
            fmt::format("Failed to create kubeconfig directory {}", made.error().message()));
    }
    std::string lock_path = path + ".lock";
    // Made and registered as one step: a signal in between would leave a stale lock behind.
    int open_error = 0;
    int token = add_signal_cleanup_if(
        [&] {
            UniqueFd fd(::open(lock_path.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            open_error = fd.get() < 0 ? errno : 0;
            return fd.get() >= 0;
        },
        [lock_path] { ::unlink(lock_path.c_str()); });
    if (token == 0) {
        if (open_error == EEXIST) {
            return fail(fmt::format(
                "Kubeconfig is locked: {} exists (remove it if no other update is running)",
                lock_path));
        }
        return fail(
            fmt::format("Failed to create lock file {}: {}", lock_path, os_error_text(open_error)));
    }
    return KubeconfigLock(std::move(file), token);
}

KubeconfigLock::KubeconfigLock(KubeconfigLock&& other) noexcept
    : file_(std::move(other.file_)), cleanup_token_(std::exchange(other.cleanup_token_, 0)) {}

KubeconfigLock::~KubeconfigLock() {
    if (cleanup_token_ == 0) {
        return;
    }
    // One step under the registry: once the file is gone another update may make its own,
    // and a signal must not find ours still registered then.
    finish_signal_cleanup(cleanup_token_);
}

Result<std::optional<KubeConfig>> read_local_kubeconfig(const UserFile& file) {
    std::optional<std::string> text =
        QCLI_TRY(context(read_user_file(file), "Failed to read local kubeconfig"));
    if (!text) {
        return std::nullopt;
    }
    if (!is_valid_utf8(*text)) {
        return std::unexpected(
            Error("stream did not contain valid UTF-8").context("Failed to read local kubeconfig"));
    }
    return context(parse_kubeconfig(*text, NullLists::AsEmpty), "Failed to parse local kubeconfig");
}

Result<std::string> backup_kubeconfig(const UserFile& file) {
    return backup_kubeconfig(file, std::chrono::system_clock::now());
}

Result<std::string> backup_kubeconfig(const UserFile& file,
                                      std::chrono::system_clock::time_point now) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::tzset();
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    std::filesystem::path named(file.named);
    std::string name = fmt::format("{}.backup.{}", to_utf8_lossy(named.filename().string()), stamp);
    std::string wanted = (named.parent_path() / name).string();
    return context(copy_file_exclusively(file, wanted), "Failed to create backup");
}

Result<KubeConfig> merge_kubeconfig(const std::string& path, bool file_exists,
                                    std::string_view document_text, std::string_view context_name,
                                    const KnownCredentials& credentials) {
    PrivateTempFile temporary = QCLI_TRY(private_kubeconfig_copy(document_text));

    // The new document comes first: for entries of the same name kubectl keeps the first.
    std::vector<std::string> files = {temporary.path()};
    if (file_exists) {
        files.push_back(path);
    }
    // Without --flatten: the user's entries keep the files they name, and none is read.
    std::string out =
        QCLI_TRY(run_kubectl_config_view(files, false, "kubectl config view failed", credentials));
    KubeConfig merged = QCLI_TRY(context(parse_kubeconfig(out, NullLists::AsEmpty),
                                         "Failed to parse merged kubeconfig from kubectl"));
    merged.current_context = std::string(context_name);
    return merged;
}

Status check_merged_kubeconfig(const KubeConfig& merged, const std::optional<KubeConfig>& existing,
                               const KubeConfig& added) {
    std::optional<std::string> lost = lost_entry(added, merged, "the fetched kubeconfig");
    if (!lost && existing) {
        lost = lost_entry(*existing, merged, "your kubeconfig");
    }
    if (lost) {
        return fail(
            fmt::format("kubectl's merge lost {}; the kubeconfig was left as it was", *lost));
    }
    bool current_exists = std::any_of(
        merged.contexts.begin(), merged.contexts.end(),
        [&](const ContextEntry& entry) { return entry.name == merged.current_context; });
    if (!current_exists) {
        return fail(fmt::format(
            "The merged kubeconfig has no context '{}' to make current; the kubeconfig was left "
            "as it was",
            quoted_name(merged.current_context)));
    }
    return ok();
}

Status write_kubeconfig(const UserFile& file, const KubeConfig& document,
                        const std::optional<std::string>& backup) {
    QCLI_TRY_STATUS(create_kubeconfig_directory(file.named));
    std::string text =
        QCLI_TRY(context(serialize_kubeconfig(document), "Failed to serialize kubeconfig"));
    auto replaced = replace_user_file(file, text, 0600, backup);
    if (replaced) {
        return ok();
    }
    const ReplaceFailure& failure = replaced.error();
    if (file.named.empty()) {
        // Only KUBECONFIG can name no file: its first path is empty.
        const char* list = std::getenv("KUBECONFIG");
        return fail(fmt::format(
            "Failed to write kubeconfig: {}; {} is empty, so no file was written",
            failure.error.message(),
            list != nullptr && *list != '\0' ? "the first path of KUBECONFIG" : "KUBECONFIG"));
    }
    if (!failure.damaged) {
        return fail(fmt::format("Failed to write kubeconfig: {}; {} was left as it was",
                                failure.error.message(), file.named));
    }
    return fail(fmt::format(
        "Failed to write kubeconfig: {}. {} is damaged; {}", failure.error.message(), file.named,
        failure.old_contents_at == backup
            ? fmt::format("its backup is {}", failure.old_contents_at)
            : fmt::format("its old contents are kept in {}", failure.old_contents_at)));
}

Status validate_kubeconfig_context(const std::string& context_name,
                                   const KnownCredentials& credentials) {
    ChildCommand command;
    command.argv = {"kubectl", "version", "--context", context_name, "--request-timeout=5s"};
    command.stdin_mode = ChildStdin::Null;
    ChildOutput output = QCLI_TRY(
        context(run_captured(command, kMaxCapturedOutputBytes), "Failed to execute kubectl"));
    if (output.over_limit) {
        return fail(fmt::format("kubectl validation failed: {}", output_limit_text("kubectl")));
    }
    if (!output.status.success()) {
        return fail(
            fmt::format("kubectl validation failed: {}", error_output(output.err, credentials)));
    }
    return ok();
}

}  // namespace qcli
