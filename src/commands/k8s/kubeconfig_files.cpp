#include "commands/k8s/kubeconfig_files.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/files.hpp"
#include "core/process.hpp"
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
    command.argv = {"ssh"};
    if (identity) {
        command.argv.insert(command.argv.end(), {"-i", *identity});
    }
    command.argv.insert(command.argv.end(),
                        {"-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10",
                         fmt::format("ubuntu@{}", kube_host), "cat", "~/.kube/config"});
    command.stdin_mode = ChildStdin::Null;
    ChildOutput output = QCLI_TRY(context(run_captured(command), "Failed to execute SSH command"));
    if (!output.status.success()) {
        return std::unexpected(kubectl_error(fmt::format("Failed to fetch kubeconfig via SSH: {}",
                                                         error_output(std::move(output.err)))));
    }
    return context(parse_kubeconfig(output.out), "Failed to parse remote kubeconfig as YAML");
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

Result<std::optional<KubeConfig>> read_local_kubeconfig(const std::string& path) {
    if (!path_exists(path)) {
        return std::nullopt;
    }
    std::string text = QCLI_TRY(context(read_file(path), "Failed to read local kubeconfig"));
    if (!is_valid_utf8(text)) {
        return std::unexpected(
            Error("stream did not contain valid UTF-8").context("Failed to read local kubeconfig"));
    }
    return context(parse_kubeconfig(text), "Failed to parse local kubeconfig");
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
    std::filesystem::path file(path);
    std::string name = fmt::format("{}.backup.{}", to_utf8_lossy(file.filename().string()), stamp);
    std::string wanted = (file.parent_path() / name).string();
    return context(copy_file_exclusively(path, wanted), "Failed to create backup");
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
    auto ran = run_captured(command);
    ChildOutput output =
        QCLI_TRY(context(std::move(ran), "Failed to execute kubectl. Is kubectl installed?"));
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
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) {
            return std::unexpected(Error(os_error_text(error.value()))
                                       .context("Failed to create kubeconfig directory"));
        }
    }
    std::string text =
        QCLI_TRY(context(serialize_kubeconfig(document), "Failed to serialize kubeconfig"));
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
