// The file and child-process work of update-kubeconfig: where the kubeconfig lies, fetching a
// control node's kubeconfig over ssh, giving its entries the context name, backing the local
// file up, merging through `kubectl config view --raw`, writing and validating.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/k8s/kubeconfig.hpp"
#include "commands/k8s/kubeconfig_credentials.hpp"
#include "core/error.hpp"
#include "core/files.hpp"

namespace qcli {

// "quelmar:{cluster name}"
std::string kubeconfig_context_name(std::string_view cluster_name);

// KUBECONFIG up to its first ":", else ~/.kube/config.
Result<std::string> kubeconfig_path();

// The refusal of a kubeconfig path, or of a temporary folder (TMPDIR), that holds a ':':
// kubectl would split the list that names it there, read less than it was given (or another
// file) and merge without a word.
Status refuse_paths_with_list_separator(const std::string& path);

// `ssh ... ubuntu@{kube_host} cat ~/.kube/config`, read the way kubectl reads it (kubectl
// itself reads a private copy), and that reading is what comes back. A document whose entries
// hold any key beyond inline credentials, the server and how to check it is refused: a
// program or a file named on another machine would be run or read on ours by kubectl. So is
// one with more than one entry in a list. Our own reading is refused before kubectl reads.
Result<KubeConfig> fetch_remote_kubeconfig(const std::string& kube_host,
                                           const std::optional<std::string>& identity);

// The refusal of fetch_remote_kubeconfig: the first entry, in document order (clusters,
// contexts, users), with a key outside what a remote kubeconfig may hold.
Status refuse_unlisted_keys(const KubeConfig& document);

// The refusal of a document with more than one cluster, context or user: every entry of a
// list gets the one context name. It names the list and its count, and quotes no value.
Status refuse_repeated_entries(const KubeConfig& document);

// `server` with `kube_host` (bracketed when it is an IPv6 address) in place of its host, its
// scheme, port, path, query and fragment kept. A server without a scheme, or with user
// information, is no URL whose host can be replaced with certainty: kubectl would read the
// first with a scheme of its own and the second with a host other than ours. Fails with what
// is wrong ("has a server without a scheme").
Result<std::string> point_server_at(std::string_view server, std::string_view kube_host);

// Every entry named with the context name, every server pointed at `kube_host`, the context
// name as current context, and nothing else of the document's top level. A server that
// point_server_at refuses refuses the document, before anything is written.
Result<KubeConfig> rename_kubeconfig_entries(KubeConfig document, std::string_view cluster_name,
                                             std::string_view kube_host);

// kubectl's own lock on a kubeconfig that it writes, "{path}.lock" created exclusively, so
// that two updates of one file never lose one another's entries. The path is looked up once,
// here (find_user_file), before the folders of the path are made (readable by the user only,
// as kubectl makes them) and the lock is: a planted link, anything but a regular file and
// another user's file (unless we are root) are refused before anything is made. What was
// found is what the read, the backup and the write take. The lock file is removed once: when
// this object ends, or when the process ends on a signal before that. An empty path names no
// file and locks nothing.
class KubeconfigLock {
  public:
    static Result<KubeconfigLock> acquire(const std::string& path);
    KubeconfigLock(KubeconfigLock&& other) noexcept;
    KubeconfigLock& operator=(KubeconfigLock&&) = delete;
    ~KubeconfigLock();

    const UserFile& file() const { return file_; }

  private:
    KubeconfigLock(UserFile file, int cleanup_token)
        : file_(std::move(file)), cleanup_token_(cleanup_token) {}

    UserFile file_;
    int cleanup_token_ = 0;
};

// Nothing when there is no file there now. A list written as null reads as empty, as kubectl
// reads it (kubectl itself writes an empty list so).
Result<std::optional<KubeConfig>> read_local_kubeconfig(const UserFile& file);

// A copy beside the file as it was named, "{file name}.backup.{local time}" (".1", ".2" ...
// appended when that exists already); the path of the copy.
Result<std::string> backup_kubeconfig(const UserFile& file);
Result<std::string> backup_kubeconfig(const UserFile& file,
                                      std::chrono::system_clock::time_point now);

// The document written as `document_text` (by serialize_kubeconfig) merged over the file at
// `path` by kubectl (over nothing when `file_exists` is false: the read found no file), with
// the context name as current context. kubectl's error output is quoted with `credentials`
// (of both documents) masked.
Result<KubeConfig> merge_kubeconfig(const std::string& path, bool file_exists,
                                    std::string_view document_text, std::string_view context_name,
                                    const KnownCredentials& credentials);

// What must hold of the merge before it is written: every cluster, context and user name of
// the user's file (`existing`, our reading) and of `added` is in `merged`, and its current
// context names one of its contexts. Fails with one line that names the first one lost.
Status check_merged_kubeconfig(const KubeConfig& merged, const std::optional<KubeConfig>& existing,
                               const KubeConfig& added);

// Folders that the path lacks are made readable by the user only; a new file is too. An
// existing file keeps its owner, group and mode as replace_user_file keeps them; only a
// regular file is ever replaced, and a bind-mounted one is written in place, its old contents
// kept meanwhile in `backup` (or, with none, in a private copy). The failure says why, and that
// the file was left as it was, or, where a write in place could not put the old contents back,
// that it is damaged and which file holds what it held.
Status write_kubeconfig(const UserFile& file, const KubeConfig& document,
                        const std::optional<std::string>& backup);

// `kubectl version --context {context} --request-timeout=5s`, its output read up to
// kMaxCapturedOutputBytes: the server's answer is the kube_host's to make as long as it likes.
// Its error output is quoted with `credentials` masked.
Status validate_kubeconfig_context(const std::string& context_name,
                                   const KnownCredentials& credentials);

}  // namespace qcli
