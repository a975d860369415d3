// The SSH keys that a new bid's instances authorise: the project's required keys first, then
// the registered key whose public half the user keeps under ~/.ssh, or, when no local key
// matches, the keys the user picks. Every decision is announced with the keys' names.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "rest/models/new_ssh_key_model.hpp"
#include "rest/models/project_model.hpp"
#include "ui/output.hpp"

namespace qcli {

struct ApiConfig;

// Asks for any number of `items` and answers the indexes marked, ascending. The real one is
// the multiple-choice prompt.
using MultiChooser = std::function<Result<std::vector<std::size_t>>(
    std::string_view prompt, const std::vector<std::string>& items)>;

// Local public keys larger than this are no keys; they are not read.
inline constexpr std::size_t kMaxPublicKeyFileSize = 1 << 20;

// "{type} {key}" of the first two words (a trailing comment and line breaks dropped), or the
// text without the white space around it when it has fewer than two words.
std::string normalize_public_key(std::string_view text);

// "{name} ({first word of the public key})", or "unknown" in place of the word.
std::string ssh_key_choice_label(const NewSshKeyModel& key);

// The first registered key equal to one of ~/.ssh/id_ed25519.pub, id_rsa.pub, id_ecdsa.pub,
// id_dsa.pub (tried in this order) once both are normalised. `home` absent: none. Only
// regular files of at most kMaxPublicKeyFileSize bytes of UTF-8 are read; a file that is
// missing, unreadable, blank or anything else gives no match, without a message.
const NewSshKeyModel* find_local_ssh_key(const std::vector<NewSshKeyModel>& keys,
                                         const std::optional<std::string>& home);

// The key fids for the bid, each once, never none; announced on standard output.
Result<std::vector<std::string>> choose_bid_ssh_keys(const ApiConfig& config,
                                                     const ProjectModel& project);

// The same over the project's keys as fetched, a home directory, a chooser and an output.
Result<std::vector<std::string>> choose_bid_ssh_keys(const ProjectModel& project,
                                                     const std::vector<NewSshKeyModel>& keys,
                                                     const std::optional<std::string>& home,
                                                     const MultiChooser& choose, FdWriter& output);

}  // namespace qcli
