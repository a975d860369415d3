// Reaching the control node of a cluster: which identity file to hand to ssh, and the error
// for a cluster that has no address yet. Shared by the commands that log in to the node.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "rest/models/new_ssh_key_model.hpp"

namespace qcli {

struct ApiConfig;

// The first existing file among ~/.ssh/{name} and ~/.ssh/{name}.pem for the names of the
// project's keys that the cluster lists, then ~/.ssh/id_ed25519, id_rsa, id_ecdsa and id_dsa;
// absent when none exists. With no key fids it is absent at once: nothing is fetched and HOME
// is not read. Fails with the key request's error, or "HOME environment variable not set".
Result<std::optional<std::string>> find_identity_file(const ApiConfig& config,
                                                      const std::string& project_fid,
                                                      const std::vector<std::string>& key_fids);

// "Cluster '{}' does not have a kube_host yet. It may still be provisioning."
Error kube_host_missing_error(std::string_view cluster_name);

// The names of the keys whose fid is among `key_fids`, in the order of `keys`, each key once.
std::vector<std::string> ssh_key_names_for_fids(const std::vector<NewSshKeyModel>& keys,
                                                const std::vector<std::string>& key_fids);

// The paths find_identity_file tries under the key directory, in order. A key name is a text
// of the service: one that is absolute, holds a "/" or is ".." would point outside the key
// directory, so it is left out.
std::vector<std::string> identity_file_candidates(std::string_view ssh_dir,
                                                  const std::vector<std::string>& key_names);

// The first path whose metadata can be read following symbolic links (any kind of file
// counts; a dangling link does not). Nothing is opened.
std::optional<std::string> first_existing_path(const std::vector<std::string>& paths);

}  // namespace qcli
