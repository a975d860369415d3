/*
 * Finds which identity file to give ssh for a cluster. It fetches the project's keys, keeps the
 * names of those whose fids the cluster lists, and builds candidate paths under $HOME/.ssh: each
 * name with and without ".pem", then the default key names. It returns the first candidate that
 * stat finds. It also builds the error for a cluster that has no kube_host yet.
 */
#include "commands/shared/cluster_access.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include <fmt/format.h>

#include "api/fetch.hpp"
#include "core/utf8_repair.hpp"

namespace qcli {

namespace {

// These are tried after every named key, in this order.
constexpr std::string_view kDefaultIdentityNames[] = {"id_ed25519", "id_rsa", "id_ecdsa", "id_dsa"};

// A key name stays below the key directory only when it is a single path component that
// does not climb.
bool stays_in_key_directory(std::string_view name) {
    // A name like "a/b" or ".." is refused. Every other name joins as a single component below the
    // directory.
    return name.find('/') == std::string_view::npos && name != "..";
}

std::string joined(std::string_view directory, std::string_view name) {
    // std::filesystem inserts the separator, so a directory with or without a trailing "/" gives
    // the same path.
    return (std::filesystem::path(directory) / std::filesystem::path(name)).string();
}

}  // namespace

Error kube_host_missing_error(std::string_view cluster_name) {
    return Error(fmt::format(
        "Cluster '{}' does not have a kube_host yet. It may still be provisioning.", cluster_name));
}

std::vector<std::string> ssh_key_names_for_fids(const std::vector<NewSshKeyModel>& keys,
                                                const std::vector<std::string>& key_fids) {
    // Views into `key_fids`. Checking membership while walking `keys` gives names in key order,
    // each key at most once.
    std::unordered_set<std::string_view> wanted(key_fids.begin(), key_fids.end());
    std::vector<std::string> names;
    for (const auto& key : keys) {
        if (wanted.contains(key.fid)) {
            names.push_back(key.name);
        }
    }
    return names;
}

std::vector<std::string> identity_file_candidates(std::string_view ssh_dir,
                                                  const std::vector<std::string>& key_names) {
    std::vector<std::string> paths;
    for (const auto& name : key_names) {
        if (!stays_in_key_directory(name)) {
            continue;
        }
        paths.push_back(joined(ssh_dir, name));
        // For names ["a", "b"] the order is a, a.pem, b, b.pem, then the four default names. The
        // earlier candidate wins in first_existing_path.
        paths.push_back(joined(ssh_dir, name + ".pem"));
    }
    for (std::string_view name : kDefaultIdentityNames) {
        paths.push_back(joined(ssh_dir, name));
    }
    return paths;
}

std::optional<std::string> first_existing_path(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        struct stat info;
        // stat follows symbolic links and accepts any file type. A dangling link or an unreadable
        // path fails and is skipped.
        if (::stat(path.c_str(), &info) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

Result<std::optional<std::string>> find_identity_file(const ApiConfig& config,
                                                      const std::string& project_fid,
                                                      const std::vector<std::string>& key_fids) {
    // With no fids there is no network request and no environment read, and the result is an empty
    // optional rather than an error.
    if (key_fids.empty()) {
        return std::nullopt;
    }
    // A fetch failure returns before HOME is examined, so that error takes precedence.
    std::vector<NewSshKeyModel> keys = QCLI_TRY(fetch_ssh_keys(config, project_fid));
    std::vector<std::string> names = ssh_key_names_for_fids(keys, key_fids);
    const char* home = std::getenv("HOME");
    // A HOME that is not valid UTF-8 is reported as unset, with the same message.
    if (home == nullptr || !is_valid_utf8(home)) {
        return fail("HOME environment variable not set");
    }
    // An empty result means no candidate exists, which is not an error.
    return first_existing_path(identity_file_candidates(joined(home, ".ssh"), names));
}

}  // namespace qcli
