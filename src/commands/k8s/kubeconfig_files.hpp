// The file and child-process work of update-kubeconfig: where the kubeconfig lies, fetching a
// control node's kubeconfig over ssh, giving its entries the context name, backing the local
// file up, merging through `kubectl config view --flatten`, writing and validating.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/k8s/kubeconfig.hpp"
#include "core/error.hpp"

namespace qcli {

// "quelmar:{cluster name}"
std::string kubeconfig_context_name(std::string_view cluster_name);

// KUBECONFIG up to its first ":", else ~/.kube/config.
Result<std::string> kubeconfig_path();

// `ssh ... ubuntu@{kube_host} cat ~/.kube/config`, read as a kubeconfig. A document that
// names a local program or a local file (a user's `exec`, `auth-provider`, `tokenFile`,
// `client-certificate` or `client-key`, a cluster's `certificate-authority`) is refused: a path
// written on another machine names that machine's files, and kubectl would act on ours.
Result<KubeConfig> fetch_remote_kubeconfig(const std::string& kube_host,
                                           const std::optional<std::string>& identity);

// The refusal of fetch_remote_kubeconfig: the first such entry and key, in document order.
Status refuse_local_references(const KubeConfig& document);

// Every entry named with the context name, every server pointed at `kube_host` (port and
// scheme kept), the context name as current context.
KubeConfig rename_kubeconfig_entries(KubeConfig document, std::string_view cluster_name,
                                     std::string_view kube_host);

// kubectl's own lock on a kubeconfig that it writes, "{path}.lock" created exclusively, so
// that two updates of one file never lose one another's entries. The folders of the path are
// made first (readable by the user only), as kubectl does. The lock file is removed once: when
// this object ends, or when the process ends on a signal before that. An empty path names no
// file and locks nothing.
class KubeconfigLock {
  public:
    static Result<KubeconfigLock> acquire(const std::string& path);
    KubeconfigLock(KubeconfigLock&& other) noexcept;
    KubeconfigLock& operator=(KubeconfigLock&&) = delete;
    ~KubeconfigLock();

  private:
    KubeconfigLock(std::string lock_path, int cleanup_token)
        : lock_path_(std::move(lock_path)), cleanup_token_(cleanup_token) {}

    std::string lock_path_;
    int cleanup_token_ = 0;
};

// Nothing when there is no file at `path`. A list written as null reads as empty, as kubectl
// reads it (kubectl itself writes an empty list so). The file is found with find_user_file:
// a planted link or anything but a regular file is refused, in words that say which.
Result<std::optional<KubeConfig>> read_local_kubeconfig(const std::string& path);

// A copy beside the file named "{file name}.backup.{local time}" (".1", ".2" ... appended when
// that exists already); the path of the copy.
Result<std::string> backup_kubeconfig(const std::string& path);
Result<std::string> backup_kubeconfig(const std::string& path,
                                      std::chrono::system_clock::time_point now);

// `document` merged over the file at `path` by kubectl, with the context name as current
// context.
Result<KubeConfig> merge_kubeconfig(const std::string& path, const KubeConfig& document,
                                    std::string_view context_name);

// Folders that the path lacks are made readable by the user only; a new file is too. An
// existing file keeps its mode, owner and group; only a regular file is ever replaced.
Status write_kubeconfig(const std::string& path, const KubeConfig& document);

// `kubectl version --context {context} --request-timeout=5s`.
Status validate_kubeconfig_context(const std::string& context_name);

}  // namespace qcli
