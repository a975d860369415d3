#include "commands/k8s/kubeconfig_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "commands/shared/ssh_client.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/signal_cleanup.hpp"
#include "core/utf8_repair.hpp"

namespace qcli {

namespace {

// An environment value that is valid UTF-8, or nothing.
std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

std::string error_output(std::string err) {
    return to_utf8_lossy(std::move(err));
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

std::string rewrite_server(const std::string& server, std::string_view kube_host) {
    std::size_t separator = server.find("://");
    if (separator == std::string::npos) {
        return server;
    }
    std::string_view scheme = std::string_view(server).substr(0, separator);
    std::string_view rest = std::string_view(server).substr(separator + 3);
    std::size_t port = rest.find(':');
    if (port == std::string_view::npos) {
        return fmt::format("{}://{}", scheme, kube_host);
    }
    return fmt::format("{}://{}{}", scheme, kube_host, rest.substr(port));
}

}  // namespace

std::string kubeconfig_context_name(std::string_view cluster_name) {
    return fmt::format("quelmar:{}", cluster_name);
}

namespace {

// An error whose message carries a child process's error output.
Error kubectl_error(std::string message) {
    return Error(std::move(message));
}

}  // namespace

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
        return std::unexpected(kubectl_error(fmt::format("Failed to fetch kubeconfig via SSH: {}",
                                                         error_output(std::move(output.err)))));
    }
    KubeConfig document = QCLI_TRY(
        context(parse_kubeconfig(output.out), "Failed to parse remote kubeconfig as YAML"));
    QCLI_TRY_STATUS(refuse_local_references(document));
    return document;
}

Status refuse_local_references(const KubeConfig& document) {
    for (const ClusterEntry& entry : document.clusters) {
        if (entry.cluster.extra.contains("certificate-authority")) {
            return fail(
                fmt::format("Refusing remote kubeconfig: cluster '{}' names a local file "
                            "(certificate-authority)",
                            entry.name));
        }
    }
    static constexpr std::pair<std::string_view, std::string_view> kRefused[] = {
        {"exec", "a local program"},    {"auth-provider", "an authentication plugin"},
        {"tokenFile", "a local file"},  {"client-certificate", "a local file"},
        {"client-key", "a local file"},
    };
    for (const UserEntry& entry : document.users) {
        const YamlValue& user = untagged(entry.user);
        if (user.kind() != YamlValue::Kind::Mapping) {
            continue;
        }
        for (const auto& [key, value] : user.as_mapping()) {
            const YamlValue& name = untagged(key);
            if (name.kind() != YamlValue::Kind::Text) {
                continue;
            }
            for (const auto& [refused, what] : kRefused) {
                if (name.as_text() == refused) {
                    return fail(fmt::format("Refusing remote kubeconfig: user '{}' names {} ({})",
                                            entry.name, what, refused));
                }
            }
        }
    }
    return ok();
}

KubeConfig rename_kubeconfig_entries(KubeConfig document, std::string_view cluster_name,
                                     std::string_view kube_host) {
    std::string name = kubeconfig_context_name(cluster_name);
    for (ClusterEntry& entry : document.clusters) {
        entry.name = name;
        entry.cluster.server = rewrite_server(entry.cluster.server, kube_host);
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
    return document;
}

Result<KubeconfigLock> KubeconfigLock::acquire(const std::string& path) {
    if (path.empty()) {
        return KubeconfigLock({}, 0);
    }
    // Said whole: the reason is what tells the user what to mend.
    if (auto made = create_private_directories(std::filesystem::path(path).parent_path()); !made) {
        return fail(
            fmt::format("Failed to create kubeconfig directory {}", made.error().message()));
    }
    std::string lock_path = path + ".lock";
    UniqueFd fd(
        ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == EEXIST) {
            return fail(fmt::format(
                "Kubeconfig is locked: {} exists (remove it if no other update is running)",
                lock_path));
        }
        return fail(
            fmt::format("Failed to create lock file {}: {}", lock_path, os_error_text(errno)));
    }
    int token = add_signal_cleanup([lock_path] { ::unlink(lock_path.c_str()); });
    return KubeconfigLock(std::move(lock_path), token);
}

KubeconfigLock::KubeconfigLock(KubeconfigLock&& other) noexcept
    : lock_path_(std::move(other.lock_path_)),
      cleanup_token_(std::exchange(other.cleanup_token_, 0)) {}

KubeconfigLock::~KubeconfigLock() {
    if (cleanup_token_ == 0) {
        return;
    }
    // One step under the registry: once the file is gone another update may make its own,
    // and a signal must not find ours still registered then.
    finish_signal_cleanup(cleanup_token_);
}

Result<std::optional<KubeConfig>> read_local_kubeconfig(const std::string& path) {
    UserFile file = QCLI_TRY(find_user_file(path));
    if (!file.status) {
        return std::nullopt;
    }
    std::string text = QCLI_TRY(context(read_file(file.path), "Failed to read local kubeconfig"));
    if (!is_valid_utf8(text)) {
        return std::unexpected(
            Error("stream did not contain valid UTF-8").context("Failed to read local kubeconfig"));
    }
    return context(parse_kubeconfig(text, NullLists::AsEmpty), "Failed to parse local kubeconfig");
}

Result<std::string> backup_kubeconfig(const std::string& path) {
    return backup_kubeconfig(path, std::chrono::system_clock::now());
}

Result<std::string> backup_kubeconfig(const std::string& path,
                                      std::chrono::system_clock::time_point now) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::tzset();
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    UserFile source = QCLI_TRY(find_user_file(path));
    std::filesystem::path file(path);
    std::string name = fmt::format("{}.backup.{}", to_utf8_lossy(file.filename().string()), stamp);
    std::string wanted = (file.parent_path() / name).string();
    return context(copy_file_exclusively(source.path, wanted), "Failed to create backup");
}

Result<KubeConfig> merge_kubeconfig(const std::string& path, const KubeConfig& document,
                                    std::string_view context_name) {
    std::string text =
        QCLI_TRY(context(serialize_kubeconfig(document), "Failed to serialize new kubeconfig"));
    std::string temporary_parent = environment_text("TMPDIR").value_or("/tmp");
    if (temporary_parent.empty()) {
        temporary_parent = "/tmp";
    }
    PrivateTempFile temporary =
        QCLI_TRY(context(PrivateTempFile::create(
                             temporary_parent, fmt::format("qcli-kubeconfig-{}.yaml", ::getpid())),
                         "Failed to write temporary kubeconfig"));
    QCLI_TRY_STATUS(context(temporary.write(text), "Failed to write temporary kubeconfig"));

    // The new document comes first: for entries of the same name kubectl keeps the first.
    std::string list =
        path_exists(path) ? fmt::format("{}:{}", temporary.path(), path) : temporary.path();
    ChildCommand command;
    command.argv = {"kubectl", "config", "view", "--flatten"};
    command.stdin_mode = ChildStdin::Null;
    command.env = {{"KUBECONFIG", list}};
    auto ran = run_captured(command, kMaxCapturedOutputBytes);
    ChildOutput output =
        QCLI_TRY(context(std::move(ran), "Failed to execute kubectl. Is kubectl installed?"));
    if (output.over_limit) {
        return fail(fmt::format("kubectl config view failed: {}", output_limit_text("kubectl")));
    }
    if (!output.status.success()) {
        return std::unexpected(kubectl_error(
            fmt::format("kubectl config view failed: {}", error_output(std::move(output.err)))));
    }
    KubeConfig merged = QCLI_TRY(context(parse_kubeconfig(output.out, NullLists::AsEmpty),
                                         "Failed to parse merged kubeconfig from kubectl"));
    merged.current_context = std::string(context_name);
    return merged;
}

Status write_kubeconfig(const std::string& path, const KubeConfig& document) {
    QCLI_TRY_STATUS(create_kubeconfig_directory(path));
    std::string text =
        QCLI_TRY(context(serialize_kubeconfig(document), "Failed to serialize kubeconfig"));
    // Refused in its own words; the replacement looks again for what may have changed since.
    QCLI_TRY(find_user_file(path));
    return context(replace_file_atomically(path, text, 0600), "Failed to write kubeconfig");
}

Status validate_kubeconfig_context(const std::string& context_name) {
    ChildCommand command;
    command.argv = {"kubectl", "version", "--context", context_name, "--request-timeout=5s"};
    command.stdin_mode = ChildStdin::Null;
    ChildOutput output = QCLI_TRY(context(run_captured(command), "Failed to execute kubectl"));
    if (!output.status.success()) {
        return std::unexpected(kubectl_error(
            fmt::format("kubectl validation failed: {}", error_output(std::move(output.err)))));
    }
    return ok();
}

}  // namespace qcli
