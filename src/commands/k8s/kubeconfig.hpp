// A kubeconfig document: typed fields for the keys that update-kubeconfig works on, and every
// other key of the document, of a cluster's data and of a context's data carried along in
// `extra` so that writing the file back loses nothing of what other tools put there.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/yaml.hpp"

namespace qcli {

// Keys in ascending byte order, each once.
using YamlExtra = std::map<std::string, YamlValue>;

struct ClusterData {
    std::string server;
    std::optional<std::string> certificate_authority_data;
    YamlExtra extra;
    bool operator==(const ClusterData&) const = default;
};

struct ClusterEntry {
    std::string name;
    ClusterData cluster;
    bool operator==(const ClusterEntry&) const = default;
};

struct ContextData {
    std::string cluster;
    std::string user;
    std::optional<std::string> namespace_;
    YamlExtra extra;
    bool operator==(const ContextData&) const = default;
};

struct ContextEntry {
    std::string name;
    ContextData context;
    bool operator==(const ContextEntry&) const = default;
};

struct UserEntry {
    std::string name;
    // The credentials, kept whole whatever their shape.
    YamlValue user;
    bool operator==(const UserEntry&) const = default;
};

struct KubeConfig {
    std::string api_version;
    std::string kind;
    std::vector<ClusterEntry> clusters;
    std::vector<ContextEntry> contexts;
    std::vector<UserEntry> users;
    std::string current_context;
    YamlExtra extra;
    bool operator==(const KubeConfig&) const = default;
};

// How a list written as null reads. kubectl writes an empty list as `null` (`config view`,
// `config set-cluster` on a new file) and reads it back as empty, so kubectl's output and the
// user's own file read that way; a document fetched from elsewhere is read strictly.
enum class NullLists { Refuse, AsEmpty };

// One document; empty text (or only comments, or only a document start) is the all-default
// document. Fails with "missing field `x`", "duplicate field `x`", "invalid type: .., expected
// .." or the YAML reader's own message, each with the position.
Result<KubeConfig> parse_kubeconfig(std::string_view text,
                                    NullLists null_lists = NullLists::Refuse);

// The most YAML text that serialize_kubeconfig writes. What kubectl answers with is read up to
// the same bound (kMaxCapturedOutputBytes, held equal to it where kubectl runs), so a document
// past it could never come back from the merge anyway.
inline constexpr std::size_t kMaxKubeconfigBytes = 16 * 1024 * 1024;

// The document as YAML that reads back to the same document, here and in kubectl. Fails with
// "cannot write YAML: the text passes N bytes" past kMaxKubeconfigBytes.
Result<std::string> serialize_kubeconfig(const KubeConfig& config);

}  // namespace qcli
