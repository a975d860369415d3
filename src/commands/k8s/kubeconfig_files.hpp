// The file and child-process work of update-kubeconfig: where the kubeconfig lies, fetching a
// control node's kubeconfig over ssh, giving its entries the context name, backing the local
// file up, merging through `kubectl config view --flatten`, writing and validating.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/k8s/kubeconfig.hpp"
#include "core/error.hpp"

namespace qcli {

// "quelmar:{cluster name}"
std::string kubeconfig_context_name(std::string_view cluster_name);

// KUBECONFIG up to its first ":", else ~/.kube/config.
Result<std::string> kubeconfig_path();

// `ssh ... ubuntu@{kube_host} cat ~/.kube/config`, read as a kubeconfig.
Result<KubeConfig> fetch_remote_kubeconfig(const std::string& kube_host,
                                           const std::optional<std::string>& identity);

// Every entry named with the context name, every server pointed at `kube_host` (port and
// scheme kept), the context name as current context.
KubeConfig rename_kubeconfig_entries(KubeConfig document, std::string_view cluster_name,
                                     std::string_view kube_host);

// Nothing when there is no file at `path`.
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

Status write_kubeconfig(const std::string& path, const KubeConfig& document);

// `kubectl version --context {context} --request-timeout=5s`.
Status validate_kubeconfig_context(const std::string& context_name);

}  // namespace qcli
